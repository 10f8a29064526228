// The keyboard break (Ctrl-C) as an outcome. The host's handler only notes it; the layers below
// the run report it to their callers (a console write goes through, a blocking file call gives
// kBreakCode), and the run ends the process at its next check (process.h).
#pragma once

void noteKeyboardBreak();  // safe in a signal handler or on another thread
// Noted at any time so far, settled or not.
bool keyboardBreakNoted();
// Noted and not yet settled: a blocking call gives up for it, the run ends on it.
bool keyboardBreakPending();
// The end takes the break: from now on none is pending, so the end's own writes go through
// whatever the user presses. True only for the first settle, and only when a break was noted:
// an end inside an end that has settled keeps its own line.
bool settleKeyboardBreak();

#ifdef REELOUT_TEST_HOOKS
void resetKeyboardBreak();
#endif
