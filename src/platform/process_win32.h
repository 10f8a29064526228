// The Windows end of the process. A program started from Explorer (double-clicked, or a file
// dropped on it) gets a console created for it alone, whose window closes with the process.
#pragma once
#include <windows.h>

// Whether standard output and input are a console that no other process is attached to.
bool onConsoleOfItsOwn();

// When standard output and input are a console that no other process is attached to, writes
// "Press any key to close this window." on a line of its own and returns once a key is pressed
// (or the console cannot be read). Anywhere else (cmd, PowerShell, a pipe, a file) it returns at
// once, having written and read nothing. A break or closing the window during the wait ends the
// process with the status.
void holdOwnConsole(int status);

// Ctrl-C, Ctrl-Break or the window's close button while the window is held: Windows calls it on a
// thread of its own (tests call it the same way). The run is over, so it ends the process as a
// key would, with the run's status.
BOOL WINAPI closeHeldWindow(DWORD event);

#ifdef REELOUT_TEST_HOOKS
// When set, closeHeldWindow calls it in place of ending the process; it must not return.
extern void (*heldWindowEnd)(int status);
#endif
