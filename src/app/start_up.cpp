/*
 * Picks the run from the argument count: two paths are converted as given, one dropped catalogue
 * gets a table beside it, and anything else shows the usage screen.
 */
#include "app/start_up.h"

#include "app/conversion_run.h"
#include "app/dropped_catalogue.h"
#include "app/usage_screen.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/mouse.h"
#include "platform/process.h"

void setUpMouse() {
  if (mouseDriverInstalled()) resetMouse();
  setMousePointer(319, 103);  // column 39, row 12 at 8 units a cell
}

void startProgram(int argc, char** argv) {
  startPlatform(argc, argv);
  setUpMouse();
  setForeground(14);
  setBackground(0);
  if (argumentCount() == 2) {
    runConversion(argument(1), argument(2));
  } else if (const char* table = droppedCatalogueTable()) {
    runConversion(argument(1), table);
  } else if (!showUsage()) {
    endOnKeyboardBreak();
  }
  // Reached only after a completed conversion or a usage screen shown whole.
  endProcess(kExitSuccess);
}
