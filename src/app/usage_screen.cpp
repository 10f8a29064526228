/*
 * Writes a fixed text to a cleared screen, one array entry per line, and gives up with false as
 * soon as a keyboard break is pending.
 */
#include "app/usage_screen.h"

#include "platform/console.h"
#include "platform/keyboard_break.h"

namespace {

constexpr const char* kUsageLines[] = {
    "REELOUT - Ver 2.0   Convert to DBASE",
    "",
    "  This utility is provided to convert the main data file in REELDEX",
    "to a file that is DBASE III compatible.  This can be useful if special",
    "reports or labels are needed that REELDEX does not support.  Once",
    "converted, many other programs allow importing of DBASE compatible files.",
    "",
    "Usage: REELOUT  [input file path and name]  [output file path and name]",
    "",
    "Example: REELOUT  MOVIE.DAT  MOVIE.DBF",
    "         REELOUT  C:\\MOVIE\\MOVIE.DAT  C:\\DBASE\\MOVIE.DBF",
    "",
    "Note: Please include file extensions for each file.",
    "      REELDEX uses MOVIE.DAT as its data file.",
    "      The DBASE file should be given an extension of .DBF",
    "",
    "REELDEX is a product of its publisher (c)",
    "DBASE III is a registered trademark of Ashton Tate (c)",
    "",
};
// Blank entries count as lines too, so adding or dropping one means changing this number along
// with the table.
static_assert(sizeof kUsageLines / sizeof kUsageLines[0] == 19);

}  // namespace

bool showUsage() {
  // A pending keyboard break stops the screen where the next text would have shown.
  if (keyboardBreakPending()) return false;
  setBackground(0);
  setForeground(14);
  clearScreen();
  for (const char* line : kUsageLines) {
    if (keyboardBreakPending()) return false;
    writeText(line);
    endLine();
  }
  return true;
}
