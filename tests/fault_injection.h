// Makes the n-th call of one system-call entry fail (or come up short) while the real file layer
// runs around it. On a Unix host the state lives in shared memory, so a forked child's calls are
// seen here; on Windows the program's code runs in the test's own process.
#pragma once

// The entries of the host's table (platform/sys_calls.h, platform/sys_calls_win32.h).
#ifdef _WIN32
enum class SysCall {
  createFile,
  readFile,
  writeFile,
  setFilePointer,
  getFileSize,
  setEndOfFile,
  getFileInformation,
  closeHandle,
  deleteFile,
  consoleWrite,
  writeConsole
};
#else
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
#endif

constexpr int kShort = 0;  // as error: transfer fewer bytes than asked instead of failing

class ScopedFault {
 public:
  // Call number n (1-based) of that entry fails with error (an errno, or on Windows an error
  // code for GetLastError), or is short when error is kShort. With sticky set, every call from
  // the n-th on fails.
  ScopedFault(SysCall call, int n, int error, bool sticky = false);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  bool fired() const;
  int calls() const;  // calls of the entry so far, in this process and its children
  // The file the failed call concerned, by the path it was opened under ("" for the console).
  const char* failedPath() const;
  // Whether the failed call opened a file for reading only, or used a handle so opened.
  bool failedForReading() const;
};

const char* sysCallName(SysCall call);
