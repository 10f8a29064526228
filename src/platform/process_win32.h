// The Windows end of the process. A program started from Explorer (double-clicked, or a file
// dropped on it) gets a console created for it alone, whose window closes with the process.
#pragma once

// When standard output and input are a console that no other process is attached to, writes
// "Press any key to close this window." on a line of its own and returns once a key is pressed
// (or the console cannot be read). Anywhere else (cmd, PowerShell, a pipe, a file) it returns at
// once, having written and read nothing. A break or closing the window during the wait ends the
// process with the status.
void holdOwnConsole(int status);
