#include <emscripten.h>
#include <unistd.h>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/process_host.h"

namespace {

// The page learns the status here, before the runtime unwinds (which reports again, with 1).
EM_JS(void, sendStatusToPage, (int status), { Module["onProgramEnd"](status); });

}  // namespace

// Standard input, output and error are the runtime's own devices, always open: no file can take
// their numbers.
void startPlatform(int argc, char** argv) {
  startCommandLine(argc, argv);
  startConsole();
}

void hostExit(int status) {
  sendStatusToPage(status);
  _exit(status);
}
