// The one process-wide slot through which every file operation hands its outcome to its caller.
#pragma once
#include <cstdint>

// 0 for no failure; 1-99 OS errors in DOS numbering, 100-103 the file layer's own,
// 150-162 device errors (150 + the device error number).
using IoErrorCode = std::int16_t;

// 0 at start. A failed file operation stores its code, replacing any pending one.
extern IoErrorCode pendingIoError;

// Returns the pending code (0 when nothing is pending) and empties the slot.
IoErrorCode takeIoError();
