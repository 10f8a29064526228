/*
 * Turns an errno value into an IoErrorCode by a fixed switch; only ENOENT looks further, asking
 * through sys.stat whether the parent directory is there.
 */
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/eintr_posix.h"
#include "platform/errno_map.h"
#include "platform/sys_calls.h"

namespace {

constexpr IoErrorCode kWriteShort = 101;

// True when the directory that would hold the path exists.
bool parentDirectoryExists(const char* path) {
  // One buffer shared by all calls, so two threads must not be in here at once.
  static char directory[PATH_MAX];
  std::size_t length = std::strlen(path);
  // No room for the terminator: the parent counts as missing, and ENOENT becomes 3.
  if (length >= sizeof directory) return false;
  std::memcpy(directory, path, length + 1);
  // "dir/missing/" names "missing" in "dir", not a file in "dir/missing".
  while (length > 1 && directory[length - 1] == '/') directory[--length] = '\0';
  char* slash = std::strrchr(directory, '/');
  // "name" is looked up in ".", "/name" keeps its slash and gives "/", and "a/b" is cut to "a".
  if (slash == nullptr) {
    directory[0] = '.';
    directory[1] = '\0';
  } else if (slash == directory) {
    directory[1] = '\0';
  } else {
    *slash = '\0';
  }
  struct stat info;
  // A stat given up for a pending break also reads as no directory.
  return retried([&] { return sys.stat(directory, &info); }) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

IoErrorCode ioCodeForErrno(int error, const char* path, bool duringMove) {
  switch (error) {
    case ENOENT:
      // With no path there is nothing to look up, so the answer is 3.
      return path != nullptr && parentDirectoryExists(path) ? 2 : 3;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kWriteShort;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM  // Linux's, for a drive with no medium in it
    case ENOMEDIUM:
#endif
      return 152;
    case ESPIPE:
      return duringMove ? 156 : 162;
    default:
      return 162;
  }
}
