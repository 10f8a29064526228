// The one process-wide slot through which every file operation hands its outcome to its caller,
// and the reporter that turns a code into the program's error line.
#pragma once
#include <cstdint>

// 0 for no failure; 1-99 OS errors in DOS numbering, 100-103 the file layer's own,
// 150-162 device errors (150 + the device error number).
using IoErrorCode = std::int16_t;

// 0 at start. A failed file operation stores its code, replacing any pending one.
extern IoErrorCode pendingIoError;

// Hands every gathered write to the OS first, so their failures are pending too; then returns the
// pending code (0 when nothing is pending) and empties the slot.
IoErrorCode takeIoError();

// The code's text, or nullptr when the code has none.
const char* ioErrorText(IoErrorCode code);

// Writes the text, "   Error " and the number, ends the line and ends the process with status 1.
[[noreturn]] void reportIoError(IoErrorCode code);

// The output side's check: a nonzero code gets "Error on output file - " and its report.
void checkOutputResult(IoErrorCode code);
