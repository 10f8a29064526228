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
// straight into it: a text that would be cut keeps its leading digits, which is the number
// divided down until it fits.
template <std::size_t W>
void formatNumber(std::int16_t value, std::span<std::uint8_t, W> out) {
  static_assert(W >= 2 && W <= 5, "a sign and a digit fit; all five digits of 32767 fill it");
  constexpr unsigned kRoom[] = {1, 10, 100, 1000, 10000, 100000};
  unsigned magnitude =
      value < 0 ? static_cast<unsigned>(-static_cast<int>(value)) : static_cast<unsigned>(value);
  const unsigned room = kRoom[value < 0 ? W - 1 : W];  // one past the largest that fits whole
  while (magnitude >= room) magnitude /= 10;
  std::size_t at = W;
  do {
    out[--at] = static_cast<std::uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out[--at] = '-';
  while (at != 0) out[--at] = ' ';
}
