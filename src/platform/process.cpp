#include "platform/process.h"

#include "platform/console.h"
#include "platform/keyboard_break.h"
#include "platform/process_host.h"

#ifdef REELOUT_TEST_HOOKS
ProcessEndHook processEndHook = nullptr;
#endif

namespace {

ProcessEndHandler endHandler = nullptr;

}  // namespace

void atProcessEnd(ProcessEndHandler handler) { endHandler = handler; }

void endProcess(int status, std::string_view line) {
  // Cleared first: the handler may end the process itself, and that end must not call it again.
  ProcessEndHandler handler = endHandler;
  endHandler = nullptr;
  if (status == kExitBreak) settleKeyboardBreak();
  if (handler != nullptr) handler();
  // A break noted by now takes the line's place; a completed run is complete, and keeps its end.
  if (status != kExitSuccess && settleKeyboardBreak()) {
    status = kExitBreak;
    line = "^C";
  }
  if (!line.empty()) {
    writeText(line);
    endLine();
  }
  // The last text may wait for the console: a break noted then is seen there, as at any write.
  if (finishConsole() && settleKeyboardBreak()) {
    writeText("^C");
    endLine();
    finishConsole();
    status = kExitBreak;
  }
#ifdef REELOUT_TEST_HOOKS
  if (processEndHook != nullptr) processEndHook(status);
#endif
  hostExit(status);
}

void endOnKeyboardBreak() { endProcess(kExitBreak, "^C"); }

#ifdef REELOUT_TEST_HOOKS
void resetProcessEnd() {
  endHandler = nullptr;
  resetKeyboardBreak();
}
#endif
