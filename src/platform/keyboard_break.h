// The keyboard break (Ctrl-C) as an outcome. The host's handler only notes it; the layers below
// the run report it to their callers (a console write goes through, a blocking file call gives
// kBreakCode), and the run ends the process at its next check (process.h).
#pragma once

void noteKeyboardBreak();  // safe in a signal handler or on another thread
// Noted at any time so far, settled or not.
bool keyboardBreakNoted();
// Noted and not yet settled: a blocking call gives up for it, the run ends on it.
bool keyboardBreakPending();
// The end's outcome is decided: returns whether a break was noted; from now on none is pending,
// so the end's own writes go through whatever the user presses.
bool settleKeyboardBreak();

#ifdef REELOUT_TEST_HOOKS
void resetKeyboardBreak();
#endif
