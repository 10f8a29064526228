#include "dbf/code_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string textOf(const CodeTable& table, int code) {
  return std::string(table.texts.substr(static_cast<std::size_t>(code - 1) * table.width, table.width));
}

TEST(CodeTables, EveryByteValueClampsAndDecodes) {
  struct Case {
    const char* name;
    const CodeTable& table;
  };
  const Case kCases[] = {{"RATING", kRatingTable},         {"MPAA", kMpaaTable},
                         {"TAPEFORMAT", kTapeFormatTable}, {"COPY", kCopyTable},
                         {"FIDELITY", kFidelityTable},     {"COLOR", kColourTable}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(c.table.width, ' '), textOf(c.table, 1));
    for (int value = 0; value <= 255; ++value) {
      std::uint8_t code = static_cast<std::uint8_t>(value);
      std::string_view text = decodeCode(code, c.table);
      int expected = value == 0 ? c.table.highest : value > c.table.highest ? 1 : value;
      ASSERT_EQ(expected, code) << value;
      EXPECT_EQ(textOf(c.table, expected),
                std::string(text));
    }
  }
}

TEST(CodeTables, Texts) {
  struct Case {
    const CodeTable& table;
    int code;
    std::string text;
  };
  const Case kCases[] = {
      {kRatingTable, 2, "N/R  "},     {kRatingTable, 3, "Bomb "},
      {kRatingTable, 4, "\xAB    "},  {kRatingTable, 5, "*    "},
      {kRatingTable, 6, "* \xAB  "},  {kRatingTable, 7, "**   "},
      {kRatingTable, 8, "** \xAB "},  {kRatingTable, 9, "***  "},
      {kRatingTable, 10, "*** \xAB"}, {kRatingTable, 11, "**** "},
      {kMpaaTable, 2, "N/R  "},       {kMpaaTable, 3, "G    "},
      {kMpaaTable, 4, "PG   "},       {kMpaaTable, 5, "PG-13"},
      {kMpaaTable, 6, "R    "},       {kMpaaTable, 7, "X    "},
      {kMpaaTable, 8, "TV   "},       {kTapeFormatTable, 2, "VHS  "},
      {kTapeFormatTable, 3, "BETA "}, {kTapeFormatTable, 4, "Disc "},
      {kTapeFormatTable, 5, "8 MM "}, {kTapeFormatTable, 6, "16 MM"},
      {kTapeFormatTable, 7, "32 MM"}, {kTapeFormatTable, 8, "Other"},
      {kCopyTable, 2, "Original"},    {kCopyTable, 3, "Copy    "},
      {kCopyTable, 4, "Loaner  "},    {kFidelityTable, 2, "Mono  "},
      {kFidelityTable, 3, "Stereo"},  {kFidelityTable, 4, "Dolby "},
      {kColourTable, 2, "Color    "}, {kColourTable, 3, "B&W      "},
      {kColourTable, 4, "Colorized"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.text, textOf(c.table, c.code)) << c.code;
}

}  // namespace
