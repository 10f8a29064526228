#include "dbf/field_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/test_support.h"

namespace {

// The bytes of each column of a converted row, by column name (trailing spaces of the name cut).
std::map<std::string, std::string> columnsOf(const std::uint8_t (&row)[kRowWidth]) {
  std::map<std::string, std::string> out;
  int at = 0;
  for (const FieldSpec& column : dbfColumns) {
    std::string name(column.name, 10);
    name.erase(name.find_last_not_of(' ') + 1);
    out[name] = std::string(reinterpret_cast<const char*>(row) + at, column.width);
    at += column.width;
  }
  return out;
}

std::map<std::string, std::string> convert(MovieRecord& movie,
                                           const HeaderRecord& header = makeHeader()) {
  std::uint8_t row[kRowWidth];
  std::memset(row, '?', sizeof row);
  convertMovieRecord(movie, header, row);
  return columnsOf(row);
}

template <std::size_t N>
std::string storage(const CountedString<N>& text) {
  return std::string(reinterpret_cast<const char*>(text.storage), N);
}

TEST(FieldConversion, EveryColumnFromItsField) {
  MovieRecord m;
  for (std::size_t i = 0; i < sizeof m; ++i)
    reinterpret_cast<std::uint8_t*>(&m)[i] = static_cast<std::uint8_t>(i * 13 + 1);
  m.seriesCode = 2;
  m.year.set(1988);
  m.runLength.set(95);
  m.ratingCode = 4;
  m.mpaaCode = 5;
  m.tapeFormatCode = 6;
  m.copyCode = 3;
  m.soundColourCode = 0x23;
  MovieRecord original = m;
  auto c = convert(m);
  EXPECT_EQ(storage(original.title), c["TITLE"]);
  EXPECT_EQ(storage(original.sortTitle), c["SORT-TITLE"]);
  EXPECT_EQ(storage(original.director), c["DIRECTOR"]);
  EXPECT_EQ("Series 2          ", c["SERIES"]);
  EXPECT_EQ("1988", c["YEAR"]);
  EXPECT_EQ(" 95", c["RUNLEN"]);
  for (int k = 1; k <= 10; ++k)
    EXPECT_EQ(storage(original.actors[k - 1]), c["ACTOR" + std::to_string(k)]) << k;
  EXPECT_EQ("\xAB    ", c["RATING"]);
  EXPECT_EQ("PG-13", c["MPAA-RATNG"]);
  EXPECT_EQ(storage(original.tapeNumber), c["TAPENUMBER"]);
  EXPECT_EQ(storage(original.counter), c["COUNTER"]);
  EXPECT_EQ("16 MM", c["TAPEFORMAT"]);
  EXPECT_EQ("Copy    ", c["COPY/ORIG"]);
  EXPECT_EQ("Stereo", c["FIDELITY"]);
  EXPECT_EQ("Color    ", c["COLOR"]);
  for (int k = 1; k <= 7; ++k)
    EXPECT_EQ(storage(original.description[k - 1]), c["DESC-LINE" + std::to_string(k)]) << k;
  EXPECT_EQ(0, std::memcmp(&original, &m, sizeof m)) << "in-range codes are left as they were";
}

TEST(FieldConversion, StoredTextIgnoresTheLength) {
  MovieRecord m = makeMovie("x");
  setText(m.director, "Abc");
  for (int i = 3; i < 20; ++i) m.director.storage[i] = static_cast<std::uint8_t>(0xF0 + i % 16);
  m.director.storage[5] = 0x00;
  m.director.storage[6] = 0x1A;
  for (auto& actor : m.actors) actor.length = 0;
  auto c = convert(m);
  EXPECT_EQ(storage(m.director), c["DIRECTOR"]);
  EXPECT_EQ(20u, c["DIRECTOR"].size());
  EXPECT_EQ(storage(m.actors[3]), c["ACTOR4"]);
}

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
    SCOPED_TRACE(int(c.series));
    MovieRecord m = makeMovie("x");
    m.seriesCode = c.series;
    m.ratingCode = c.rating;
    m.mpaaCode = c.mpaa;
    m.tapeFormatCode = c.tapeFormat;
    m.copyCode = c.copy;
    m.soundColourCode = c.soundColour;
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
    std::memcpy(h.seriesNames[6].storage, c.stored, 18);
    h.seriesNames[6].length = c.length;
    MovieRecord m = makeMovie("x");
    m.seriesCode = 7;
    EXPECT_EQ(c.column, convert(m, h)["SERIES"]);
  }
}

}  // namespace
