/*
 * Makes one chosen system call fail or come up short while the others go through to the real
 * implementation. Constructing a ScopedFault fills a single shared record and then points sys at a
 * table of fakes; the fakes ask decide for a verdict before they do the real work through
 * kRealSysCalls. Because there is just one record, a second ScopedFault overwrites the first, so
 * only one fault can be armed at a time.
 */
#include "tests/fault_injection.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/sys_calls.h"

namespace {

struct FaultState {
  SysCall call;
  int target;
  int error;
  bool sticky;
  int calls;
  bool fired;
};

// The mapping is made on the first call and then reused. That call has to come before a fork, as a
// child shares the counts only through a mapping it inherits.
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
int decide(SysCall call) {
  FaultState* s = state();
  if (s->call != call) return 0;
  // Counts start at 1. With target 2, calls 1 and 3 pass and call 2 fires; with sticky set, call 3
  // fires as well.
  int n = ++s->calls;
  if (n == s->target || (s->sticky && n > s->target)) {
    s->fired = true;
    return s->error == kShort ? 2 : 1;
  }
  return 0;
}

int fakeOpen(const char* path, int flags, mode_t mode) {
  if (decide(SysCall::open)) return errno = state()->error, -1;
  return kRealSysCalls.open(path, flags, mode);
}
ssize_t fakePread(int fd, void* buffer, size_t count, off_t offset) {
  switch (decide(SysCall::pread)) {
    case 1: return errno = state()->error, -1;
    case 2: return kRealSysCalls.pread(fd, buffer, count > 1 ? count / 2 : 0, offset);
  }
  return kRealSysCalls.pread(fd, buffer, count, offset);
}
ssize_t shortOrFailWrite(SysCall call, ssize_t (*real)(int, const void*, size_t), int fd,
                         const void* buffer, size_t count) {
  switch (decide(call)) {
    case 1: return errno = state()->error, -1;
    // A 10-byte write passes on 5 bytes. A 1-byte write cannot be halved, so it reports 0 without
    // reaching the real call.
    case 2: return count > 1 ? real(fd, buffer, count / 2) : 0;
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
  if (decide(SysCall::lseek)) return errno = state()->error, -1;
  return kRealSysCalls.lseek(fd, offset, whence);
}
int fakeFstat(int fd, struct stat* info) {
  if (decide(SysCall::fstat)) return errno = state()->error, -1;
  return kRealSysCalls.fstat(fd, info);
}
int fakeStat(const char* path, struct stat* info) {
  if (decide(SysCall::stat)) return errno = state()->error, -1;
  return kRealSysCalls.stat(path, info);
}
int fakeFtruncate(int fd, off_t length) {
  if (decide(SysCall::ftruncate)) return errno = state()->error, -1;
  return kRealSysCalls.ftruncate(fd, length);
}
int fakeClose(int fd) {
  // The descriptor is released even when close reports a failure, as on Linux.
  if (decide(SysCall::close)) {
    // The real close runs before errno is set, so its own result cannot replace the injected
    // error.
    kRealSysCalls.close(fd);
    return errno = state()->error, -1;
  }
  return kRealSysCalls.close(fd);
}

const SysCalls kFakeSysCalls = {fakeOpen,  fakePread, fakeWrite,     fakeLseek,       fakeFstat,
                                fakeStat,  fakeFtruncate, fakeClose, fakeConsoleWrite};

}  // namespace

// The record is complete before the fakes are installed, so the first intercepted call already
// finds its target.
ScopedFault::ScopedFault(SysCall call, int n, int error, bool sticky) {
  *state() = FaultState{call, n, error, sticky, 0, false};
  sys = kFakeSysCalls;
}

ScopedFault::~ScopedFault() {
  sys = kRealSysCalls;
  state()->target = 0;
}

bool ScopedFault::fired() const { return state()->fired; }
int ScopedFault::calls() const { return state()->calls; }

const char* sysCallName(SysCall call) {
  constexpr const char* kNames[] = {"open", "pread",     "write", "lseek",       "fstat",
                                    "stat", "ftruncate", "close", "consoleWrite"};
  return kNames[static_cast<int>(call)];
}
