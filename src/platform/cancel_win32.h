// A keyboard break cancels the call the main thread waits in (CancelSynchronousIo), which then
// fails with ERROR_OPERATION_ABORTED. Every call through the system-call table treats that as
// POSIX calls treat EINTR (eintr_posix.h): with a break pending the call gives up, an ordinary
// failure whose end becomes the break's (process.h); without one the call is made again, so a
// cancel that came late loses nothing.
#pragma once
#include <windows.h>

#include "platform/keyboard_break.h"

// Tells the break handler that its cancel arrived, so it stops cancelling.
void noteCallCancelled();

// After a failed call: true when it was cancelled with no break pending (the caller makes the
// call again); false for a real failure or a break, whose code stays in GetLastError.
inline bool cancelled() {
  DWORD error = GetLastError();
  if (error != ERROR_OPERATION_ABORTED) return false;
  noteCallCancelled();
  return !keyboardBreakPending();
}
