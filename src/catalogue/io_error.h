// The reporter that turns an IoErrorCode into the program's error line.
#pragma once
#include "platform/pending_io_error.h"

// The code's text, or nullptr when the code has none.
const char* ioErrorText(IoErrorCode code);

// Writes the text, "   Error " and the number, ends the line and ends the process with status 1.
[[noreturn]] void reportIoError(IoErrorCode code);
