// Ending the process. Every end goes through here so that nothing written is left behind.
#pragma once

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // an error line, the version stop, the too-many-records stop
constexpr int kExitBreak = 255;  // keyboard break

// Hands gathered file writes to the OS, flushes the console, resets a terminal's attributes and
// ends the process with the status.
[[noreturn]] void endProcess(int status);

// When set, endProcess calls it in place of ending the process; it must not return. Lets a fuzzer
// run one conversion after another in one process.
using ProcessEndHook = void (*)(int status);
extern ProcessEndHook processEndHook;
