#include "dbf/code_tables.h"

#include <string_view>

namespace {

// 0xAB is the one-half sign of code page 437.
constexpr char kRatingTexts[] =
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
    "**** ";
constexpr char kMpaaTexts[] =
    "     "
    "N/R  "
    "G    "
    "PG   "
    "PG-13"
    "R    "
    "X    "
    "TV   ";
constexpr char kTapeFormatTexts[] =
    "     "
    "VHS  "
    "BETA "
    "Disc "
    "8 MM "
    "16 MM"
    "32 MM"
    "Other";
constexpr char kCopyTexts[] =
    "        "
    "Original"
    "Copy    "
    "Loaner  ";
constexpr char kFidelityTexts[] =
    "      "
    "Mono  "
    "Stereo"
    "Dolby ";
constexpr char kColourTexts[] =
    "         "
    "Color    "
    "B&W      "
    "Colorized";

static_assert(sizeof kRatingTexts - 1 == 5 * 11);
static_assert(sizeof kMpaaTexts - 1 == 5 * 8);
static_assert(sizeof kTapeFormatTexts - 1 == 5 * 8);
static_assert(sizeof kCopyTexts - 1 == 8 * 4);
static_assert(sizeof kFidelityTexts - 1 == 6 * 4);
static_assert(sizeof kColourTexts - 1 == 9 * 4);

}  // namespace

const CodeTable kRatingTable = {5, 11, kRatingTexts};
const CodeTable kMpaaTable = {5, 8, kMpaaTexts};
const CodeTable kTapeFormatTable = {5, 8, kTapeFormatTexts};
const CodeTable kCopyTable = {8, 4, kCopyTexts};
const CodeTable kFidelityTable = {6, 4, kFidelityTexts};
const CodeTable kColourTable = {9, 4, kColourTexts};

void clampCode(std::uint8_t& code, std::uint8_t highest) {
  if (code == 0) code = highest;
  if (code > highest) code = 1;
}

const std::uint8_t* decodeCode(std::uint8_t& code, const CodeTable& table) {
  clampCode(code, table.highest);
  return reinterpret_cast<const std::uint8_t*>(table.texts) + (code - 1) * table.width;
}
