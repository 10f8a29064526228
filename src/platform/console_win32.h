// The Windows console's break handler, which Windows calls on a thread of its own for Ctrl-C and
// Ctrl-Break (tests call it the same way), and the one loop that writes to a real console.
#pragma once
#include <windows.h>

BOOL WINAPI hostBreakHandler(DWORD event);

// Writes UTF-16 units to a real console, all of them, taking up a write a cancel cut short.
// kFailed when it cannot be written (a call that fails, or one that says it wrote nothing);
// kCancelled when a cancel came before any unit was written, and the caller tries again.
enum class WideWrite { kWritten, kFailed, kCancelled };
WideWrite writeWide(HANDLE console, const wchar_t* text, DWORD units);
