// The calls of the POSIX file layer, the console's writes and waits, and the opening of the null
// device for a closed standard descriptor go through this table, so a test can make the n-th
// call fail with a chosen errno while the real mapping and buffering code runs. Probes that
// cannot fail in a way a user sees (fcntl, isatty) and the signal set-up call the system
// directly.
#pragma once
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
  int (*unlink)(const char* path);
  ssize_t (*consoleWrite)(int fd, const void* buffer, size_t count);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout);
};

extern const SysCalls kRealSysCalls;
#ifdef REELOUT_TEST_HOOKS
extern SysCalls sys;  // tests replace entries
#else
extern const SysCalls& sys;
#endif
