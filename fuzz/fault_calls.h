// One kind of system call fails while the real file layer runs: the n-th call of that entry of
// `sys` (and, when sticky, every one after it) fails with an errno or transfers half of what was
// asked. The fuzzer picks the kind, n and the errno from the input.
#pragma once
#include <string>

// Every entry of SysCalls, in its order. A new entry of the table must be listed here: the build
// stops until it is.
// clang-format off
#define REELOUT_SYS_ENTRIES(X) \
  X(open) X(pread) X(write) X(lseek) X(fstat) X(stat) X(ftruncate) X(close) X(unlink) \
  X(consoleWrite) X(poll)
// clang-format on

enum class FaultKind {
#define REELOUT_KIND(name) name,
  REELOUT_SYS_ENTRIES(REELOUT_KIND)
#undef REELOUT_KIND
      count
};

constexpr int kShortTransfer = 0;  // as the error: fewer bytes than asked instead of a failure

struct Fault {
  FaultKind kind;
  int call;   // 1-based
  int error;  // an errno, or kShortTransfer
  bool sticky;
};

const char* faultKindName(FaultKind kind);
// Takes a byte count, so a short transfer applies to it.
bool isTransfer(FaultKind kind);

// Wraps the entries of `sys` as they stand (the console capture included); removeFault puts them
// back.
void installFault(const Fault& fault);
void removeFault();

struct FaultReport {
  int calls = 0;  // of the chosen kind
  bool fired = false;
  // The path the first fired call named or its descriptor was opened under; "" for the console.
  std::string file;
  // Of the fired call's descriptor: opened read-only, so a failed close of it loses nothing.
  bool readOnly = false;
};
const FaultReport& faultReport();
