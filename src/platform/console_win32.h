// The Windows console's break handler, which Windows calls on a thread of its own for Ctrl-C and
// Ctrl-Break; tests call it the same way.
#pragma once
#include <windows.h>

BOOL WINAPI hostBreakHandler(DWORD event);
