// Start and end of the process, and the keyboard break. Every end goes through endProcess, which
// first gives the run's end handler its turn, so nothing converted is left behind.
#pragma once

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // an error line, the version stop, the too-many-records stop
constexpr int kExitBreak = 255;  // keyboard break

// Brings the host up before anything else: standard descriptors that are closed are opened on the
// null device (so no file can take their number), then the command line, the console and the file
// layer. On Windows the arguments come from the whole command text; argc and argv are unused.
void startPlatform(int argc, char** argv);

// What must happen before any end of the process, as atexit works: set by whoever holds work
// that is not out yet (converted rows). nullptr removes it. It runs once per setting, except that
// a keyboard break taken while it runs calls it again (it must then finish as a break finishes).
using ProcessEndHandler = void (*)();
void atProcessEnd(ProcessEndHandler handler);

// An end begins: the handler runs now, before the line that announces the end is written. It may
// itself end the process (a row that cannot be stored is reported as that row's failure).
void beginProcessEnd();

// Runs the handler if it has not run, flushes the console, resets a terminal's attributes and
// ends the process with the status.
[[noreturn]] void endProcess(int status);

// Keyboard break. The host's handler notes it; it is taken at the next console write and after
// any host call it interrupted: the handler's turn, then "^C" and status 255.
void noteKeyboardBreak();  // safe in a signal handler or on another thread
bool keyboardBreakPending();
// True from the moment a break starts being taken; safe in a signal handler.
bool keyboardBreakTaken();
// Takes a pending break (does not return then); returns at once when none is pending or the
// break is already being taken.
void takeKeyboardBreak();

#ifdef REELOUT_TEST_HOOKS
// When set, endProcess calls it in place of ending the process; it must not return. Lets a fuzzer
// run one conversion after another in one process.
using ProcessEndHook = void (*)(int status);
extern ProcessEndHook processEndHook;
// Back to the state of a process that has not started ending, for runs one after another.
void resetProcessEnd();
#endif
