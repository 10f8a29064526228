// One movie record into the 882 column bytes of its row. No input is an error.
#pragma once
#include <cstddef>
#include <cstdint>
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

// The same text for a column whose width is known when compiling (the row's are 3 and 4), written
// straight into it in the same steps whatever the value: a text that would be cut keeps its
// leading digits, which is the number divided down until it fits.
template <std::size_t W>
void formatNumber(std::int16_t value, std::span<std::uint8_t, W> out) {
  static_assert(W >= 2 && W <= 5, "a sign and a digit fit; all five digits of 32767 fill it");
  const bool negative = value < 0;
  unsigned magnitude =
      negative ? static_cast<unsigned>(-static_cast<int>(value)) : static_cast<unsigned>(value);
  // One past the largest that fits whole: W digits, or W - 1 beside a sign.
  constexpr unsigned kWhole = W == 2 ? 100 : W == 3 ? 1000 : W == 4 ? 10000 : 100000;
  const unsigned room = negative ? kWhole / 10 : kWhole;
  // 32768 has five digits.
  for (std::size_t step = 0; step < 6 - W; ++step) {
    magnitude = magnitude >= room ? magnitude / 10 : magnitude;
  }
  std::uint8_t digits[W] = {};
  std::size_t first = W - 1;  // where the text's first digit goes: the last place is always one
  for (std::size_t i = W; i-- > 0;) {
    digits[i] = static_cast<std::uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
    first = magnitude != 0 ? i - 1 : first;
  }
  // A negative number has room for its sign before its first digit.
  for (std::size_t i = 0; i < W; ++i) {
    out[i] = i >= first ? digits[i] : negative && i + 1 == first ? '-' : ' ';
  }
}
