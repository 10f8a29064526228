// The fixed texts of the coded bytes. Code 1 is the empty value (all spaces) in every table.
#pragma once
#include <cstdint>

struct CodeTable {
  std::uint8_t width;    // of the column; every text is exactly this long
  std::uint8_t highest;  // codes run 1 .. highest
  const char* texts;     // the text of code c starts at (c - 1) x width
};

extern const CodeTable kRatingTable;
extern const CodeTable kMpaaTable;
extern const CodeTable kTapeFormatTable;
extern const CodeTable kCopyTable;
extern const CodeTable kFidelityTable;
extern const CodeTable kColourTable;

// 0 becomes the highest code, a code above the highest becomes 1; the result replaces the code.
void clampCode(std::uint8_t& code, std::uint8_t highest);

// Clamps the code in place and gives its text, exactly the table's width long.
const std::uint8_t* decodeCode(std::uint8_t& code, const CodeTable& table);
