#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/record_file.h"
#include "platform/sys_calls.h"

namespace {

constexpr IoErrorCode kReadShort = 100;
constexpr IoErrorCode kWriteShort = 101;
constexpr IoErrorCode kNotAssigned = 102;
constexpr IoErrorCode kNotOpen = 103;

// Open files, so a take and a process end can hand over their gathered writes.
constexpr int kMaxOpen = 8;
RecordFile* openFiles[kMaxOpen] = {};

void fail(IoErrorCode code) { pendingIoError = code; }
void failWithErrno(const char* path, bool duringMove) {
  fail(ioCodeForErrno(errno, path, duringMove));
}

bool registerOpen(RecordFile& file) {
  for (RecordFile*& slot : openFiles) {
    if (slot == nullptr) {
      slot = &file;
      return true;
    }
  }
  return false;
}

void unregister(RecordFile& file) {
  for (RecordFile*& slot : openFiles) {
    if (slot == &file) slot = nullptr;
  }
}

// True when the directory that would hold the path exists.
bool parentDirectoryExists(const char* path) {
  static char directory[PATH_MAX];
  std::size_t length = std::strlen(path);
  if (length >= sizeof directory) return false;
  std::memcpy(directory, path, length + 1);
  while (length > 1 && directory[length - 1] == '/') directory[--length] = '\0';
  char* slash = std::strrchr(directory, '/');
  if (slash == nullptr) {
    directory[0] = '.';
    directory[1] = '\0';
  } else if (slash == directory) {
    directory[1] = '\0';
  } else {
    *slash = '\0';
  }
  struct stat info;
  return sys.stat(directory, &info) == 0 && S_ISDIR(info.st_mode);
}

// EINTR is retried, but a keyboard break behind it is taken first: a call that blocks (the open
// of a pipe nobody reads) must not make Ctrl-C useless.
bool interrupted() {
  if (errno != EINTR) return false;
  honourKeyboardBreak();
  return true;
}

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = sys.open(path, flags, mode);
  } while (fd < 0 && interrupted());
  return fd;
}

// Writes all bytes at the file's OS offset, seeking there first after a move. On failure the
// position follows the OS offset, as if each unstored byte had failed on its own.
void writeOut(RecordFile& file, const unsigned char* bytes, std::size_t count,
              std::uint64_t start) {
  if (!file.osOffsetKnown) {
    if (sys.lseek(file.fd, static_cast<off_t>(start), SEEK_SET) < 0) {
      failWithErrno(nullptr, true);
      file.position = start;
      return;
    }
    file.osOffsetKnown = true;
  }
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = sys.write(file.fd, bytes + done, count - done);
    if (n < 0 && interrupted()) continue;
    if (n <= 0) {
      if (n < 0) {
        failWithErrno(nullptr, false);
      } else {
        fail(kWriteShort);
      }
      file.position = start + done;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void handOver(RecordFile& file) {
  if (file.gathered == 0) return;
  std::size_t count = file.gathered;
  file.gathered = 0;
  writeOut(file, file.gatherBuffer, count, file.gatherStart);
}

// Reads count bytes at offset; returns how many arrived before end of file, or -1 on failure.
ssize_t readAt(RecordFile& file, unsigned char* buffer, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = sys.pread(file.fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && interrupted()) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

void failAndClose(int fd) {
  failWithErrno(nullptr, false);
  sys.close(fd);
}

// Opens the bound path and notes what file it is; -1 with the failure pending.
int openIdentified(RecordFile& file, int flags, struct stat& info) {
  if (file.path == nullptr) {
    fail(kNotAssigned);
    return -1;
  }
  if (file.fd >= 0) closeFile(file);
  int fd = openRetrying(file.path, flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    failWithErrno(file.path, false);
    return -1;
  }
  if (sys.fstat(fd, &info) != 0) {
    failAndClose(fd);
    return -1;
  }
  return fd;
}

// Makes an open descriptor the file's, at position 0.
void adopt(RecordFile& file, int fd, std::uint16_t recordSize, const struct stat& info) {
  if (!registerOpen(file)) {
    sys.close(fd);
    return fail(4);
  }
  file.fd = fd;
  file.device = info.st_dev;
  file.inode = info.st_ino;
  file.recordSize = recordSize;
  file.position = 0;
  file.osOffsetKnown = true;
  file.gathered = 0;
  file.aheadLength = 0;
}

}  // namespace

IoErrorCode ioCodeForErrno(int error, const char* path, bool duringMove) {
  switch (error) {
    case ENOENT:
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
    case ENOMEDIUM:
      return 152;
    case ESPIPE:
      return duringMove ? 156 : 162;
    default:
      return 162;
  }
}

void startRecordFiles() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void bindPath(RecordFile& file, const char* path) { file.path = path; }

void openExisting(RecordFile& file, std::uint16_t recordSize) {
  struct stat info;
  int fd = openIdentified(file, O_RDWR, info);
  if (fd >= 0) adopt(file, fd, recordSize, info);
}

void createFile(RecordFile& file, std::uint16_t recordSize) {
  // Opened without O_TRUNC: the file is cut only once it is known not to be one held open here.
  struct stat info;
  int fd = openIdentified(file, O_WRONLY | O_CREAT, info);
  if (fd < 0) return;
  for (RecordFile* other : openFiles) {
    if (other != nullptr && other->device == info.st_dev && other->inode == info.st_ino) {
      sys.close(fd);
      return fail(5);
    }
  }
  if (S_ISREG(info.st_mode) && info.st_size != 0) {
    int result;
    do {
      result = sys.ftruncate(fd, 0);
    } while (result != 0 && interrupted());
    if (result != 0) return failAndClose(fd);
  }
  adopt(file, fd, recordSize, info);
}

void moveToRecord(RecordFile& file, std::uint64_t record) {
  if (file.fd < 0) return fail(kNotOpen);
  handOver(file);
  file.position = record * file.recordSize;
  file.osOffsetKnown = false;
}

void readRecords(RecordFile& file, void* buffer, std::size_t count) {
  if (file.fd < 0) return fail(kNotOpen);
  handOver(file);
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t length = count * file.recordSize;
  std::uint64_t start = file.position;
  if (start >= file.aheadStart && start + length <= file.aheadStart + file.aheadLength) {
    std::memcpy(out, file.aheadBuffer + (start - file.aheadStart), length);
    file.position += length;
    return;
  }
  ssize_t got = -1;
  std::size_t block = kReadAheadSize - kReadAheadSize % file.recordSize;
  if (length < block) {
    got = readAt(file, file.aheadBuffer, block, start);
    file.aheadStart = start;
    file.aheadLength = got < 0 ? 0 : static_cast<std::size_t>(got);
    std::memcpy(out, file.aheadBuffer, std::min(file.aheadLength, length));
  }
  // A block that failed may have failed past this record: only the record itself decides.
  if (got < 0) got = readAt(file, out, length, start);
  // A positional read is a move and a read: ESPIPE counts as the move's.
  if (got < 0) return failWithErrno(nullptr, true);
  auto received = static_cast<std::size_t>(got);
  if (received < length) {
    file.position += received - received % file.recordSize;
    return fail(kReadShort);
  }
  file.position += length;
}

void writeRecords(RecordFile& file, const void* buffer, std::size_t count) {
  if (file.fd < 0) return fail(kNotOpen);
  file.aheadLength = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t length = count * file.recordSize;
  if (file.gathered + length > kGatherSize) handOver(file);
  if (length >= kGatherSize) {
    std::uint64_t start = file.position;
    file.position += length;
    writeOut(file, bytes, length, start);
    return;
  }
  if (file.gathered == 0) file.gatherStart = file.position;
  std::memcpy(file.gatherBuffer + file.gathered, bytes, length);
  file.gathered += length;
  file.position += length;
}

std::uint64_t sizeInRecords(RecordFile& file) {
  if (file.fd < 0) {
    fail(kNotOpen);
    return 0;
  }
  handOver(file);
  struct stat info;
  if (sys.fstat(file.fd, &info) != 0) {
    failWithErrno(nullptr, false);
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size) / file.recordSize;
}

void closeFile(RecordFile& file) {
  if (file.fd < 0) return fail(kNotOpen);
  handOver(file);
  unregister(file);
  int fd = file.fd;
  file.fd = -1;
  file.aheadLength = 0;
  // Not retried on EINTR: Linux has released the descriptor either way.
  if (sys.close(fd) != 0 && errno != EINTR) failWithErrno(nullptr, false);
}

void handOverGatheredWrites() {
  for (RecordFile* file : openFiles) {
    if (file != nullptr) handOver(*file);
  }
}

void closeAllFiles() {
  for (RecordFile*& slot : openFiles) {
    if (slot == nullptr) continue;
    sys.close(slot->fd);
    slot->fd = -1;
    slot->gathered = 0;
    slot->aheadLength = 0;
    slot = nullptr;
  }
}
