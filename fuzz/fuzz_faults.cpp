// A whole conversion with one kind of system call failing while the real file layer runs, and
// perhaps a keyboard break. The first six bytes of the input choose them, the rest is the
// catalogue:
//   byte 0  the entry of sys (modulo their number)
//   byte 1  bits 0-6: the call number n - 1; bit 7: sticky, every call from the n-th on fails
//   byte 2  bits 0-6: the errno (modulo the list); bit 7: an older table at the output path
//   byte 3  bits 0-2: the gather size, bits 3-5: the read-ahead size (from the lists below)
//   byte 4  bits 0-4: the break's entry of sys (modulo their number); bit 5: the break's entry is
//           the fault's, and k counts from the fault's n; bits 6-7: no break, or the break just
//           before, just after or interrupting its call (BreakMoment)
//   byte 5  bits 0-6: the break's call number k - 1, or k - n
// Each run is held against a run of the same catalogue without the fault or the break, with the
// program's own buffering: what a user sees may not depend on it.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "app/row_batch.h"
#include "fuzz/harness.h"
#include "platform/process.h"
#include "platform/record_file.h"

namespace {

struct ErrorCase {
  int error;
  const char* name;
  int codes[2];  // the codes its line may show; a positional read may count ESPIPE as a move's
};

// The short transfer comes last: it applies to the entries that take a byte count only.
constexpr ErrorCase kErrors[] = {
    {EIO, "EIO", {162, 162}},
    {ENOSPC, "ENOSPC", {101, 101}},
    {EFBIG, "EFBIG", {101, 101}},
    {EACCES, "EACCES", {5, 5}},
    {EMFILE, "EMFILE", {4, 4}},
    {ENXIO, "ENXIO", {152, 152}},
    {EROFS, "EROFS", {5, 5}},
    {EISDIR, "EISDIR", {5, 5}},
    {ESPIPE, "ESPIPE", {156, 162}},
    {EPIPE, "EPIPE", {162, 162}},
    {EINTR, "EINTR", {0, 0}},  // retried, never reported
    {EAGAIN, "EAGAIN", {162, 162}},
    {ENOENT, "ENOENT", {2, 3}},  // 3 from a call on a descriptor
    {kShortTransfer, "short", {100, 101}},
};
constexpr int kErrorCount = sizeof kErrors / sizeof kErrors[0];

// Small sizes put the boundaries of gathered writes and read-ahead blocks among a few rows.
constexpr std::size_t kGatherSizes[8] = {kGatherSize, 1, 883, 884, 1766, 2000, 4096, 8192};
constexpr std::size_t kReadAheadSizes[8] = {kReadAheadSize, 851,  1702, 2000,
                                            2553,           4096, 8192, kReadAheadSize};

const std::string kOldTable = "an older table";
constexpr std::size_t kHeaderSize = 1025;
constexpr std::size_t kRowSize = 883;

struct Case {
  Fault fault;
  bool withBreak;
  Break keyboardBreak;
  Buffering buffering;
  const ErrorCase* error;
  std::string catalogue;
  const std::string* oldTable;
  Outcome reference;
};

std::string lastLines(const std::string& console) {
  std::string tail = console.substr(console.size() > 160 ? console.size() - 160 : 0);
  for (char& ch : tail) ch = ch == '\r' ? '|' : ch;
  return tail;
}

[[noreturn]] void failUnder(const Case& c, const Outcome& run, const char* what) {
  std::fprintf(stderr,
               "status %d, console ends:\n%s\nwithout the fault or the break: status %d, console "
               "ends:\n%s\n",
               run.status, lastLines(run.console).c_str(), c.reference.status,
               lastLines(c.reference.console).c_str());
  std::fprintf(stderr, "fault: %s call %d %s%s%s, gathering %zu, reading ahead %zu",
               faultKindName(c.fault.kind), c.fault.call, c.error->name,
               c.fault.sticky ? " sticky" : "",
               c.oldTable != nullptr ? ", older table in place" : "", c.buffering.gather,
               c.buffering.readAhead);
  if (c.withBreak) {
    const FaultReport& report = faultReport();
    std::fprintf(stderr, "; break %s %s call %d (%s%s%s)", breakMomentName(c.keyboardBreak.moment),
                 faultKindName(c.keyboardBreak.kind), c.keyboardBreak.call,
                 run.breakNoted ? "noted" : "never noted",
                 run.outputAsBeforeAtBreak ? ", the output as before then" : "",
                 report.firedAfterBreak ? ", the fault fired after it" : "");
  }
  std::fprintf(stderr, "; the run ");
  fail(what);
}

// Table bytes as written so far: the reference's, with the row count still 0 before its rewrite.
bool isWrittenPart(const std::string& table, const std::string& reference) {
  if (table.size() > reference.size()) return false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] != reference[i] && !(i >= 4 && i < 8 && table[i] == 0)) return false;
  }
  return true;
}

// A failure of these ends the run: nothing falls back, nothing retries it. A failed read is read
// again on its own and a failed write of gathered rows is written again one row at a
// time, so only a sticky one must; an open of the table that finds no file creates it; an older
// file at the output path that cannot be read through the read-only descriptor is not judged.
bool mustStop(const Fault& fault, const FaultReport& report) {
  if (fault.error == kShortTransfer || fault.error == EINTR || fault.error == ENOENT) return false;
  if (report.readOnly) return false;
  switch (fault.kind) {
    case FaultKind::open:
    case FaultKind::lseek:
    case FaultKind::fstat:
    case FaultKind::ftruncate:
    case FaultKind::close:
      return true;
    case FaultKind::pread:
    case FaultKind::write:
      return fault.sticky;
    default:
      return false;
  }
}

void check(const Case& c, const Outcome& run) {
  bool onConsole = c.fault.kind == FaultKind::consoleWrite;
  // A console that fails drops the rest of its text; one that is interrupted or would block waits.
  bool consoleMayDrop = onConsole && c.fault.error != EINTR && c.fault.error != EAGAIN;
  checkAnyRun(c.catalogue, run, !consoleMayDrop);
  const Outcome& ref = c.reference;
  const FaultReport& report = faultReport();

  // A console that fails changes nothing else, an interrupted call is retried, and a failure that
  // the program absorbed (a read-ahead that fell back, a short transfer completed) leaves no trace.
  const char* differs =
      run.status != ref.status ? "ended with another status than"
      : run.tableExists != ref.tableExists || run.table != ref.table ? "left another table than"
      : run.catalogue != ref.catalogue                               ? "left another catalogue than"
      : (consoleMayDrop ? ref.console.compare(0, run.console.size(), run.console) != 0
                        : run.console != ref.console)
          ? "showed other console text than"
          : nullptr;
  if (report.fired && mustStop(c.fault, report) && run.status != 1) {
    failUnder(c, run, "went on after a failure that nothing retries");
  }
  if (differs == nullptr) return;
  if (!report.fired || onConsole || c.fault.error == EINTR || run.status == 0) {
    failUnder(c, run, (std::string(differs) + " a run without the fault").c_str());
  }

  Stop stop;
  parseStop(run.console, stop);  // checkAnyRun has seen that it parses
  if (ref.console.compare(0, stop.body.size(), stop.body) != 0) {
    failUnder(c, run, "showed lines before its stop that a run without the fault does not");
  }
  if (stop.kind == Stop::version || stop.kind == Stop::tooManyRecords) {
    if (run.console != ref.console)
      failUnder(c, run, "stopped where a run without the fault did not");
  } else {
    bool onInput = report.file == cataloguePath();
    if (!onInput && report.file != tablePath())
      failUnder(c, run, "stopped on a fault of neither file");
    if (stop.kind != (onInput ? Stop::inputError : Stop::outputError)) {
      failUnder(c, run, "reported the fault under the other file");
    }
    if (stop.code != c.error->codes[0] && stop.code != c.error->codes[1]) {
      failUnder(c, run, "reported another code than the errno maps to");
    }
  }
  bool untouched = (c.oldTable != nullptr && run.tableExists && run.table == *c.oldTable) ||
                   !run.tableExists || run.table.empty();
  if (!untouched && !isWrittenPart(run.table, ref.table)) {
    failUnder(c, run,
              "left a table that is not what a run without the fault writes, up to the stop");
  }

  // The table ends where the console says: every row whose title was shown is written before the
  // next record is read, and a row that failed is the one whose title came last.
  int shown = titlesShown(stop.body);
  int all = titlesShown(consoleBody(ref));
  std::size_t size = run.table.size();
  std::size_t rowsEnd = kHeaderSize + kRowSize * static_cast<std::size_t>(shown);
  if (shown < 0) {
    if (!untouched) failUnder(c, run, "wrote into the table before the conversion began");
  } else if (stop.kind == Stop::outputError) {
    std::size_t low = shown == 0 ? 0 : rowsEnd - kRowSize;
    std::size_t high = shown == all ? rowsEnd + 1 : rowsEnd - 1;
    if (size < low || size > high)
      failUnder(c, run, "left a table that ends at another row than its console shows");
  } else if (stop.kind == Stop::inputError) {
    // A stop on the header record comes before the table is created.
    bool onHeader = shown == 0 && untouched;
    if (!onHeader && size != rowsEnd && !(shown == all && size == rowsEnd + 1)) {
      failUnder(c, run, "left a table that ends at another row than its console shows");
    }
  }
  if (run.catalogue != c.catalogue && run.table != ref.table) {
    failUnder(c, run, "wrote the catalogue back before its table was complete");
  }
}

bool saysNoRows(const std::string& table) {
  return table.size() < 8 || table.compare(4, 4, std::string(4, '\0')) == 0;
}

std::size_t wholeRows(const std::string& table) {
  return table.size() < kHeaderSize ? 0 : (table.size() - kHeaderSize) / kRowSize;
}

// A run in which the break was noted. Every end takes it that has not begun by then, so the
// console is what was shown, then "^C": the titles of the rows stored whole, the table holding
// those rows and perhaps part of the next. The exceptions are the ends that had begun, whose
// outcome is their own, and a row that cannot be stored while rows go out at the break's end,
// which is reported as its own failure.
void checkBreak(const Case& c, const Outcome& run) {
  bool consoleMayDrop = c.fault.kind == FaultKind::consoleWrite && c.fault.error != EINTR &&
                        c.fault.error != EAGAIN && faultReport().fired;
  checkAnyRun(c.catalogue, run, !consoleMayDrop);
  const Outcome& ref = c.reference;
  const FaultReport& report = faultReport();
  bool asBefore = outputAsBefore(run, c.oldTable);
  if (run.outputAsBeforeAtBreak && !asBefore) {
    failUnder(c, run,
              "changed the output path after a break that came before it was created or cut");
  }

  if (run.status == kExitFailure) {
    Stop stop;
    if (consoleMayDrop || !parseStop(run.console, stop) || stop.kind != Stop::outputError ||
        !report.firedAfterBreak || report.fileAfterBreak != tablePath()) {
      failUnder(c, run,
                "ended on a line of its own, not the break's, with no table call failing after the "
                "break");
    }
    Outcome failed = run;
    failed.breakNoted = false;
    check(c, failed);
    return;
  }

  std::size_t size = run.table.size();
  if (consoleMayDrop) {
    if (!asBefore && !isWrittenPart(run.table, ref.table))
      failUnder(c, run,
                "left a table that is not what a run without the fault or the break writes");
    return;
  }

  Outcome ended = run;
  ended.breakNoted = false;
  ended.console.resize(run.console.size() - std::strlen(kBreakLine));
  const std::string& shownText = ended.console;
  Stop stop;
  bool completed = isCompletedConsole(shownText);
  if (completed || parseStop(shownText, stop)) {
    // The run's end had shown its line before the break came: all else is that end's.
    ended.status = completed ? 0 : 1;
    check(c, ended);
    return;
  }

  int shown = shownText.empty() ? 0 : titlesShown(shownText);
  if (shown < 0 || (!shownText.empty() && !shownText.ends_with("\r\n")))
    failUnder(c, run, "showed before ^C other lines than the start lines and titles");
  if (ref.console.compare(0, shownText.size(), shownText) != 0)
    failUnder(c, run, "showed before ^C lines that a run without the fault or the break does not");
  if (run.catalogue != c.catalogue && run.table != ref.table)
    failUnder(c, run, "wrote the catalogue back although its table is not complete");

  if (asBefore) {
    if (shown > 0) failUnder(c, run, "showed titles of rows while leaving the output path alone");
    return;
  }
  if (!run.tableExists) failUnder(c, run, "removed an older table at the output path");
  if (!isWrittenPart(run.table, ref.table)) {
    failUnder(c, run,
              "left a table that is not what a run without the fault or the break writes, up to "
              "the break");
  }
  int all = titlesShown(consoleBody(ref));
  std::size_t rowsEnd = kHeaderSize + kRowSize * static_cast<std::size_t>(shown);
  std::size_t low = shown == 0 ? 0 : rowsEnd;
  std::size_t high = shown == all ? rowsEnd + 1 : rowsEnd + kRowSize - 1;
  if (size < low || size > high)
    failUnder(c, run, "left a table that holds other rows than its console shows before ^C");
  if ((shown < all || saysNoRows(run.tableAtBreak)) && !saysNoRows(run.table))
    failUnder(c, run,
              "left a table that does not say 0 rows although a break came before its count");
  // Rows held when the break came may still go out, no more: a gathered write's worth.
  std::size_t held = std::max<std::size_t>(1, std::min(c.buffering.gather, kGatherSize) / kRowSize);
  if (wholeRows(run.table) > wholeRows(run.tableAtBreak) + held)
    failUnder(c, run, "went on converting rows after the break");
}

void runAndCheck(const void* context) {
  const Case& c = *static_cast<const Case*>(context);
  Outcome run = convert(c.catalogue, c.oldTable, &c.fault, c.buffering,
                        c.withBreak ? &c.keyboardBreak : nullptr);
  if (run.breakNoted) {
    checkBreak(c, run);
  } else {
    check(c, run);
  }
}

}  // namespace

// Each run with a failing console is a fork, which copies the page tables of the whole process:
// a small malloc quarantine keeps the process small. The program itself allocates nothing.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

// The bytes that choose the fault and the break are a sliver of an input of kilobytes: left to
// libFuzzer's own mutations they would hardly ever change, and a new pairing of a fault with a
// break adds no coverage to lead it there. Half the mutations change one of them instead.
constexpr std::size_t kChoiceBytes = 6;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  std::minstd_rand random(seed);
  if (size < kChoiceBytes || random() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  std::uint8_t& choice = data[random() % kChoiceBytes];
  switch (random() % 3) {
    case 0:
      choice = static_cast<std::uint8_t>(random());
      break;
    case 1:
      choice ^= static_cast<std::uint8_t>(1u << (random() % 8));
      break;
    default:  // a call number one or two away
      choice =
          static_cast<std::uint8_t>(choice + (random() % 2 == 0 ? 1 : -1) * (1 + random() % 2));
      break;
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kChoiceBytes) return 0;
  Case c;
  c.fault.kind = static_cast<FaultKind>(data[0] % static_cast<int>(FaultKind::count));
  c.fault.call = (data[1] & 0x7F) + 1;
  c.fault.sticky = (data[1] & 0x80) != 0;
  c.error = &kErrors[(data[2] & 0x7F) % (isTransfer(c.fault.kind) ? kErrorCount : kErrorCount - 1)];
  c.fault.error = c.error->error;
  c.oldTable = (data[2] & 0x80) != 0 ? &kOldTable : nullptr;
  c.buffering = {kGatherSizes[data[3] & 7], kReadAheadSizes[(data[3] >> 3) & 7]};
  c.withBreak = (data[4] >> 6) != 0;
  // A break in the very call that fails, or soon after it, is what is hardest to get right.
  bool atTheFault = (data[4] & 0x20) != 0;
  c.keyboardBreak.kind =
      atTheFault ? c.fault.kind
                 : static_cast<FaultKind>((data[4] & 0x1F) % static_cast<int>(FaultKind::count));
  c.keyboardBreak.call = (data[5] & 0x7F) + (atTheFault ? c.fault.call : 1);
  c.keyboardBreak.moment = static_cast<BreakMoment>(c.withBreak ? (data[4] >> 6) - 1 : 0);
  c.catalogue.assign(reinterpret_cast<const char*>(data) + kChoiceBytes, size - kChoiceBytes);

  c.reference = convert(c.catalogue, c.oldTable, nullptr);
  checkAnyRun(c.catalogue, c.reference);
  // A console that failed stays dropped for the rest of its process.
  if (c.fault.kind == FaultKind::consoleWrite) {
    checkInChild(runAndCheck, &c);
  } else {
    runAndCheck(&c);
  }
  return 0;
}
