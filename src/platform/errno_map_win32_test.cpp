/*
 * Runs a table of Windows error codes through ioCodeForWindowsError, covering both computed ranges
 * at their first and last codes, the codes mapped one by one, and the fallback.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/errno_map.h"

namespace {

TEST(IoCodeForWindowsError, MappingTable) {
  struct Case {
    DWORD error;
    IoErrorCode code;
  };
  // ERROR_SEEK is 25, six past ERROR_WRITE_PROTECT (19), so its row expects 150 + 6 = 156. The 0
  // row lies just below the first range and must reach the fallback 162, not come back as "no
  // failure".
  const Case kCases[] = {
      // The DOS codes themselves.
      {ERROR_INVALID_FUNCTION, 1},
      {ERROR_FILE_NOT_FOUND, 2},
      {ERROR_PATH_NOT_FOUND, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4},
      {ERROR_ACCESS_DENIED, 5},
      {ERROR_INVALID_HANDLE, 6},
      {ERROR_NOT_ENOUGH_MEMORY, 8},
      {ERROR_INVALID_ACCESS, 12},
      {ERROR_INVALID_DRIVE, 15},
      {ERROR_NO_MORE_FILES, 18},
      // The DOS device errors 0-12.
      {ERROR_WRITE_PROTECT, 150},
      {ERROR_NOT_READY, 152},
      {ERROR_CRC, 154},
      {ERROR_SEEK, 156},
      {ERROR_SECTOR_NOT_FOUND, 158},
      {ERROR_GEN_FAILURE, 162},
      // Another program holds the file or a range of it.
      {ERROR_SHARING_VIOLATION, 5},
      {ERROR_LOCK_VIOLATION, 5},
      {ERROR_HANDLE_DISK_FULL, 101},
      {ERROR_DISK_FULL, 101},
      {ERROR_FILE_TOO_LARGE, 101},
      // A path the host cannot take.
      {ERROR_BUFFER_OVERFLOW, 3},
      {ERROR_FILENAME_EXCED_RANGE, 3},
      {ERROR_INVALID_NAME, 3},
      {ERROR_BAD_PATHNAME, 3},
      // Anything else.
      {0, 162},
      {ERROR_SHARING_BUFFER_EXCEEDED, 162},
      {ERROR_HANDLE_EOF, 162},
      {ERROR_BROKEN_PIPE, 162},
      {ERROR_NO_DATA, 162},
      {ERROR_IO_DEVICE, 162},
      {ERROR_NETNAME_DELETED, 162},
  };
  for (const Case& c : kCases) {
    // Every row fails at the same line, so the trace tells which Windows code it was.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.code, ioCodeForWindowsError(c.error));
  }
}

}  // namespace
