// Host failures (errno) as IoErrorCodes.
#pragma once
#include "platform/pending_io_error.h"

// The path is the one the failed call named, if any: ENOENT gives 2 when its directory exists, 3
// when not. duringMove: the call moved the file position (ESPIPE there is a seek error).
IoErrorCode ioCodeForErrno(int error, const char* path, bool duringMove);
