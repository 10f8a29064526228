/*
 * Puts a wrapper around each listed entry of `sys` that counts calls and, at a chosen one, makes
 * it fail, halves its transfer or lands a keyboard break. installFault keeps the former table in
 * `passed` and resets the counters; Faulty::call then handles the break, and Faulty::faulty asks
 * decide about the fault before going on to `passed`. The state is file-level, so one fault and
 * one break are in force at a time. Each install needs its removeFault: a second install would
 * save the wrappers in `passed`, and they would call themselves without end.
 */
#include "fuzz/fault_calls.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <map>
#include <tuple>
#include <type_traits>

#include "platform/keyboard_break.h"
#include "platform/sys_calls.h"

namespace {

// No entry has this kind: what is not chosen never fires.
constexpr FaultKind kNone = FaultKind::count;

Fault fault{};
Break keyboardBreak{};
void (*atBreak)() = nullptr;
int breakCalls = 0;
FaultReport report;
struct Opened {
  std::string path;
  bool readOnly;
};
std::map<int, Opened> openedUnder;  // descriptor -> how it was opened, for the report
SysCalls passed{};                  // what a call that does not fail goes to

// A sticky EINTR or EAGAIN is retried by the program, so it ends after a burst, as a real one does.
constexpr int kTransientBurst = 64;

enum class Verdict { pass, fail, shortTransfer };

// An open's path, or the path a descriptor was opened under.
std::string fileOf(FaultKind kind, int fd, const char* path, bool openReadOnly, bool& readOnly) {
  readOnly = openReadOnly;
  if (path != nullptr) return path;
  auto known = openedUnder.find(fd);
  if (kind == FaultKind::consoleWrite || known == openedUnder.end()) return "";
  readOnly = known->second.readOnly;
  return known->second.path;
}

Verdict decide(FaultKind kind, int fd, const char* path, bool openReadOnly) {
  if (kind != fault.kind) return Verdict::pass;
  int n = ++report.calls;
  // A sticky EINTR from call 3 hits calls 3 to 66, 64 in all, and then lets the retries through; a
  // sticky EIO hits every call from 3 on.
  bool transient = fault.error == EINTR || fault.error == EAGAIN;
  bool hit = n == fault.call ||
             (fault.sticky && n > fault.call && (!transient || n < fault.call + kTransientBurst));
  if (!hit) return Verdict::pass;
  bool readOnly = false;
  std::string file = fileOf(kind, fd, path, openReadOnly, readOnly);
  // A sticky fault can hit a read-only descriptor first and another later: readOnly tells of the
  // very first hit, file of the first hit that is not read-only.
  if (!report.fired) {
    report.fired = true;
    report.readOnly = readOnly;
  }
  if (!readOnly && !report.firedOnFile) {
    report.firedOnFile = true;
    report.file = file;
  }
  if (!readOnly && report.breakNoted && !report.firedAfterBreak) {
    report.firedAfterBreak = true;
    report.fileAfterBreak = file;
  }
  return fault.error == kShortTransfer ? Verdict::shortTransfer : Verdict::fail;
}

// The count goes up only for calls of the break's kind, and equality lets the break land once, so
// each wrapped call must ask exactly once.
bool isBreakCall(FaultKind kind) {
  return kind == keyboardBreak.kind && ++breakCalls == keyboardBreak.call;
}

void noteBreak() {
  noteKeyboardBreak();
  report.breakNoted = true;
}

// A break in a move is seen once the write it makes way for is back: no check comes between.
int movedFor = -1;
bool seen = false;

// Where the program can first see the break. The harness looks at the files meanwhile: errno
// stays the call's.
void breakSeen() {
  int saved = errno;
  seen = true;
  movedFor = -1;
  if (atBreak != nullptr) atBreak();
  errno = saved;
}

template <auto A, auto B>
constexpr bool kSameEntry = false;
template <auto A>
constexpr bool kSameEntry<A, A> = true;

template <typename... Args>
constexpr bool takesByteCount() {
  if constexpr (sizeof...(Args) >= 3) {
    return std::is_same_v<std::tuple_element_t<2, std::tuple<Args...>>, size_t>;
  }
  return false;
}

template <FaultKind Kind, auto Entry>
struct Faulty;

template <FaultKind Kind, typename R, typename... Args, R (*SysCalls::*Entry)(Args...)>
struct Faulty<Kind, Entry> {
  static constexpr bool kTransfer = takesByteCount<Args...>();

  static R call(Args... args) {
    if (!isBreakCall(Kind)) {
      R result = faulty(args...);
      if constexpr (kSameEntry<Entry, &SysCalls::write>) {
        if (movedFor >= 0 && std::get<0>(std::forward_as_tuple(args...)) == movedFor) breakSeen();
      }
      return result;
    }
    switch (keyboardBreak.moment) {
      // The break is noted ahead of the call, so a fault that hits this same call is reported as
      // fired after the break.
      case BreakMoment::before: {
        noteBreak();
        R result = faulty(args...);
        seenOnceBack(args...);
        return result;
      }
      case BreakMoment::after: {
        R result = faulty(args...);
        noteBreak();
        seenOnceBack(args...);
        return result;
      }
      // faulty is skipped, so this call does not count towards the fault's: with both set to write
      // call 3, the third write is interrupted and the fault hits the fourth.
      case BreakMoment::interrupted:
        // Linux releases the descriptor even when close is interrupted.
        if constexpr (kSameEntry<Entry, &SysCalls::close>) (passed.*Entry)(args...);
        noteBreak();
        breakSeen();
        errno = EINTR;
        return static_cast<R>(-1);
    }
    return faulty(args...);
  }

  // A move only remembers its descriptor, and call waits for the next write to it; if none
  // follows, removeFault makes up for it.
  static void seenOnceBack(Args... args) {
    if constexpr (kSameEntry<Entry, &SysCalls::lseek>) {
      movedFor = std::get<0>(std::forward_as_tuple(args...));
    } else {
      breakSeen();
    }
  }

  static R faulty(Args... args) {
    R (*next)(Args...) = passed.*Entry;
    int fd = -1;
    const char* path = nullptr;
    if constexpr (sizeof...(Args) > 0) {
      // The copy drops the reference that the tuple holds, so the type tests below see a plain int
      // or const char*.
      auto first = std::get<0>(std::forward_as_tuple(args...));
      if constexpr (std::is_same_v<decltype(first), int>) fd = first;
      if constexpr (std::is_same_v<decltype(first), const char*>) path = first;
    }
    bool openReadOnly = false;
    if constexpr (kSameEntry<Entry, &SysCalls::open>) {
      int flags = std::get<1>(std::forward_as_tuple(args...));
      openReadOnly = (flags & O_ACCMODE) == O_RDONLY;
    }
    switch (decide(Kind, fd, path, openReadOnly)) {
      case Verdict::pass:
        break;
      case Verdict::fail:
        // Linux releases the descriptor even when close reports a failure.
        if constexpr (kSameEntry<Entry, &SysCalls::close>) next(args...);
        // Set after the real close, which may change errno itself.
        errno = fault.error;
        return static_cast<R>(-1);
      case Verdict::shortTransfer:
        if constexpr (kTransfer) {
          std::tuple<Args...> halved{args...};
          size_t& count = std::get<2>(halved);
          // A request for 883 bytes moves at most 441, and one for 1 byte returns 0 without
          // reaching the real call.
          if (count <= 1) return 0;
          count /= 2;
          return std::apply(next, halved);
        }
        break;
    }
    R result = next(args...);
    if constexpr (kSameEntry<Entry, &SysCalls::open>) {
      // Nothing is erased on close: a descriptor number used again is overwritten here by its next
      // open.
      if (result >= 0) openedUnder[result] = {path, openReadOnly};
    }
    return result;
  }
};

static_assert(sizeof(SysCalls) == static_cast<std::size_t>(FaultKind::count) * sizeof(void (*)()),
              "sys has an entry that REELOUT_SYS_ENTRIES does not list");

// Built from the same list as FaultKind, so an enumerator's value is its index here;
// FaultKind::count has no name.
constexpr const char* kNames[] = {
#define REELOUT_NAME(name) #name,
    REELOUT_SYS_ENTRIES(REELOUT_NAME)
#undef REELOUT_NAME
};

constexpr bool kTransfers[] = {
#define REELOUT_TRANSFER(name) Faulty<FaultKind::name, &SysCalls::name>::kTransfer,
    REELOUT_SYS_ENTRIES(REELOUT_TRANSFER)
#undef REELOUT_TRANSFER
};

SysCalls faultyTable() {
  SysCalls table{};
#define REELOUT_ENTRY(name) table.name = &Faulty<FaultKind::name, &SysCalls::name>::call;
  REELOUT_SYS_ENTRIES(REELOUT_ENTRY)
#undef REELOUT_ENTRY
  return table;
}

}  // namespace

const char* faultKindName(FaultKind kind) { return kNames[static_cast<int>(kind)]; }

bool isTransfer(FaultKind kind) { return kTransfers[static_cast<int>(kind)]; }

const char* breakMomentName(BreakMoment moment) {
  switch (moment) {
    case BreakMoment::before:
      return "before";
    case BreakMoment::after:
      return "after";
    case BreakMoment::interrupted:
      return "interrupting";
  }
  return "?";
}

void installFault(const Fault* chosen, const Break* chosenBreak, void (*onBreak)()) {
  // A null choice gets a kind that no wrapper has, so its counter never moves.
  fault = chosen != nullptr ? *chosen : Fault{kNone, 0, 0, false};
  keyboardBreak = chosenBreak != nullptr ? *chosenBreak : Break{kNone, 0, BreakMoment::before};
  atBreak = onBreak;
  breakCalls = 0;
  movedFor = -1;
  seen = false;
  report = FaultReport{};
  openedUnder.clear();
  passed = sys;
  sys = faultyTable();
}

void removeFault() {
  // Put back first, so that a late callback runs with no wrapper in place.
  sys = passed;
  if (report.breakNoted && !seen) breakSeen();
}

const FaultReport& faultReport() { return report; }
