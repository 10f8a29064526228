// Start and end of the process. Every end goes through endProcess, which orders it: the run's end
// handler first, so nothing converted is left behind, then the line that announces the end, then
// the exit.
#pragma once
#include <string_view>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // an error line, the version stop, the too-many-records stop
constexpr int kExitBreak = 255;  // keyboard break

// Brings the host up before anything else: standard descriptors that are closed are opened on the
// null device (so no file can take their number), then the command line and the console. On
// Windows the arguments come from the whole command text; argc and argv are unused. When the null
// device cannot be opened the process ends at once with kExitFailure, having opened no file.
void startPlatform(int argc, char** argv);

// What must happen before any end of the process, as atexit works: set by whoever holds work
// that is not out yet (converted rows). nullptr removes it. It runs at most once; it may itself
// end the process (a row that cannot be stored is reported as that row's failure).
using ProcessEndHandler = void (*)();
void atProcessEnd(ProcessEndHandler handler);

// The one end of the process: the handler, then the line (text and a line end; none when empty),
// then the console is finished and the process ends with the status. A keyboard break noted by
// the time the handler is done makes any end but a completed one (kExitSuccess) a break's end:
// "^C" and kExitBreak in place of the line and the status. At a break's own end the handler runs
// with the break settled, so its writes go through.
[[noreturn]] void endProcess(int status, std::string_view line = {});
// A break's end: endProcess with kExitBreak and "^C".
[[noreturn]] void endOnKeyboardBreak();

#ifdef REELOUT_TEST_HOOKS
// When set, endProcess calls it in place of ending the process; it must not return. Lets a fuzzer
// run one conversion after another in one process.
using ProcessEndHook = void (*)(int status);
extern ProcessEndHook
    processEndHook;  // NOLINT(bugprone-dynamic-static-initializers): declared only
// Back to the state of a process that has not started ending, for runs one after another.
void resetProcessEnd();
#endif
