/*
 * Runs a whole conversion inside the fuzzer's process on scratch files and checks what it leaves
 * behind. convert writes the input files, captures the console through `sys`, catches the end of
 * the run with a hook that jumps back, and gathers status, console text and files into an Outcome.
 * parseStop, consoleBody and titlesShown read the captured text for checkAnyRun and other checks.
 * The capture, the jump buffer and the end status are file-level, so runs follow one another and
 * cannot nest. A broken rule ends in fail, which aborts, or in a child exits with 3 for the parent
 * to report.
 */
#include "fuzz/harness.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/conversion_run.h"
#include "app/row_batch.h"
#include "catalogue/io_error.h"
#include "platform/pending_io_error.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "platform/sys_calls.h"

namespace {

constexpr std::size_t kRecordSize = 851;
constexpr std::size_t kEmptyTable = 1026;
constexpr std::size_t kRowSize = 883;
constexpr char kStartLines[] = "\r\nBegin File Conversion\r\n\r\n";
constexpr char kCompletedLines[] = "\r\nFile conversion completed\r\n\r\n";
constexpr char kVersionStop[] = "\r\nInput file is not a version 2.0 file!\r\n\r\n";
constexpr char kTooManyStop[] = "\r\nInput file has too many records!\r\n\r\n";
constexpr char kInputError[] = "Error on input file - ";
constexpr char kOutputError[] = "Error on output file - ";

jmp_buf runEnded;
int endStatus = -1;
std::string console;
bool inChild = false;
const std::string* runOldTable = nullptr;
Outcome atBreak;

// Ends the run by jumping back into convert, whose frame must still be live. The frames in between
// are dropped without destructors, so no object that needs one may live in them.
[[noreturn]] void onProcessEnd(int status) {
  endStatus = status;
  longjmp(runEnded, 1);
}

ssize_t captureConsole(int, const void* bytes, size_t count) {
  console.append(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

// The captured console always takes more.
int consoleReady(struct pollfd*, nfds_t count, int) { return static_cast<int>(count); }

struct Scratch {
  std::string directory;
  std::string catalogue;
  std::string table;
};

Scratch& scratch();

void removeScratch() {
  const Scratch& s = scratch();
  unlink(s.catalogue.c_str());
  unlink(s.table.c_str());
  rmdir(s.directory.c_str());
}

// One directory per process under TMPDIR, gone at exit (libFuzzer's end of -max_total_time and
// -runs is an exit too).
Scratch& scratch() {
  static Scratch s = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/reelout-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror(pattern.c_str());
      std::abort();
    }
    return Scratch{pattern, pattern + "/MOVIE.DAT", pattern + "/MOVIE.DBF"};
  }();
  // Registered after s is built: exit runs handlers and destructors in reverse order, so the paths
  // are still there when removeScratch needs them.
  static bool registered = std::atexit(removeScratch) == 0;
  (void)registered;
  return s;
}

void writeAll(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    fail("the scratch file cannot be written");
  }
}

bool readAll(const std::string& path, std::string& bytes) {
  bytes.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return true;
}

// open returns the lowest number free, so a different answer before and after a run shows that the
// set of open descriptors has changed.
int lowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

bool endsWith(const std::string& text, const char* tail) {
  std::size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool startsWith(const std::string& text, const char* head) {
  return text.compare(0, std::strlen(head), head) == 0;
}

// Bytes 4 to 7, lowest first: 2C 01 00 00 gives 300. The table must hold at least 8 bytes, and the
// cast keeps a byte above 0x7F from being sign-extended.
std::uint32_t storedRowCount(const std::string& table) {
  std::uint32_t rows = 0;
  for (int i = 0; i < 4; ++i)
    rows |= std::uint32_t{static_cast<std::uint8_t>(table[4 + i])} << (8 * i);
  return rows;
}

// The minimum size is tested first because the count is read from the table itself. With 2 rows
// the size must be 1026 + 2 x 883 = 2792.
bool isCompleteTable(const std::string& table) {
  return table.size() >= kEmptyTable &&
         table.size() == kEmptyTable + kRowSize * storedRowCount(table) && table.back() == 0x1A;
}

// Looks at the output path through the C library, not through the calls under test.
void lookAtOutputAtBreak() {
  atBreak.tableExists = readAll(scratch().table, atBreak.table);
  atBreak.outputAsBeforeAtBreak = outputAsBefore(atBreak, runOldTable);
}

}  // namespace

bool outputAsBefore(const Outcome& run, const std::string* oldTable) {
  return oldTable != nullptr ? run.tableExists && run.table == *oldTable : !run.tableExists;
}

const std::string& cataloguePath() { return scratch().catalogue; }
const std::string& tablePath() { return scratch().table; }

// A child leaves through _exit, which runs no exit handlers, so the scratch directory stays for
// the parent. abort runs none either, hence the removal by hand before it.
void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  if (inChild) _exit(3);
  removeScratch();
  std::abort();
}

const Buffering kProgramBuffering = {kGatherSize, kReadAheadSize};

Outcome convert(const std::string& catalogue, const std::string* oldTable, const Fault* fault,
                const Buffering& buffering, const Break* keyboardBreak) {
  const Scratch& s = scratch();
  writeAll(s.catalogue, catalogue);
  if (oldTable != nullptr) {
    writeAll(s.table, *oldTable);
  } else {
    unlink(s.table.c_str());
  }
  console.clear();
  sys = kRealSysCalls;
  sys.consoleWrite = captureConsole;
  sys.poll = consoleReady;
  int freeBefore = lowestFreeDescriptor();

  processEndHook = onProcessEnd;
  resetProcessEnd();
  endStatus = -1;
  setGatherSize(buffering.gather);
  setReadAheadSize(buffering.readAhead);
  runOldTable = oldTable;
  atBreak = Outcome{};
  bool wrapped = fault != nullptr || keyboardBreak != nullptr;
  if (wrapped) installFault(fault, keyboardBreak, lookAtOutputAtBreak);
  // The locals used after the jump are set before setjmp and left alone during the run; one
  // changed in between would have an indeterminate value.
  if (setjmp(runEnded) == 0) {
    runConversion(s.catalogue.c_str(), s.table.c_str());
    endProcess(0);
  }
  // Taken out before the clean-up, so that nothing below is counted or failed.
  if (wrapped) removeFault();
  setGatherSize(kProgramBuffering.gather);
  setReadAheadSize(kProgramBuffering.readAhead);
  // What the end of the process would release.
  closeAllFiles();
  pendingIoError = 0;
  if (lowestFreeDescriptor() != freeBefore) fail("a descriptor is left open that no file holds");

  Outcome run;
  run.status = endStatus;
  run.console = console;
  run.tableExists = readAll(s.table, run.table);
  readAll(s.catalogue, run.catalogue);
  // Without wrappers the report is still that of an earlier run, so it is not asked.
  run.breakNoted = wrapped && faultReport().breakNoted;
  if (run.breakNoted) {
    run.outputAsBeforeAtBreak = atBreak.outputAsBeforeAtBreak;
    // Left empty when the output path was untouched at the break, so an older table's bytes are
    // not taken for rows of this run.
    if (!atBreak.outputAsBeforeAtBreak) run.tableAtBreak = atBreak.table;
  }
  return run;
}

bool parseStop(const std::string& text, Stop& stop) {
  for (auto [kind, tail] :
       {std::pair{Stop::version, kVersionStop}, {Stop::tooManyRecords, kTooManyStop}}) {
    if (endsWith(text, tail)) {
      stop.kind = kind;
      stop.body = text.substr(0, text.size() - std::strlen(tail));
      return true;
    }
  }
  if (!endsWith(text, "\r\n")) return false;
  // The final line end starts at size - 2, so the search begins one before it and finds the end of
  // the line above. For text under 3 bytes the subtraction wraps round, and the size test discards
  // the result.
  std::size_t lineEnd = text.rfind("\r\n", text.size() - 3);
  std::size_t lineStart = text.size() < 3 || lineEnd == std::string::npos ? 0 : lineEnd + 2;
  std::string line = text.substr(lineStart);
  const char* prefix;
  if (startsWith(line, kInputError)) {
    stop.kind = Stop::inputError;
    prefix = kInputError;
  } else if (startsWith(line, kOutputError)) {
    stop.kind = Stop::outputError;
    prefix = kOutputError;
  } else {
    return false;
  }
  std::size_t number = line.rfind("   Error ");
  if (number == std::string::npos) return false;
  stop.code = std::atoi(line.c_str() + number + 9);
  const char* message = ioErrorText(static_cast<IoErrorCode>(stop.code));
  std::string expected = std::string(prefix) + (message != nullptr ? message : "") + "   Error " +
                         std::to_string(stop.code) + "\r\n";
  // The line is rebuilt from the parsed code and must match whole, so a wrong message, a leading
  // zero or trailing text is refused.
  if (line != expected) return false;
  stop.body = text.substr(0, lineStart);
  return true;
}

bool isCompletedConsole(const std::string& text) { return endsWith(text, kCompletedLines); }

std::string consoleBody(const Outcome& run) {
  Stop stop;
  if (run.status == 0 && endsWith(run.console, kCompletedLines)) {
    return run.console.substr(0, run.console.size() - std::strlen(kCompletedLines));
  }
  return run.status != 0 && parseStop(run.console, stop) ? stop.body : "";
}

int titlesShown(const std::string& body) {
  if (!startsWith(body, kStartLines)) return -1;
  int lines = 0;
  for (std::size_t at = body.find("\r\n"); at != std::string::npos;
       at = body.find("\r\n", at + 2)) {
    ++lines;
  }
  // The start lines hold three line ends, so a body with five has shown 2 titles. A body without
  // the start lines gives -1, not 0.
  return lines - 3;
}

void checkAnyRun(const std::string& catalogue, const Outcome& run, bool consoleWhole) {
  if (run.breakNoted) {
    // Every end takes a break noted by its last flush, a completed one too, save an end of a row
    // that cannot be stored once a break's end has begun (it ends on its own line).
    if (run.status != kExitBreak && run.status != kExitFailure)
      fail("a run with a keyboard break noted ended with neither the break's status nor 1");
    if (consoleWhole && run.status == kExitBreak && !endsWith(run.console, kBreakLine))
      fail("a run that ended on a keyboard break does not end in ^C and a line end");
  } else if (run.status != 0 && run.status != 1) {
    fail("the status is neither 0 nor 1");
  }

  if (run.catalogue.size() != catalogue.size()) fail("the catalogue changed size");
  bool written = false;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    if (run.catalogue[i] == catalogue[i]) continue;
    if (i != 6 && i != 7) fail("a catalogue byte other than 6-7 of record 0 changed");
    // Only a changed byte shows a write-back: a catalogue that already held the right count skips
    // the checks below.
    written = true;
  }
  if (written) {
    // Whole records, record 0 included, compared modulo 65536: 300 records give 2C 01 in bytes 6
    // and 7.
    std::size_t records = catalogue.size() / kRecordSize;
    if (static_cast<std::uint8_t>(run.catalogue[6]) != (records & 0xFF) ||
        static_cast<std::uint8_t>(run.catalogue[7]) != ((records >> 8) & 0xFF)) {
      fail("the count written back is not the catalogue's record count");
    }
    if (!isCompleteTable(run.table))
      fail("the catalogue was written back before the table was complete");
  }

  if (run.status == 0) {
    if (!isCompleteTable(run.table)) fail("a completed run left an incomplete table");
    std::size_t records = catalogue.size() / kRecordSize;
    // At most records - 2 rows: 5 records allow 3. Adding 2 on the left keeps the unsigned
    // arithmetic from wrapping below 2 records, where no row is allowed.
    if (storedRowCount(run.table) + 2 > (records < 2 ? 2 : records))
      fail("more rows than movie records");
    if (consoleWhole &&
        (!startsWith(run.console, kStartLines) || !endsWith(run.console, kCompletedLines))) {
      fail("a completed run's console lacks its first or last lines");
    }
  } else if (consoleWhole && run.status != kExitBreak) {
    Stop stop;
    if (!parseStop(run.console, stop)) {
      fail("a stop does not end with one error line or the version or record-count stop");
    }
  }
}

// Whatever body changes in the process's memory is gone with the child; only its exit status comes
// back.
void checkInChild(void (*body)(const void*), const void* context) {
  pid_t child = fork();
  if (child < 0) fail("fork failed");
  if (child == 0) {
    inChild = true;
    // An inherited handler would run in place of the default action; with the default, the alarm
    // kills the child and WIFEXITED below is false.
    signal(SIGALRM, SIG_DFL);
    alarm(20);  // the parent waits; a run that hangs must not hang it for ever
    body(context);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the run in a child process broke an invariant, crashed or hung (its report is above)");
  }
}
