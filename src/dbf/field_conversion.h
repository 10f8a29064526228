// One movie record into the 882 column bytes of its row. No input is an error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "catalogue/record_layouts.h"
#include "dbf/columns.h"

using RowColumns = std::span<std::uint8_t, kRowWidth>;

// Texts are copied as stored (all storage bytes, whatever the length says), numbers become
// right-aligned decimal text cut to the column, codes become fixed texts. Clamped codes are
// written back into the record; the sound/colour byte keeps its value.
void convertMovieRecord(MovieRecord& movie, const HeaderRecord& header, RowColumns columns);

// Clamps the code in place against 43 and gives that series' entry.
const CountedString<18>& lookupSeries(std::uint8_t& code, const HeaderRecord& header);

// The decimal text of the value, spaces in front up to the width, cut to its first width
// characters when longer.
void formatNumber(std::int16_t value, std::span<std::uint8_t> out);

// "00" "01" ... "99": a row's numbers are written two digits at a time.
inline constexpr struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int n = 0; n < 100; ++n) {
      text[2 * n] = static_cast<char>('0' + n / 10);
      text[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
  }
} kDigitPairs;

// For a W-wide number whose first digit goes at place f: which places keep their digit (all 1
// bits), and what goes in the others (spaces, and a minus sign right before the first digit of a
// negative number). Bytes, so that a row comes out the same on every byte order.
template <std::size_t W>
struct NumberMasks {
  std::uint8_t keep[W][8];
  std::uint8_t fill[2][W][8];  // [negative][f]
  constexpr NumberMasks() : keep(), fill() {
    for (std::size_t f = 0; f < W; ++f) {
      for (std::size_t i = 0; i < 8; ++i) {
        keep[f][i] = i >= f && i < W ? 0xFF : 0;
        fill[0][f][i] = i < f ? ' ' : 0;
        fill[1][f][i] = i + 1 == f ? '-' : i < f ? ' ' : 0;
      }
    }
  }
};
template <std::size_t W>
inline constexpr NumberMasks<W> kNumberMasks{};

// The same text for a column whose width is known when compiling (the row's are 3 and 4), written
// straight into it in the same steps whatever the value: a text that would be cut keeps its
// leading digits, which is the number divided down until it fits.
template <std::size_t W>
void formatNumber(std::int16_t value, std::span<std::uint8_t, W> out) {
  static_assert(W >= 2 && W <= 5, "a sign and a digit fit; all five digits of 32767 fill it");
  // Every choice below is arithmetic, not a branch: the numbers of a real catalogue follow no
  // pattern a branch could learn, and a wrong guess costs more than the whole text.
  const unsigned sign = static_cast<std::uint16_t>(value) >> 15;  // 1 for a negative number
  const int flip = -static_cast<int>(sign);
  unsigned magnitude = static_cast<unsigned>((value ^ flip) - flip);
  // One past the largest that fits whole: W digits, or W - 1 beside a sign.
  constexpr unsigned kWhole = W == 2 ? 100 : W == 3 ? 1000 : W == 4 ? 10000 : 100000;
  const unsigned room = kWhole - sign * (kWhole - kWhole / 10);
  // 32768 has five digits.
  for (std::size_t step = 0; step < 6 - W; ++step) {
    const unsigned over = magnitude >= room ? 1u : 0u;
    magnitude -= over * (magnitude - magnitude / 10);
  }
  // All W places as digits, leading zeros too, from the right.
  std::uint8_t digits[8] = {};
  unsigned rest = magnitude;
  std::size_t place = W;
  for (; place >= 2; place -= 2) {
    std::memcpy(digits + place - 2, kDigitPairs.text + 2 * (rest % 100), 2);
    rest /= 100;
  }
  if (place == 1) digits[0] = static_cast<std::uint8_t>('0' + rest);
  // Where the text's first digit goes: the last place is always one.
  std::size_t first = W - 1;
  for (unsigned power = 10; power < kWhole; power *= 10) first -= magnitude >= power ? 1 : 0;
  // The leading zeros give way to spaces and the sign, all places at once.
  std::uint64_t text = 0, keep = 0, fill = 0;
  std::memcpy(&text, digits, 8);
  std::memcpy(&keep, kNumberMasks<W>.keep[first], 8);
  std::memcpy(&fill, kNumberMasks<W>.fill[sign][first], 8);
  text = (text & keep) | fill;
  std::memcpy(out.data(), &text, W);
}
