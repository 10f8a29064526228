#include "dbf/field_conversion.h"

#include <cstring>

#include "dbf/code_tables.h"

namespace {

struct RowCursor {
  std::uint8_t* at;

  void copy(const std::uint8_t* bytes, std::size_t count) {
    std::memcpy(at, bytes, count);
    at += count;
  }
  template <std::size_t N>
  void storedText(const CountedString<N>& text) {
    copy(text.storage, N);
  }
  void code(std::uint8_t& value, const CodeTable& table) {
    copy(decodeCode(value, table), table.width);
  }
  void number(const Int16Le& value, int width) {
    formatNumber(value.value(), width, at);
    at += width;
  }
};

constexpr int kSeriesWidth = 18;

}  // namespace

void formatNumber(std::int16_t value, int width, std::uint8_t* out) {
  char text[6];  // "-32768"
  int length = 0;
  int magnitude = value < 0 ? -static_cast<int>(value) : value;
  char digits[5];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[length++] = '-';
  while (count > 0) text[length++] = digits[--count];
  int pad = width > length ? width - length : 0;
  std::memset(out, ' ', static_cast<std::size_t>(pad));
  std::memcpy(out + pad, text, static_cast<std::size_t>(width - pad));
}

const CountedString<18>& lookupSeries(std::uint8_t& code, const HeaderRecord& header) {
  clampCode(code, kSeriesCount);
  return seriesName(header, code);
}

void convertMovieRecord(MovieRecord& movie, const HeaderRecord& header,
                        std::uint8_t (&columns)[kRowWidth]) {
  RowCursor row{columns};
  row.storedText(movie.title);
  row.storedText(movie.sortTitle);
  row.storedText(movie.director);
  const CountedString<18>& series = lookupSeries(movie.seriesCode, header);
  std::size_t nameLength = series.length < kSeriesWidth ? series.length : kSeriesWidth;
  std::memcpy(row.at, series.storage, nameLength);
  std::memset(row.at + nameLength, ' ', kSeriesWidth - nameLength);
  row.at += kSeriesWidth;
  row.number(movie.year, 4);
  row.number(movie.runLength, 3);
  for (const CountedString<20>& actor : movie.actors) row.storedText(actor);
  row.code(movie.ratingCode, kRatingTable);
  row.code(movie.mpaaCode, kMpaaTable);
  row.storedText(movie.tapeNumber);
  row.storedText(movie.counter);
  row.code(movie.tapeFormatCode, kTapeFormatTable);
  row.code(movie.copyCode, kCopyTable);
  std::uint8_t fidelity = fidelityNibble(movie);
  row.code(fidelity, kFidelityTable);
  std::uint8_t colour = colourNibble(movie);
  row.code(colour, kColourTable);
  for (const CountedString<70>& line : movie.description) row.storedText(line);
}
