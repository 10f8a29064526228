/*
 * Turns a Windows error number into the code the file layer reports: two ranges map by arithmetic,
 * a few later errors by name, and the rest, 0 included, share 162.
 */
#include <windows.h>

#include "platform/errno_map.h"

IoErrorCode ioCodeForWindowsError(std::uint32_t error) {
  if (error >= 1 && error <= 18) return static_cast<IoErrorCode>(error);
  // ERROR_WRITE_PROTECT (19) gives 150, ERROR_GEN_FAILURE (31) gives 162.
  if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE)
    return static_cast<IoErrorCode>(150 + (error - ERROR_WRITE_PROTECT));
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return 5;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return 101;
    case ERROR_BUFFER_OVERFLOW:  // "The file name is too long."
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return 3;
    default:
      return 162;
  }
}
