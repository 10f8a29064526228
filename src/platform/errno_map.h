// Host failures as IoErrorCodes: one map for each host.
#pragma once
#include <cstdint>

#include "platform/pending_io_error.h"

#ifdef _WIN32
// Windows error codes (GetLastError): 1-18 are the DOS codes themselves, 19-31 the DOS device
// errors 0-12 (150-162); a sharing or lock violation is 5; a full disk or a file too large 101; a
// name too long or malformed 3, as a Unix host gives for a name too long; anything else 162.
IoErrorCode ioCodeForWindowsError(std::uint32_t error);
#else
// errno. The path is the one the failed call named, if any: ENOENT gives 2 when its directory
// exists, 3 when not. duringMove: the call moved the file position (ESPIPE there is a seek error).
IoErrorCode ioCodeForErrno(int error, const char* path, bool duringMove);
#endif
