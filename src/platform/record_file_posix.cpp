#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/eintr_posix.h"
#include "platform/errno_map.h"
#include "platform/file_host.h"
#include "platform/sys_calls.h"

namespace {

int fdOf(HostHandle handle) { return static_cast<int>(handle); }

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

int openRetried(const char* path, int flags) {
  return retried([&] { return sys.open(path, flags | O_CLOEXEC | O_NOCTTY, 0666); });
}

IoErrorCode statOpened(int fd, FileIdentity& identity, struct stat& info) {
  if (retried([&] { return sys.fstat(fd, &info); }) != 0)
    return ioCodeForErrno(errno, nullptr, false);
  identity = identityOf(info);
  return 0;
}

}  // namespace

IoErrorCode hostOpenExisting(const char* path, HostHandle& handle, FileIdentity& identity) {
  int fd = openRetried(path, O_RDWR);
  if (fd < 0) return ioCodeForErrno(errno, path, false);
  struct stat info;
  if (IoErrorCode code = statOpened(fd, identity, info)) {
    sys.close(fd);
    return code;
  }
  handle = fd;
  return 0;
}

IoErrorCode hostOpenForCreate(const char* path, HostHandle& handle, FileIdentity& identity,
                              bool& created, bool& isNonEmptyRegular) {
  // Exclusive first, so a file this call made is known to be its own and can be removed again.
  created = true;
  int fd = openRetried(path, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = openRetried(path, O_WRONLY);
    // A dangling symbolic link, or a file removed in between: created through the link, maybe.
    if (fd < 0 && errno == ENOENT) fd = openRetried(path, O_WRONLY | O_CREAT);
  }
  if (fd < 0) return ioCodeForErrno(errno, path, false);
  struct stat info;
  if (IoErrorCode code = statOpened(fd, identity, info)) {
    sys.close(fd);
    if (created) hostRemoveCreated(path);
    return code;
  }
  isNonEmptyRegular = S_ISREG(info.st_mode) && info.st_size != 0;
  handle = fd;
  return 0;
}

IoErrorCode hostOpenForReading(const char* path, HostHandle& handle, FileIdentity& identity) {
  int fd = openRetried(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return ioCodeForErrno(errno, path, false);
  struct stat info;
  if (IoErrorCode code = statOpened(fd, identity, info)) {
    sys.close(fd);
    return code;
  }
  handle = fd;
  return 0;
}

IoErrorCode hostTruncate(HostHandle handle) {
  if (retried([&] { return sys.ftruncate(fdOf(handle), 0); }) != 0)
    return ioCodeForErrno(errno, nullptr, false);
  return 0;
}

// Retried without taking a pending break first: the file must not outlive the failed creation.
void hostRemoveCreated(const char* path) {
  while (sys.unlink(path) != 0 && errno == EINTR) {
  }
}

IoErrorCode hostReadAt(HostHandle handle, std::uint8_t* buffer, std::size_t count,
                       std::uint64_t offset, std::size_t& got) {
  ssize_t n =
      retried([&] { return sys.pread(fdOf(handle), buffer, count, static_cast<off_t>(offset)); });
  // A positional read is a move and a read: ESPIPE counts as the move's.
  if (n < 0) return ioCodeForErrno(errno, nullptr, true);
  got = static_cast<std::size_t>(n);
  return 0;
}

IoErrorCode hostSeek(HostHandle handle, std::uint64_t offset) {
  if (retried([&] { return sys.lseek(fdOf(handle), static_cast<off_t>(offset), SEEK_SET); }) < 0)
    return ioCodeForErrno(errno, nullptr, true);
  return 0;
}

IoErrorCode hostWrite(HostHandle handle, const std::uint8_t* bytes, std::size_t count,
                      std::size_t& stored) {
  ssize_t n = retried([&] { return sys.write(fdOf(handle), bytes, count); });
  stored = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n < 0 ? ioCodeForErrno(errno, nullptr, false) : 0;
}

IoErrorCode hostSize(HostHandle handle, std::uint64_t& bytes) {
  struct stat info;
  if (retried([&] { return sys.fstat(fdOf(handle), &info); }) != 0)
    return ioCodeForErrno(errno, nullptr, false);
  bytes = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

IoErrorCode hostClose(HostHandle handle) {
  // Not retried on EINTR: Linux has released the descriptor either way, and nothing was lost.
  // (Some other Unix hosts keep it open; this host half is written for Linux.)
  if (sys.close(fdOf(handle)) != 0 && errno != EINTR) return ioCodeForErrno(errno, nullptr, false);
  return 0;
}

void hostCloseQuietly(HostHandle handle) { sys.close(fdOf(handle)); }
