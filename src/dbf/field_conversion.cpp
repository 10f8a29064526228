#include "dbf/field_conversion.h"

#include <array>
#include <cstring>
#include <utility>

#include "dbf/code_tables.h"

namespace {

// Each column is written at its own offset from the column list, so a field cannot land in its
// neighbour's place, and a width that differs from the list does not compile.
template <int C>
std::span<std::uint8_t, columnWidth(C)> column(RowColumns row) {
  // For the year column this is the 4 bytes from 50 + 50 + 20 + 18 = 138.
  return row.subspan<columnOffset(C), columnWidth(C)>();
}

// In pieces of at most 32 bytes, each a copy of a size known when compiling: the compiler makes
// each one a few loads and stores, where a 70-byte copy became a call into the WebAssembly engine.
template <std::size_t N>
void copyFixed(std::uint8_t* out, const std::uint8_t* in) {
  constexpr std::size_t kPiece = 32;
  for (std::size_t at = 0; at + kPiece <= N; at += kPiece) std::memcpy(out + at, in + at, kPiece);
  if constexpr (N % kPiece != 0) std::memcpy(out + N - N % kPiece, in + N - N % kPiece, N % kPiece);
}

template <int C, std::size_t N>
void storedText(RowColumns row, const CountedString<N>& text) {
  static_assert(N == columnWidth(C), "a stored text fills its column exactly");
  copyFixed<N>(column<C>(row).data(), text.storage);
}

// Texts stored in consecutive columns, the first at column First.
template <int First, std::size_t N, std::size_t Count>
void storedTexts(RowColumns row, const CountedString<N> (&texts)[Count]) {
  // A column number must be a constant, which a loop variable is not; the index pack expands to
  // one storedText call per text instead.
  auto each = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (storedText<First + static_cast<int>(I)>(row, texts[I]), ...);
  };
  each(std::make_index_sequence<Count>{});
}

// decodeCode clamps value where it stands, so a caller that must keep its byte passes a copy.
template <int C, const CodeTable& Table>
void code(RowColumns row, std::uint8_t& value) {
  static_assert(Table.width == columnWidth(C), "a code text fills its column exactly");
  std::memcpy(column<C>(row).data(), decodeCode(value, Table).data(), Table.width);
}

template <int C>
void number(RowColumns row, const Int16Le& value) {
  formatNumber(value.value(), column<C>(row));
}

}  // namespace

void formatNumber(std::int16_t value, std::span<std::uint8_t> out) {
  std::uint8_t text[6];  // "-32768", built from its last digit
  std::size_t start = sizeof text;
  // Widened to int before negation, since 32768 does not fit in std::int16_t.
  unsigned magnitude =
      value < 0 ? static_cast<unsigned>(-static_cast<int>(value)) : static_cast<unsigned>(value);
  // The body runs at least once, so 0 still gives a digit.
  do {
    text[--start] = static_cast<std::uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[--start] = '-';
  std::size_t length = sizeof text - start;
  std::size_t width = out.size();
  // The test keeps the unsigned subtraction from wrapping when the text is longer: -32768 in 4
  // columns has length 6, pad 0 and comes out as -327.
  std::size_t pad = width > length ? width - length : 0;
  // Byte by byte: the columns are 3 and 4 wide, shorter than a call to memcpy costs.
  for (std::size_t i = 0; i < pad; ++i) out[i] = ' ';
  for (std::size_t i = pad; i < width; ++i) out[i] = text[start + i - pad];
}

const CountedString<18>& lookupSeries(std::uint8_t& code, const HeaderRecord& header) {
  // Must come first: seriesName indexes with code - 1 and checks no range.
  clampCode(code, kSeriesCount);
  return seriesName(header, code);
}

void convertMovieRecord(MovieRecord& movie, const HeaderRecord& header, RowColumns row) {
  storedText<kTitleColumn>(row, movie.title);
  storedText<kSortTitleColumn>(row, movie.sortTitle);
  storedText<kDirectorColumn>(row, movie.director);
  // The series name up to its length, then spaces.
  const CountedString<18>& series = lookupSeries(movie.seriesCode, header);
  auto seriesColumn = column<kSeriesColumn>(row);
  static_assert(seriesColumn.size() == sizeof series.storage);
  // All 18 bytes at once through a mask, not a copy and a fill of sizes known only now (two
  // library calls for 18 bytes): the window of kKeepFirst at 18 - length keeps length bytes.
  constexpr std::size_t kWidth = seriesColumn.size();
  static constexpr auto kKeepFirst = [] {
    std::array<std::uint8_t, 2 * kWidth> keep{};
    for (std::size_t i = 0; i < kWidth; ++i) keep[i] = 0xFF;
    return keep;
  }();
  const std::size_t nameLength = series.length < kWidth ? series.length : kWidth;
  const std::uint8_t* keep = kKeepFirst.data() + (kWidth - nameLength);
  for (std::size_t i = 0; i < kWidth; ++i) {
    seriesColumn[i] = static_cast<std::uint8_t>((series.storage[i] & keep[i]) | (' ' & ~keep[i]));
  }
  number<kYearColumn>(row, movie.year);
  number<kRunLengthColumn>(row, movie.runLength);
  static_assert(sizeof movie.actors / sizeof movie.actors[0] == kRatingColumn - kActor1Column);
  storedTexts<kActor1Column>(row, movie.actors);
  code<kRatingColumn, kRatingTable>(row, movie.ratingCode);
  code<kMpaaColumn, kMpaaTable>(row, movie.mpaaCode);
  storedText<kTapeNumberColumn>(row, movie.tapeNumber);
  storedText<kCounterColumn>(row, movie.counter);
  code<kTapeFormatColumn, kTapeFormatTable>(row, movie.tapeFormatCode);
  code<kCopyColumn, kCopyTable>(row, movie.copyCode);
  std::uint8_t fidelity = fidelityNibble(movie);
  code<kFidelityColumn, kFidelityTable>(row, fidelity);
  std::uint8_t colour = colourNibble(movie);
  code<kColourColumn, kColourTable>(row, colour);
  static_assert(sizeof movie.description / sizeof movie.description[0] ==
                kColumnCount - kDescriptionLine1Column);
  storedTexts<kDescriptionLine1Column>(row, movie.description);
}
