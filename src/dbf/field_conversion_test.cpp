/*
 * Checks how a catalogue movie record and its header become the 882 column bytes of one table row,
 * and how numbers are written into fixed-width columns. Most tests set up a record, send it
 * through rowOf or convert, and compare column text. Conversion may also correct the record's own
 * codes, so the record is passed by non-const reference and some tests inspect it afterwards. The
 * number tests call formatNumber directly, and one of them takes the C library's printing as its
 * reference.
 */
#include "dbf/field_conversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "tests/test_support.h"

namespace {

// Where the columns these tests look at lie in a row's 882 bytes.
struct Place {
  // Counted from the first column byte: DIRECTOR is at 100 because two 50-byte titles come before
  // it, and SERIES at 120 because DIRECTOR is 20 wide.
  std::size_t offset;
  std::size_t width;
};
const std::map<std::string, Place> kPlaces = {
    {"DIRECTOR", {100, 20}}, {"SERIES", {120, 18}},    {"ACTOR4", {205, 20}},
    {"RATING", {345, 5}},    {"MPAA-RATNG", {350, 5}}, {"TAPEFORMAT", {364, 5}},
    {"COPY/ORIG", {369, 8}}, {"FIDELITY", {377, 6}},   {"COLOR", {383, 9}},
};

Bytes rowOf(MovieRecord& movie, const HeaderRecord& header = makeHeader()) {
  std::uint8_t row[kRowWidth];
  // A byte the conversion fails to write stays '?', so it shows up in the comparison instead of
  // being whatever was on the stack.
  std::memset(row, '?', sizeof row);
  convertMovieRecord(movie, header, row);
  return textOf(row);
}

std::map<std::string, Bytes> convert(MovieRecord& movie,
                                     const HeaderRecord& header = makeHeader()) {
  Bytes row = rowOf(movie, header);
  std::map<std::string, Bytes> columns;
  // Only columns listed in kPlaces get an entry. Looking up another name with [] gives an empty
  // string, not an error.
  for (const auto& [name, place] : kPlaces) columns[name] = row.substr(place.offset, place.width);
  return columns;
}

// The storage of a counted text: the text, then fill up to its capacity.
Bytes stored(const std::string& text, std::size_t capacity, char fill) {
  // The text must not be longer than the capacity: the subtraction is unsigned and would wrap to a
  // huge count.
  return text + Bytes(capacity - text.size(), fill);
}

// A movie record written byte by byte at the offsets of its layout, and the row it must give,
// column by column in table order.
TEST(FieldConversion, EveryColumnFromItsField) {
  Bytes record(kRecordSize, '\xEE');
  // Overwrites in place. A piece reaching past the end would make the record longer, which the
  // size check after the last put catches.
  auto put = [&](std::size_t at, const Bytes& piece) { record.replace(at, piece.size(), piece); };
  auto text = [&](std::size_t at, const std::string& value, std::size_t capacity, char fill) {
    // One length byte, then the full storage, so a text takes capacity + 1 bytes: the sort title
    // fills 0-50 and the director starts at 51.
    put(at, static_cast<char>(value.size()) + stored(value, capacity, fill));
  };
  text(0, "Sort title", 50, 's');
  text(51, "Director", 20, 'd');
  put(72, "\x02");      // series 2
  // Low byte first: C4 07 is 0x07C4 = 1988, and the run length 2C 01 below is 0x012C = 300.
  put(73, "\xC4\x07");  // year 1988
  put(75, "\x2C\x01");  // run length 300
  // Each actor gets its own fill letter, 'b' to 'k', so swapped columns differ in their fill as
  // well as in their text. Ten of 21 bytes end at 287, where the rating starts.
  for (int k = 1; k <= 10; ++k)
    text(77 + 21 * (k - 1), "Actor " + std::to_string(k), 20, static_cast<char>('a' + k));
  put(287, "\x04");  // rating: one half
  text(288, "T-12", 4, 'x');
  for (int k = 1; k <= 7; ++k)
    text(293 + 71 * (k - 1), "Line " + std::to_string(k), 70, static_cast<char>('0' + k));
  text(790, "The title", 50, 't');
  put(841, "\x03");  // copy
  put(842, "\x06");  // 16 MM
  put(843, "\x05");  // PG-13
  put(844, "\x23");  // colour, stereo
  text(845, "0417", 5, 'c');
  ASSERT_EQ(kRecordSize, record.size());
  MovieRecord m;
  std::memcpy(recordBytes(m).data(), record.data(), kRecordSize);

  // Column order is not record order: the title, stored near the end at 790, comes first in the
  // row. The fill bytes are expected too, since stored text is copied at full capacity.
  Bytes expected = stored("The title", 50, 't') + stored("Sort title", 50, 's') +
                   stored("Director", 20, 'd') + "Series 2          " + "1988" + "300";
  for (int k = 1; k <= 10; ++k)
    expected += stored("Actor " + std::to_string(k), 20, static_cast<char>('a' + k));
  // 0xAB is the one-half sign in code page 437. The tape format, copy, fidelity and colour texts
  // run together here at widths 5, 8, 6 and 9.
  expected += "\xAB    PG-13T-12" + stored("0417", 5, 'c') + "16 MMCopy    StereoColor    ";
  for (int k = 1; k <= 7; ++k)
    expected += stored("Line " + std::to_string(k), 70, static_cast<char>('0' + k));
  ASSERT_EQ(882u, expected.size());

  Bytes row = rowOf(m);
  // In pieces, so a failure shows where.
  for (std::size_t at = 0; at < 882; at += 42) {
    SCOPED_TRACE(at);
    // 21 pieces of 42 bytes cover the 882 exactly.
    EXPECT_EQ(expected.substr(at, 42), row.substr(at, 42));
  }
  EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(&m), kRecordSize) == record)
      << "in-range codes are left as they were";
}

TEST(FieldConversion, StoredTextIgnoresTheLength) {
  MovieRecord m = makeMovie("x");
  setText(m.director, "Abc");
  // Gives 0xF3 at index 3 up to 0xFF at 15, then 0xF0 to 0xF3 at 16-19. Indexes 5 and 6 are then
  // replaced by a zero and 0x1A, which must pass through like other bytes.
  for (int i = 3; i < 20; ++i) m.director.storage[i] = static_cast<std::uint8_t>(0xF0 + i % 16);
  m.director.storage[5] = 0x00;
  m.director.storage[6] = 0x1A;
  std::memcpy(m.actors[3].storage, "Kept past length 0  ", 20);
  m.actors[3].length = 0;
  auto c = convert(m);
  // The explicit 20 is needed: without it the string would end at the embedded zero byte.
  EXPECT_EQ(Bytes("Abc\xF3\xF4\x00\x1A\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF\xF0\xF1\xF2\xF3", 20),
            c["DIRECTOR"]);
  EXPECT_EQ("Kept past length 0  ", c["ACTOR4"]);
}

// Numbers are right-aligned with spaces. One too long keeps its leading characters, sign included:
// -32768 in 4 gives "-327".
TEST(FieldConversion, Numbers) {
  struct Case {
    std::int16_t value;
    int width;
    const char* text;
  };
  const Case kCases[] = {{1988, 4, "1988"},  {0, 4, "   0"},      {-1, 4, "  -1"},
                         {12345, 4, "1234"}, {-32768, 4, "-327"}, {95, 3, " 95"},
                         {1000, 3, "100"},   {-5, 3, " -5"},      {-100, 3, "-10"},
                         {32767, 3, "327"},  {7, 3, "  7"}};
  for (const Case& c : kCases) {
    std::uint8_t out[4];
    formatNumber(c.value, std::span(out).first(static_cast<std::size_t>(c.width)));
    EXPECT_EQ(c.text, std::string(reinterpret_cast<char*>(out), c.width)) << c.value;
  }
}

// The column's text as the C library prints the number, padded or cut to the width: every value,
// through both the general formatter and the one a row's 3- and 4-wide columns are written by.
template <std::size_t W>
void expectEveryValueAsPrinted() {
  // The counter is an int because a 16-bit one could never exceed 32767 and end the loop.
  for (int v = -32768; v <= 32767; ++v) {
    const auto value = static_cast<std::int16_t>(v);
    char printed[8];
    const int length = std::snprintf(printed, sizeof printed, "%d", v);
    std::string expected = std::string(printed, static_cast<std::size_t>(length));
    expected = expected.size() >= W ? expected.substr(0, W)
                                    : std::string(W - expected.size(), ' ') + expected;
    // One byte more than the column: it must still be '?' afterwards, which shows that nothing was
    // written past the width.
    std::uint8_t general[W + 1], fixed[W + 1];
    std::memset(general, '?', sizeof general);
    std::memset(fixed, '?', sizeof fixed);
    formatNumber(value, std::span<std::uint8_t>(general, W));
    // The width is part of this span's type, while the call above passes it only at run time; that
    // picks which formatter runs.
    formatNumber(value, std::span<std::uint8_t, W>(fixed, W));
    // A failed ASSERT leaves only this function, so a broken formatter reports one value per width
    // and the next width is still tried.
    ASSERT_EQ(expected + "?", std::string(reinterpret_cast<char*>(general), W + 1)) << v;
    ASSERT_EQ(expected + "?", std::string(reinterpret_cast<char*>(fixed), W + 1)) << v;
  }
}

// Even width 5 has to cut: "-32768" has six characters and becomes "-3276".
TEST(FieldConversion, EveryNumberInEveryWidth) {
  expectEveryValueAsPrinted<2>();
  expectEveryValueAsPrinted<3>();
  expectEveryValueAsPrinted<4>();
  expectEveryValueAsPrinted<5>();
}

// A code of 0 becomes the last valid one (series 43, rating 11) and a code past the last becomes
// 1, as 44 and 255 both do for the series. The sound and colour byte can give blank columns, as
// 0xF5 does, yet keeps its value.
TEST(FieldConversion, ClampsAreWrittenBackButTheSoundColourByteIsNot) {
  struct Case {
    std::uint8_t series, rating, mpaa, tapeFormat, copy, soundColour;
    std::uint8_t seriesAfter, ratingAfter, mpaaAfter, tapeFormatAfter, copyAfter;
    const char* seriesText;
    const char* ratingText;
    const char* mpaaText;
    const char* tapeFormatText;
    const char* copyText;
    const char* fidelityText;
    const char* colourText;
  };
  const Case kCases[] = {
      {0, 0, 0, 0, 0, 0x00, 43, 11, 8, 8, 4, "Series 43         ", "**** ", "TV   ", "Other",
       "Loaner  ", "Dolby ", "Colorized"},
      {44, 12, 9, 9, 5, 0xF5, 1, 1, 1, 1, 1, "Series 1          ", "     ", "     ", "     ",
       "        ", "      ", "         "},
      {255, 255, 255, 255, 255, 0x23, 1, 1, 1, 1, 1, "Series 1          ", "     ", "     ",
       "     ", "        ", "Stereo", "Color    "},
  };
  for (const Case& c : kCases) {
    // As an int, the code is traced as a number and not as a character.
    SCOPED_TRACE(int(c.series));
    MovieRecord m = makeMovie("x");
    m.seriesCode = c.series;
    m.ratingCode = c.rating;
    m.mpaaCode = c.mpaa;
    m.tapeFormatCode = c.tapeFormat;
    m.copyCode = c.copy;
    m.soundColourCode = c.soundColour;
    // Must come before the checks on m, since the conversion is what changes the codes.
    auto col = convert(m);
    EXPECT_EQ(c.seriesText, col["SERIES"]);
    EXPECT_EQ(c.ratingText, col["RATING"]);
    EXPECT_EQ(c.mpaaText, col["MPAA-RATNG"]);
    EXPECT_EQ(c.tapeFormatText, col["TAPEFORMAT"]);
    EXPECT_EQ(c.copyText, col["COPY/ORIG"]);
    EXPECT_EQ(c.fidelityText, col["FIDELITY"]);
    EXPECT_EQ(c.colourText, col["COLOR"]);
    EXPECT_EQ(c.seriesAfter, m.seriesCode);
    EXPECT_EQ(c.ratingAfter, m.ratingCode);
    EXPECT_EQ(c.mpaaAfter, m.mpaaCode);
    EXPECT_EQ(c.tapeFormatAfter, m.tapeFormatCode);
    EXPECT_EQ(c.copyAfter, m.copyCode);
    EXPECT_EQ(c.soundColour, m.soundColourCode);
  }
}

// Unlike a movie's stored text, a series name ends at its length and is padded with spaces: length
// 5 turns "Bond!and the rest " into "Bond!" and 13 spaces. A length above 18, such as 40, gives
// the 18 stored bytes.
TEST(FieldConversion, SeriesNames) {
  struct Case {
    std::uint8_t length;
    const char* stored;
    std::string column;
  };
  const Case kCases[] = {
      {0, "leftover text here", std::string(18, ' ')},
      {5, "Bond!and the rest ", "Bond!" + std::string(13, ' ')},
      {18, "Eighteen chars abc", "Eighteen chars abc"},
      {40, "Longer than itself", "Longer than itself"},
      {18, "                  ", std::string(18, ' ')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.length));
    HeaderRecord h = makeHeader();
    // Series codes count from 1, so code 7 below picks index 6. Each stored literal needs at least
    // 18 characters for this copy.
    std::memcpy(h.seriesNames[6].storage, c.stored, 18);
    h.seriesNames[6].length = c.length;
    MovieRecord m = makeMovie("x");
    m.seriesCode = 7;
    EXPECT_EQ(c.column, convert(m, h)["SERIES"]);
  }
}

}  // namespace
