/*
 * Runs all 256 byte values through decodeCode for each code table and checks both results, the
 * clamped code and the returned text. The texts are listed again as separate strings, so a shifted
 * text in a packed table shows up.
 */
#include "dbf/code_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every byte value of each code against the texts of the column, code 1 first.
TEST(CodeTables, EveryByteValueClampsAndDecodes) {
  struct Case {
    const char* name;
    const CodeTable& table;
    std::vector<std::string> texts;
  };
  const Case kCases[] = {
      {"RATING",
       kRatingTable,
       {"     ", "N/R  ", "Bomb ", "\xAB    ", "*    ", "* \xAB  ", "**   ", "** \xAB ", "***  ",
        "*** \xAB", "**** "}},
      {"MPAA",
       kMpaaTable,
       {"     ", "N/R  ", "G    ", "PG   ", "PG-13", "R    ", "X    ", "TV   "}},
      {"TAPEFORMAT",
       kTapeFormatTable,
       {"     ", "VHS  ", "BETA ", "Disc ", "8 MM ", "16 MM", "32 MM", "Other"}},
      {"COPY", kCopyTable, {"        ", "Original", "Copy    ", "Loaner  "}},
      {"FIDELITY", kFidelityTable, {"      ", "Mono  ", "Stereo", "Dolby "}},
      {"COLOR", kColourTable, {"         ", "Color    ", "B&W      ", "Colorized"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The number of texts is the expected highest code, so a code added to a table needs its text
    // here too.
    const int highest = static_cast<int>(c.texts.size());
    EXPECT_EQ(highest, c.table.highest);
    EXPECT_EQ(c.texts[0].size(), c.table.width);
    // An int, because a std::uint8_t would wrap from 255 to 0 and never end the loop.
    for (int value = 0; value <= 255; ++value) {
      std::uint8_t code = static_cast<std::uint8_t>(value);
      std::string text(decodeCode(code, c.table));
      // For COPY, 0 expects 4, 1 to 4 stay, and 5 to 255 expect 1.
      int expected = value == 0 ? highest : value > highest ? 1 : value;
      ASSERT_EQ(expected, code) << value;
      EXPECT_EQ(c.texts[static_cast<std::size_t>(expected - 1)], text) << value;
    }
  }
}

}  // namespace
