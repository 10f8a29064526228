/*
 * Keeps the break as two atomic flags that only the test reset lowers, so once one break is
 * settled, later ones are not pending either.
 */
#include "platform/keyboard_break.h"

#include <atomic>

namespace {

std::atomic<bool> noted{false};
std::atomic<bool> settled{false};

}  // namespace

void noteKeyboardBreak() { noted.store(true); }

bool keyboardBreakNoted() { return noted.load(); }

bool keyboardBreakPending() { return noted.load() && !settled.load(); }

void settleKeyboardBreak() { settled.store(true); }

#ifdef REELOUT_TEST_HOOKS
void resetKeyboardBreak() {
  noted.store(false);
  settled.store(false);
}
#endif
