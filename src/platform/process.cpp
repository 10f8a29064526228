/*
 * Holds the one end handler and runs an end's steps in order, looking for a keyboard break before
 * the handler, after it and after the flush.
 */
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
  // With kExitSuccess a pending break is left alone here, so the completed run's line is still
  // written.
  auto takeBreak = [&] {
    if (status == kExitBreak || (status != kExitSuccess && keyboardBreakPending())) {
      settleKeyboardBreak();
      status = kExitBreak;
      line = "^C";
    }
  };
  takeBreak();
  if (handler != nullptr) handler();
  takeBreak();
  if (!line.empty()) {
    writeText(line);
    endLine();
  }
  finishConsole();
  // False once takeBreak has settled a break, so "^C" is not written twice; the new text needs a
  // flush of its own.
  if (keyboardBreakPending()) {
    settleKeyboardBreak();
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
