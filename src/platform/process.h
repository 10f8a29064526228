// Start and end of the process. Every end goes through endProcess so that nothing written is left
// behind.
#pragma once

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // an error line, the version stop, the too-many-records stop
constexpr int kExitBreak = 255;  // keyboard break

// Brings the host up before anything else: standard descriptors that are closed are opened on the
// null device (so no file can take their number), then the command line, the console and the file
// layer. On Windows the arguments come from the whole command text; argc and argv are unused.
void startPlatform(int argc, char** argv);

// Hands every gathered write to the OS (a held row that fails there is reported by its file's
// handler instead of what was about to end the process), flushes the console, resets a terminal's
// attributes and ends the process with the status.
[[noreturn]] void endProcess(int status);

#ifdef REELOUT_TEST_HOOKS
// When set, endProcess calls it in place of ending the process; it must not return. Lets a fuzzer
// run one conversion after another in one process.
using ProcessEndHook = void (*)(int status);
extern ProcessEndHook processEndHook;
#endif
