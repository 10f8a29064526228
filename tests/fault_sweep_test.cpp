// Every system call of a whole conversion fails in turn, for each errno that matters for it.
// Whatever fails, the run ends with the one designed line for that file, the table holds exactly
// what was written before, and the catalogue is untouched unless its write-back completed.
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>

#include "app/start_up.h"
#include "catalogue/io_error.h"
#include "platform/record_file.h"
#ifdef _WIN32
#include "platform/sys_calls_win32.h"
#else
#include "platform/sys_calls.h"
#endif
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

struct Expected {
  std::vector<std::string> titles;
  Bytes console;
  Bytes table;
  Bytes catalogueBefore;
  Bytes catalogueAfter;
};

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<MovieRecord> movies = {makeMovie("Alpha"), makeMovie("Beta"), makeMovie("Gone"),
                                       makeMovie("Delta")};
    setText(movies[2].description[0], "deleted");
    expected.titles = {"Alpha", "Beta", "Delta"};
    expected.console = completedConsole(expected.titles);
    expected.table = expectedTable({movies[0], movies[1], movies[3]});
    expected.catalogueBefore = makeCatalogue(movies);
    expected.catalogueBefore[6] = 9;  // a wrong count, so the write-back shows
    expected.catalogueAfter = makeCatalogue(movies);
  }

  // One whole run of the program's code in a child, with the fault in place.
  RunResult convert() {
    writeFile(input, expected.catalogueBefore);
    writeFile(output, kOldTable);
    return runInChild([&] {
      // Two records a block: every record's own read is reached, not only record 0's.
      setReadAheadSize(2 * kRecordSize);
      char* argv[] = {const_cast<char*>("reelout"), input.data(), output.data(), nullptr};
      startProgram(3, argv);
    });
  }

  void checkCompleted(const RunResult& r, bool consoleFaulted) {
    EXPECT_EQ(0, r.status);
    if (!consoleFaulted) {
      EXPECT_EQ(expected.console, r.out);
    }
    EXPECT_TRUE(expected.table == readFile(output));
    EXPECT_EQ(expected.catalogueAfter, readFile(input));
  }

  void checkStopped(const RunResult& r, const ScopedFault& fault, IoErrorCode code) {
    EXPECT_EQ(1, r.status);
    // The console: the designed lines of a run so far, then one error line.
    std::size_t lastLine = r.out.rfind("\r\n", r.out.size() - 3);
    lastLine = lastLine == std::string::npos ? 0 : lastLine + 2;
    Bytes before = r.out.substr(0, lastLine);
    Bytes line = r.out.substr(lastLine);
    EXPECT_EQ(expected.console.substr(0, before.size()), before);
    bool onInput = std::string(fault.failedPath()) == input;
    std::string prefix = onInput ? "Error on input file - " : "Error on output file - ";
    const char* text = ioErrorText(code);
    EXPECT_EQ(prefix + (text ? text : "") + "   Error " + std::to_string(code) + "\r\n", line);

    Bytes table = readFile(output);
    bool started = before.size() >= std::string(kStartLines).size();
    std::size_t titles = 0;
    for (const std::string& t : expected.titles) {
      if (before.find("\r\n" + t + "\r\n") != std::string::npos) ++titles;
    }
    if (table == kOldTable) {
      // Not created: only a stop before the catalogue was judged, or one on its header record.
      EXPECT_TRUE(!started || (onInput && before == kStartLines)) << before;
    } else if (!started) {
      EXPECT_TRUE(table.empty()) << table.size();
    } else {
      EXPECT_TRUE(expected.table.substr(0, table.size()) == table ||
                  unfinished(expected.table).substr(0, table.size()) == table)
          << table.size();
      // A failed catalogue read comes after the row before it was taken: whole rows only.
      if (onInput && titles < expected.titles.size()) {
        EXPECT_EQ(1025 + 883 * titles, table.size());
      }
    }
    Bytes catalogue = readFile(input);
    if (catalogue != expected.catalogueBefore) {
      // Only the write-back changes the catalogue, and only once the table is finished.
      EXPECT_EQ(expected.catalogueAfter, catalogue);
      EXPECT_EQ(expected.table.size(), table.size());
    }
  }

  ScratchDir dir;
  std::string input = dir / "MOVIE.DAT";
  std::string output = dir / "MOVIE.DBF";
  // Long enough to be judged whole: its record 1 is read before it is replaced.
  const Bytes kOldTable = "an older table" + Bytes(2 * kRecordSize, ' ');
  Expected expected;
};

// The codes a user sees for each host failure, written out here rather than taken from the
// mapping under test.
IoErrorCode codeFor([[maybe_unused]] SysCall call, int error) {
  struct Row {
    int error;
    IoErrorCode code;
  };
#ifdef _WIN32
  const Row kCodes[] = {{kShort, 101},
                        {ERROR_IO_DEVICE, 162},
                        {ERROR_CRC, 154},
                        {ERROR_NOT_READY, 152},
                        {ERROR_WRITE_PROTECT, 150},
                        {ERROR_ACCESS_DENIED, 5},
                        {ERROR_SHARING_VIOLATION, 5},
                        {ERROR_LOCK_VIOLATION, 5},
                        {ERROR_TOO_MANY_OPEN_FILES, 4},
                        {ERROR_DISK_FULL, 101},
                        {ERROR_HANDLE_DISK_FULL, 101},
                        {ERROR_FILE_TOO_LARGE, 101},
                        {ERROR_SEEK, 156},
                        {ERROR_INVALID_HANDLE, 6},
                        {ERROR_NO_DATA, 162},
                        {ERROR_BROKEN_PIPE, 162}};
#else
  const Row kCodes[] = {{kShort, 101}, {EIO, 162},   {ENOSPC, 101}, {EFBIG, 101},
                        {EACCES, 5},   {EMFILE, 4},  {ENXIO, 152},  {EROFS, 5},
                        {EISDIR, 5},   {EPIPE, 162}, {ESPIPE, 162}};
  if (error == ESPIPE && (call == SysCall::lseek || call == SysCall::pread)) return 156;
#endif
  for (const Row& row : kCodes) {
    if (row.error == error) return row.code;
  }
  ADD_FAILURE() << "no expected code for errno " << error;
  return 0;
}

TEST_F(FaultSweep, EveryCallOfAConversionFailsInTurn) {
  struct Sweep {
    SysCall call;
    std::vector<int> errors;
  };
#ifdef _WIN32
  const Sweep kSweeps[] = {
      {SysCall::createFile,
       {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_READY,
        ERROR_WRITE_PROTECT, ERROR_IO_DEVICE}},
      {SysCall::readFile, {ERROR_CRC, ERROR_NOT_READY, ERROR_IO_DEVICE, kShort}},
      {SysCall::writeFile,
       {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_FILE_TOO_LARGE, ERROR_WRITE_PROTECT,
        ERROR_LOCK_VIOLATION, ERROR_IO_DEVICE, kShort}},
      {SysCall::setFilePointer, {ERROR_SEEK, ERROR_IO_DEVICE}},
      {SysCall::getFileInformation, {ERROR_IO_DEVICE, ERROR_ACCESS_DENIED}},
      {SysCall::getFileSize, {ERROR_IO_DEVICE, ERROR_NOT_READY}},
      {SysCall::setEndOfFile, {ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
      {SysCall::closeHandle, {ERROR_INVALID_HANDLE, ERROR_IO_DEVICE}},
      {SysCall::consoleWrite, {ERROR_NO_DATA, ERROR_BROKEN_PIPE, ERROR_DISK_FULL, kShort}},
  };
  constexpr SysCall kRead = SysCall::readFile, kWrite = SysCall::writeFile;
  constexpr SysCall kOpen = SysCall::createFile;
  constexpr int kAccess = ERROR_ACCESS_DENIED;
#else
  const std::vector<int> kCommon = {EIO, ENOSPC, EFBIG, EACCES, EMFILE, ENXIO};
  const Sweep kSweeps[] = {
      {SysCall::open, {EIO, EACCES, EMFILE, ENXIO, EROFS, EISDIR}},
      {SysCall::pread, {EIO, ENXIO, ESPIPE, kShort}},
      {SysCall::write, {EIO, ENOSPC, EFBIG, EACCES, ENXIO, kShort}},
      {SysCall::lseek, {EIO, ESPIPE}},
      {SysCall::fstat, {EIO, EACCES}},
      {SysCall::ftruncate, kCommon},
      {SysCall::close, {EIO, ENOSPC}},
      {SysCall::consoleWrite, {EIO, ENOSPC, EPIPE, kShort}},
  };
  constexpr SysCall kRead = SysCall::pread, kWrite = SysCall::write;
  constexpr SysCall kOpen = SysCall::open;
  constexpr int kAccess = EACCES;
#endif
  int runs = 0, stops = 0;
  for (const Sweep& sweep : kSweeps) {
    for (int error : sweep.errors) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(sysCallName(sweep.call)) + " call " + std::to_string(n) +
                     " errno " + std::to_string(error));
        RunResult r;
        bool fired;
        bool judging;  // in the open that reads the file already at the output path
        {
          ScopedFault fault(sweep.call, n, error);
          r = convert();
          fired = fault.fired();
          judging = sweep.call == kOpen && fault.failedForReading() &&
                    std::string(fault.failedPath()) == output;
          if (fired && r.status != 0) {
            ++stops;
            checkStopped(r, fault, codeFor(sweep.call, error));
            // The table ends at its failed write: no byte (an end byte, say) is written after it.
            if (sweep.call == kWrite && std::string(fault.failedPath()) == output) {
              EXPECT_EQ(n, fault.calls()) << "table writes after the failed one";
            }
          }
        }
        ++runs;
        if (!fired || r.status == 0) {
          // Absorbed faults change nothing, and only these may be absorbed: a short transfer is
          // completed, a console that cannot be written is dropped, a block read that fails
          // falls back to the record's own read, a gathered write that fails is written again
          // row by row, and a file at the output path that this user may not read (its open for
          // reading and writing refused for access) is opened for writing only and replaced. Any
          // other failure that ends in status 0 is a failure reported as success.
          if (fired) {
            EXPECT_TRUE(error == kShort || sweep.call == kRead || sweep.call == kWrite ||
                        sweep.call == SysCall::consoleWrite || (judging && error == kAccess))
                << "absorbed";
          }
          checkCompleted(r, sweep.call == SysCall::consoleWrite);
          if (!fired) break;
        }
        ASSERT_LT(n, 100) << "the sweep does not end";
      }
    }
  }
  std::printf("fault sweep: %d runs, %d stopped with an error line\n", runs, stops);
  EXPECT_GT(stops, 50);
}

// A second catalogue at the output path whose record 1 cannot be read is not cut unjudged: the
// read's failure is the output's, and both catalogues stay as they were.
TEST_F(FaultSweep, AnOutputThatCannotBeJudgedIsNotCut) {
  const Bytes other = makeCatalogue({makeMovie("Other")});
#ifdef _WIN32
  constexpr SysCall kRead = SysCall::readFile;
  constexpr int kFailure = ERROR_IO_DEVICE;
#else
  constexpr SysCall kRead = SysCall::pread;
  constexpr int kFailure = EIO;
#endif
  writeFile(input, expected.catalogueBefore);
  writeFile(output, other);
  // The catalogue's first block holds all of it (a read, then the one that finds its end); the
  // next read is the output's record 1.
  ScopedFault fault(kRead, 3, kFailure);
  RunResult r = runInChild([&] {
    char* argv[] = {const_cast<char*>("reelout"), input.data(), output.data(), nullptr};
    startProgram(3, argv);
  });
  EXPECT_TRUE(fault.fired());
#ifndef _WIN32
  // Windows reads it through the same file opened again (ReOpenFile), which has no path here.
  EXPECT_EQ(output, std::string(fault.failedPath()));
#endif
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(outputError("Disk hardware failure.   Error 162"), r.out);
  EXPECT_EQ(other, readFile(output));
  EXPECT_EQ(expected.catalogueBefore, readFile(input));
}

// An interrupted call is made again and nothing shows: not in the console, not in either file.
// On Windows an interrupted call is one the break handler cancelled.
TEST_F(FaultSweep, EveryInterruptedCallIsRetried) {
#ifdef _WIN32
  const SysCall kCalls[] = {SysCall::createFile,   SysCall::readFile,
                            SysCall::writeFile,    SysCall::setFilePointer,
                            SysCall::getFileSize,  SysCall::getFileInformation,
                            SysCall::setEndOfFile, SysCall::consoleWrite};
  constexpr int kInterrupted = ERROR_OPERATION_ABORTED;
  auto madeOnEveryRun = [](SysCall) { return true; };
#else
  const SysCall kCalls[] = {SysCall::open,      SysCall::pread, SysCall::write,
                            SysCall::lseek,     SysCall::fstat, SysCall::stat,
                            SysCall::ftruncate, SysCall::close, SysCall::consoleWrite};
  constexpr int kInterrupted = EINTR;
  // stat is made only to tell code 2 from 3: never on a run that works.
  auto madeOnEveryRun = [](SysCall call) { return call != SysCall::stat; };
#endif
  int retried = 0;
  for (SysCall call : kCalls) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(sysCallName(call)) + " call " + std::to_string(n));
      ScopedFault fault(call, n, kInterrupted);
      RunResult r = convert();
      checkCompleted(r, false);
      if (!fault.fired()) {
        if (madeOnEveryRun(call)) {
          EXPECT_GT(n, 1) << "the conversion makes no such call";
        }
        break;
      }
      ++retried;
      ASSERT_LT(n, 100);
    }
  }
  std::printf("interrupted calls retried: %d\n", retried);
}

// A table that did not exist before a failed creation does not exist after it; one that did is
// left as it was.
TEST_F(FaultSweep, AFailureRightAfterCreatingTheTableLeavesNoNewFile) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "table existed" : "no table before");
    writeFile(input, expected.catalogueBefore);
    unlink(output.c_str());
    if (existed) writeFile(output, kOldTable);
#ifdef _WIN32
    ScopedFault fault(SysCall::getFileInformation, 2, ERROR_IO_DEVICE);  // catalogue, table
#else
    ScopedFault fault(SysCall::fstat, 3, EIO);  // catalogue open, catalogue size, table create
#endif
    // In the run, the removal of the new table is interrupted once, and must still be made.
    RunResult r = runInChild([&] {
#ifdef _WIN32
      sys.deleteFile = [](LPCWSTR path) -> BOOL {
        static bool cancelled = false;
        if (cancelled) return kRealSysCalls.deleteFile(path);
        cancelled = true;
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
      };
#else
      sys.unlink = [](const char* path) {
        static bool interrupted = false;
        if (interrupted) return kRealSysCalls.unlink(path);
        interrupted = true;
        errno = EINTR;
        return -1;
      };
#endif
      char* argv[] = {const_cast<char*>("reelout"), input.data(), output.data(), nullptr};
      startProgram(3, argv);
    });
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(std::string(fault.failedPath()), output);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(outputError("Disk hardware failure.   Error 162"), r.out);
    EXPECT_EQ(existed, fileExists(output));
    if (existed) {
      EXPECT_EQ(kOldTable, readFile(output));
    }
    EXPECT_EQ(expected.catalogueBefore, readFile(input));
  }
}

// The version stop closes the catalogue, writing nothing into it; a close that fails there is
// the stop's line instead of the version message.
TEST_F(FaultSweep, AFailedCloseAtTheVersionStop) {
  Bytes before = makeCatalogue({makeMovie("Alpha")}, makeHeader("RX100"));
  writeFile(input, before);
  RunResult r;
  {
#ifdef _WIN32
    ScopedFault fault(SysCall::closeHandle, 1, ERROR_IO_DEVICE);
#else
    ScopedFault fault(SysCall::close, 1, EIO);
#endif
    r = runInChild([&] {
      char* argv[] = {const_cast<char*>("reelout"), input.data(), output.data(), nullptr};
      startProgram(3, argv);
    });
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string(kStartLines) + inputError("Disk hardware failure.   Error 162"), r.out);
  EXPECT_EQ(before, readFile(input));
  EXPECT_FALSE(fileExists(output));
}

TEST_F(FaultSweep, PersistentReadFaultsAreReportedAtTheirRecord) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
#ifdef _WIN32
    ScopedFault fault(SysCall::readFile, n, ERROR_IO_DEVICE, true);
#else
    ScopedFault fault(SysCall::pread, n, EIO, true);
#endif
    RunResult r = convert();
    if (!fault.fired()) {
      checkCompleted(r, false);
      break;
    }
    checkStopped(r, fault, 162);
  }
}

// Another program cuts the catalogue short during the run: records read ahead before the cut are
// read as they were, and the record that now lies partly past the end gives 100 at its place.
const char* cutPath = nullptr;
constexpr long kCutLength = 4 * 851 + 400;
#ifdef _WIN32
BOOL WINAPI cutAtSecondRead(HANDLE file, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED at) {
  static int reads = 0;
  if (++reads == 2) {
    HANDLE other = CreateFileA(cutPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetFilePointer(other, kCutLength, nullptr, FILE_BEGIN);
    SetEndOfFile(other);
    CloseHandle(other);
  }
  return kRealSysCalls.readFile(file, buffer, count, got, at);
}
#else
ssize_t cutAtSecondRead(int fd, void* buffer, size_t count, off_t offset) {
  static int reads = 0;
  if (++reads == 2 && truncate(cutPath, kCutLength) != 0) ADD_FAILURE() << "truncate failed";
  return kRealSysCalls.pread(fd, buffer, count, offset);
}
#endif

TEST_F(FaultSweep, ACatalogueCutShortDuringTheRun) {
  writeFile(input, expected.catalogueBefore);
  RunResult r = runInChild([&] {
    setReadAheadSize(2 * kRecordSize);
    cutPath = input.c_str();
#ifdef _WIN32
    sys.readFile = cutAtSecondRead;
#else
    sys.pread = cutAtSecondRead;
#endif
    char* argv[] = {const_cast<char*>("reelout"), input.data(), output.data(), nullptr};
    startProgram(3, argv);
  });
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      std::string(kStartLines) + "Alpha\r\nBeta\r\n" + inputError("Disk read error   Error 100"),
      r.out);
  EXPECT_TRUE(unfinished(expected.table).substr(0, 1025 + 2 * 883) == readFile(output));
  EXPECT_EQ(expected.catalogueBefore.substr(0, kCutLength), readFile(input));
}

TEST_F(FaultSweep, ACatalogueCutToEveryLength) {
  const Bytes whole = expected.catalogueBefore;
  for (std::size_t length = 0; length <= 3 * 851; ++length) {
    SCOPED_TRACE(length);
    Bytes cut = whole.substr(0, length);
    writeFile(input, cut);
    unlink(output.c_str());
    RunResult r = runInChild([&] {
      char* argv[] = {const_cast<char*>("reelout"), input.data(), output.data(), nullptr};
      startProgram(3, argv);
    });
    std::size_t records = length / 851;
    Bytes after = readFile(input);
    if (records < 2) {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ((records == 1 ? std::string(kStartLines) : "") +
                    "Error on input file - Disk read error   Error 100\r\n",
                r.out);
      EXPECT_EQ(cut, after);
      EXPECT_FALSE(fileExists(output));
    } else {
      std::vector<std::string> titles;
      if (records == 3) titles.push_back("Alpha");
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(completedConsole(titles), r.out);
      Bytes written = cut;
      written[6] = static_cast<char>(records);
      EXPECT_EQ(written, after);
      EXPECT_EQ(1026u + 883 * titles.size(), readFile(output).size());
    }
  }
}

}  // namespace
