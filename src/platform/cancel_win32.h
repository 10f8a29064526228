// A keyboard break cancels the call the main thread waits in (CancelSynchronousIo), which then
// fails with ERROR_OPERATION_ABORTED. Every call through the system-call table treats that as
// POSIX calls treat EINTR (eintr_posix.h): the pending break is taken, and without one the call is
// made again, so a cancel that came late loses nothing.
#pragma once
#include <windows.h>

#include "platform/process.h"

// Tells the break handler that its cancel arrived, so it stops cancelling.
void noteCallCancelled();

// After a failed call: true when it was cancelled (a pending break has been taken by then, so the
// caller makes the call again); false for a real failure, whose code stays in GetLastError.
inline bool cancelled() {
  DWORD error = GetLastError();
  if (error != ERROR_OPERATION_ABORTED) return false;
  noteCallCancelled();
  takeKeyboardBreak();
  return true;
}
