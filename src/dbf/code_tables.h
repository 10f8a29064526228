// The fixed texts of the coded bytes. Code 1 is the empty value (all spaces) in every table.
#pragma once
#include <cstdint>
#include <string_view>

struct CodeTable {
  std::uint8_t width;      // of the column; every text is exactly this long
  std::uint8_t highest;    // codes run 1 .. highest
  std::string_view texts;  // the text of code c starts at (c - 1) x width

  constexpr bool wellFormed() const { return texts.size() == std::size_t{width} * highest; }
};

// 0xAB is the one-half sign of code page 437.
inline constexpr CodeTable kRatingTable = {5, 11,
                                           "     "
                                           "N/R  "
                                           "Bomb "
                                           "\xAB    "
                                           "*    "
                                           "* \xAB  "
                                           "**   "
                                           "** \xAB "
                                           "***  "
                                           "*** \xAB"
                                           "**** "};
inline constexpr CodeTable kMpaaTable = {5, 8,
                                         "     "
                                         "N/R  "
                                         "G    "
                                         "PG   "
                                         "PG-13"
                                         "R    "
                                         "X    "
                                         "TV   "};
inline constexpr CodeTable kTapeFormatTable = {5, 8,
                                               "     "
                                               "VHS  "
                                               "BETA "
                                               "Disc "
                                               "8 MM "
                                               "16 MM"
                                               "32 MM"
                                               "Other"};
inline constexpr CodeTable kCopyTable = {8, 4,
                                         "        "
                                         "Original"
                                         "Copy    "
                                         "Loaner  "};
inline constexpr CodeTable kFidelityTable = {6, 4,
                                             "      "
                                             "Mono  "
                                             "Stereo"
                                             "Dolby "};
inline constexpr CodeTable kColourTable = {9, 4,
                                           "         "
                                           "Color    "
                                           "B&W      "
                                           "Colorized"};

static_assert(kRatingTable.wellFormed() && kMpaaTable.wellFormed() &&
              kTapeFormatTable.wellFormed() && kCopyTable.wellFormed() &&
              kFidelityTable.wellFormed() && kColourTable.wellFormed());

// 0 becomes the highest code, a code above the highest becomes 1; the result replaces the code.
// Both are here, not in a source of their own: they run for six columns of every row, and a call
// costs more than they do. Worked out in a register and stored once, not by branches: the codes of
// a catalogue follow no pattern a branch could learn.
inline void clampCode(std::uint8_t& code, std::uint8_t highest) {
  std::uint8_t clamped = code == 0 ? highest : code;
  clamped = clamped > highest ? std::uint8_t{1} : clamped;
  code = clamped;
}

// Clamps the code in place and gives its text, exactly the table's width long.
inline std::string_view decodeCode(std::uint8_t& code, const CodeTable& table) {
  clampCode(code, table.highest);
  // Not substr: a clamped code is always in range, and substr would pull in the exception path.
  return {table.texts.data() + std::size_t{code - 1u} * table.width, table.width};
}
