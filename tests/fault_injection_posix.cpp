/*
 * Swaps the system-call table sys for wrappers that forward to the real calls until the armed one
 * is due. The ScopedFault constructor clears and arms the one FaultState, then installs the
 * wrappers; the destructor puts the real table back. A wrapper first asks decide, which counts
 * calls of the armed entry and notes what the failing one concerned. Successful opens are logged
 * whichever entry is armed, so failedPath and failedForReading can trace a descriptor to its file.
 * As the state is shared, a second ScopedFault would wipe the first, so keep one alive at a time.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys_calls.h"
#include "tests/fault_injection.h"

namespace {

// Holds plain values and fixed arrays only, since a heap pointer stored by a forked child would
// mean nothing in the parent.
struct FaultState {
  SysCall call;
  int target;
  int error;
  bool sticky;
  int calls;
  bool fired;
  int failedFd;           // -1 for a call that names a path
  char failedPath[1024];  // the path of a failed open or stat
  int failedOpenFlags;    // the flags of a failed open
  int openedFds[8];       // what each successful open returned, in order
  char openedPaths[8][1024];
  int openedFlags[8];
  int opened;
};

// Maps the zero-filled pages once, on first use. That first call must come before a fork for
// parent and child to share them; the constructor makes it.
FaultState* state() {
  static FaultState* shared = [] {
    void* memory = mmap(nullptr, sizeof(FaultState), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    return static_cast<FaultState*>(memory);
  }();
  return shared;
}

// 1: fail, 2: short, 0: pass.
int decide(SysCall call, int fd, const char* path = nullptr) {
  FaultState* s = state();
  if (s->call != call) return 0;
  int n = ++s->calls;
  // With target 3, calls 1 and 2 pass and call 3 fails; sticky makes 4, 5 and later fail too, each
  // overwriting the details of the one before.
  if (n == s->target || (s->sticky && n > s->target)) {
    s->fired = true;
    s->failedFd = fd;
    std::snprintf(s->failedPath, sizeof s->failedPath, "%s", path ? path : "");
    return s->error == kShort ? 2 : 1;
  }
  return 0;
}

int fakeOpen(const char* path, int flags, mode_t mode) {
  if (decide(SysCall::open, -1, path)) {
    state()->failedOpenFlags = flags;
    return errno = state()->error, -1;
  }
  int fd = kRealSysCalls.open(path, flags, mode);
  FaultState* s = state();
  // Closing a file frees no slot, so opens after the eighth logged one go unrecorded.
  if (fd >= 0 && s->opened < 8) {
    s->openedFds[s->opened] = fd;
    s->openedFlags[s->opened] = flags;
    std::snprintf(s->openedPaths[s->opened++], sizeof s->openedPaths[0], "%s", path);
  }
  return fd;
}
ssize_t fakePread(int fd, void* buffer, size_t count, off_t offset) {
  switch (decide(SysCall::pread, fd)) {
    case 1:
      return errno = state()->error, -1;
    case 2:
      // A count of 9 reads 4 bytes; a count of 1 reads none, which looks like end of file to the
      // caller.
      return kRealSysCalls.pread(fd, buffer, count > 1 ? count / 2 : 0, offset);
  }
  return kRealSysCalls.pread(fd, buffer, count, offset);
}
ssize_t shortOrFailWrite(SysCall call, ssize_t (*real)(int, const void*, size_t), int fd,
                         const void* buffer, size_t count) {
  switch (decide(call, fd)) {
    case 1:
      return errno = state()->error, -1;
    case 2:
      // For a single byte the real call is skipped and 0 is returned.
      return count > 1 ? real(fd, buffer, count / 2) : 0;
  }
  return real(fd, buffer, count);
}
ssize_t fakeWrite(int fd, const void* buffer, size_t count) {
  return shortOrFailWrite(SysCall::write, kRealSysCalls.write, fd, buffer, count);
}
ssize_t fakeConsoleWrite(int fd, const void* buffer, size_t count) {
  return shortOrFailWrite(SysCall::consoleWrite, kRealSysCalls.consoleWrite, fd, buffer, count);
}
off_t fakeLseek(int fd, off_t offset, int whence) {
  if (decide(SysCall::lseek, fd)) return errno = state()->error, -1;
  return kRealSysCalls.lseek(fd, offset, whence);
}
int fakeFstat(int fd, struct stat* info) {
  if (decide(SysCall::fstat, fd)) return errno = state()->error, -1;
  return kRealSysCalls.fstat(fd, info);
}
int fakeStat(const char* path, struct stat* info) {
  if (decide(SysCall::stat, -1, path)) return errno = state()->error, -1;
  return kRealSysCalls.stat(path, info);
}
int fakeFtruncate(int fd, off_t length) {
  if (decide(SysCall::ftruncate, fd)) return errno = state()->error, -1;
  return kRealSysCalls.ftruncate(fd, length);
}
int fakeClose(int fd) {
  // The descriptor is released even when close reports a failure, as on Linux.
  if (decide(SysCall::close, fd)) {
    kRealSysCalls.close(fd);
    return errno = state()->error, -1;
  }
  return kRealSysCalls.close(fd);
}

int fakeUnlink(const char* path) {
  if (decide(SysCall::unlink, -1, path)) return errno = state()->error, -1;
  return kRealSysCalls.unlink(path);
}
int fakePoll(struct pollfd* fds, nfds_t count, int timeout) {
  if (decide(SysCall::poll, -1)) return errno = state()->error, -1;
  return kRealSysCalls.poll(fds, count, timeout);
}

const SysCalls kFakeSysCalls = {fakeOpen,   fakePread,        fakeWrite,     fakeLseek,
                                fakeFstat,  fakeStat,         fakeFtruncate, fakeClose,
                                fakeUnlink, fakeConsoleWrite, fakePoll};

}  // namespace

ScopedFault::ScopedFault(SysCall call, int n, int error, bool sticky) {
  FaultState* s = state();
  std::memset(s, 0, sizeof *s);
  s->call = call;
  s->target = n;
  s->error = error;
  s->sticky = sticky;
  s->failedFd = -1;
  // Installed last, so that no wrapper runs on half-filled state.
  sys = kFakeSysCalls;
}

ScopedFault::~ScopedFault() {
  sys = kRealSysCalls;
  state()->target = 0;
}

bool ScopedFault::fired() const { return state()->fired; }

const char* ScopedFault::failedPath() const {
  FaultState* s = state();
  if (s->failedFd < 0) return s->failedPath;
  // The last open that returned this descriptor named its file.
  for (int i = s->opened - 1; i >= 0; --i) {
    if (s->openedFds[i] == s->failedFd) return s->openedPaths[i];
  }
  return "";
}
int ScopedFault::calls() const { return state()->calls; }

bool ScopedFault::failedForReading() const {
  FaultState* s = state();
  int flags = s->failedOpenFlags;
  if (s->failedFd >= 0) {
    // Marks "not found" with -1, because O_RDONLY is 0 on common Unix systems and could not be
    // told from a missing entry.
    flags = -1;
    for (int i = s->opened - 1; i >= 0 && flags < 0; --i) {
      if (s->openedFds[i] == s->failedFd) flags = s->openedFlags[i];
    }
  }
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

const char* sysCallName(SysCall call) {
  // Indexed by the enum's value, so the names must stay in the order of the Unix SysCall list.
  constexpr const char* kNames[] = {"open",      "pread", "write",  "lseek",        "fstat", "stat",
                                    "ftruncate", "close", "unlink", "consoleWrite", "poll"};
  return kNames[static_cast<int>(call)];
}
