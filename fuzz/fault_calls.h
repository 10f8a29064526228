// One kind of system call fails while the real file layer runs: the n-th call of that entry of
// `sys` (and, when sticky, every one after it) fails with an errno or transfers half of what was
// asked. The fuzzer picks the kind, n and the errno from the input. A keyboard break may come at
// the k-th call of an entry as well, as a Ctrl-C would land there.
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

// Where the break lands in its call: just before it (the call still runs), just after it, or
// during a call it interrupts, which then fails with EINTR having done nothing (a close has
// released its descriptor all the same, as on Linux).
enum class BreakMoment { before, after, interrupted };

struct Break {
  FaultKind kind;
  int call;  // 1-based
  BreakMoment moment;
};

const char* faultKindName(FaultKind kind);
const char* breakMomentName(BreakMoment moment);
// Takes a byte count, so a short transfer applies to it.
bool isTransfer(FaultKind kind);

// Wraps the entries of `sys` as they stand (the console capture included); removeFault puts them
// back. Either may be null. atBreak runs where the program can first see the break: once its
// call is back, or the write that a move makes way for (at once for an interrupted call; at the
// latest in removeFault).
void installFault(const Fault* fault, const Break* keyboardBreak, void (*atBreak)());
void removeFault();

struct FaultReport {
  int calls = 0;  // of the chosen kind
  bool fired = false;
  // The first fired call opens read-only or is on a descriptor so opened: the one that judges an
  // older file at the output path, which the program does without when it fails.
  bool readOnly = false;
  // The path the first fired call of any other descriptor named or its descriptor was opened
  // under; "" for the console.
  bool firedOnFile = false;
  std::string file;
  bool breakNoted = false;
  // The first such call that fired once the break was noted, and its file.
  bool firedAfterBreak = false;
  std::string fileAfterBreak;
};
const FaultReport& faultReport();
