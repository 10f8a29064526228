// Makes the n-th call of one system-call entry fail (or come up short) while the real file layer
// runs around it. The state lives in shared memory, so a forked child's calls are seen here.
#pragma once

enum class SysCall {
  open,
  pread,
  write,
  lseek,
  fstat,
  stat,
  ftruncate,
  close,
  unlink,
  consoleWrite,
  poll
};

constexpr int kShort = 0;  // as error: transfer fewer bytes than asked instead of failing

class ScopedFault {
 public:
  // Call number n (1-based) of that entry fails with errno = error, or is short when error is
  // kShort. With sticky set, every call from the n-th on fails.
  ScopedFault(SysCall call, int n, int error, bool sticky = false);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  bool fired() const;
  int calls() const;  // calls of the entry so far, in this process and its children
  // The file the failed call concerned, by the path it was opened under ("" for the console).
  const char* failedPath() const;
};

const char* sysCallName(SysCall call);
