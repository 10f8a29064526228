// The keyboard break (Ctrl-C) as a flag. The host's handler only notes it; the run asks whether
// one is pending before each step a user could not undo, and a call the break interrupted fails
// with an ordinary code, whose end endProcess turns into the break's end (process.h).
#pragma once

void noteKeyboardBreak();  // safe in a signal handler or on another thread
// Noted at any time so far, settled or not.
bool keyboardBreakNoted();
// Noted and not yet settled: a blocking call gives up for it, the run ends on it.
bool keyboardBreakPending();
// The end has taken the break: from now on none is pending, so the end's own writes go through
// whatever the user presses, and an end inside that end keeps its own line.
void settleKeyboardBreak();

#ifdef REELOUT_TEST_HOOKS
void resetKeyboardBreak();
#endif
