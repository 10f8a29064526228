// One movie record into the 882 column bytes of its row. No input is an error.
#pragma once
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
