// Start and end of the process. Every end goes through endProcess, which orders it: the run's end
// handler first, so nothing converted is left behind, then the line that announces the end, then
// the exit.
#pragma once
#include <string_view>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // an error line, the version stop, the too-many-records stop
constexpr int kExitBreak = 255;  // keyboard break; on a Unix host the end is SIGINT's own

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
// then the console's last flush and the exit with the status. The one channel of a keyboard
// break: a break pending when an end other than a completed one (kExitSuccess) begins, or noted
// while its handler runs, makes it the break's end, "^C" and kExitBreak in place of the line and
// the status; the break is settled before the handler, so the handler's writes go through. And
// for every end alike, a completed one included, a break noted by the time the last flush is
// done (a console that made the end wait) is still taken: "^C" follows what was written and the
// status is the break's. On a Unix host the break's end is a death by SIGINT (a shell sees 130
// and stops its loop); on Windows and in the page it is the status kExitBreak.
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
