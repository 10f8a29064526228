// The reporter that turns an IoErrorCode into the program's error line.
#pragma once
#include <string_view>

#include "platform/pending_io_error.h"

// The code's text, or nullptr when the code has none.
const char* ioErrorText(IoErrorCode code);

// The side's prefix ("Error on input file - " or "Error on output file - "), the text, "   Error "
// and the number make the line that endProcess announces; the process ends with status 1.
[[noreturn]] void reportIoError(std::string_view prefix, IoErrorCode code);
