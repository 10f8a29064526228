#include "platform/process.h"

#include <atomic>

#include "platform/console.h"
#include "platform/process_host.h"

#ifdef REELOUT_TEST_HOOKS
ProcessEndHook processEndHook = nullptr;
#endif

namespace {

ProcessEndHandler endHandler = nullptr;
ProcessEndHandler runningHandler = nullptr;
std::atomic<bool> breakRequested{false};
std::atomic<bool> takingBreak{false};

}  // namespace

void atProcessEnd(ProcessEndHandler handler) { endHandler = handler; }

void beginProcessEnd() {
  // Cleared first: the handler may end the process itself, and that end must not call it again.
  ProcessEndHandler handler = endHandler;
  endHandler = nullptr;
  if (handler == nullptr) return;
  runningHandler = handler;
  handler();
  runningHandler = nullptr;
}

void endProcess(int status) {
  beginProcessEnd();
  finishConsole();
#ifdef REELOUT_TEST_HOOKS
  if (processEndHook != nullptr) processEndHook(status);
#endif
  hostExit(status);
}

void noteKeyboardBreak() { breakRequested.store(true); }

bool keyboardBreakPending() { return breakRequested.load(); }

bool keyboardBreakTaken() { return takingBreak.load(); }

void takeKeyboardBreak() {
  if (!breakRequested.load() || takingBreak.load()) return;
  takingBreak.store(true);
  // A break taken inside the handler gives it its turn again, to finish as a break finishes.
  if (runningHandler != nullptr) {
    runningHandler();
  } else {
    beginProcessEnd();
  }
  writeText("^C");
  endLine();
  endProcess(kExitBreak);
}

#ifdef REELOUT_TEST_HOOKS
void resetProcessEnd() {
  endHandler = nullptr;
  runningHandler = nullptr;
  breakRequested.store(false);
  takingBreak.store(false);
}
#endif
