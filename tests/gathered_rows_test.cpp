// Rows go out in large gathered writes, titles held back until their rows are stored. Whatever
// fails where, the console, the table and the catalogue must read exactly as with one write per
// row: these are the cases only a gathered design can get wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/row_batch.h"
#include "app/start_up.h"
#include "platform/console.h"
#include "platform/keyboard_break.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "platform/sys_calls.h"
#include "tests/test_support.h"

namespace {

constexpr std::size_t kHeader = 1025;
constexpr std::size_t kRow = 883;

// What one write per row leaves: rows before failRow stored, the failing row's title shown, then
// the error line; the table holds tableBytes of the table as it was being written.
struct Expected {
  int status;
  Bytes console;
  Bytes table;
};

class GatheredRows : public ::testing::Test {
 protected:
  void makeMovies(int count, const std::string& prefix = "Movie ") {
    movies.clear();
    titles.clear();
    for (int i = 0; i < count; ++i) {
      titles.push_back(prefix + std::to_string(i));
      movies.push_back(makeMovie(titles.back()));
    }
    catalogue = withCount(makeCatalogue(movies), 3);
    complete = expectedTable(movies);
  }

  // Titles of length bytes, running on into the fields after the title, as the console shows them.
  void lengthenTitles(std::uint8_t length) {
    titles.clear();
    for (MovieRecord& movie : movies) {
      movie.sortTitle.length = length;
      std::string shown;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&movie);
      for (int i = 1; i <= length; ++i) {
        char utf8[3];
        shown.append(utf8, static_cast<std::size_t>(cp437ToUtf8(bytes[i], utf8)));
      }
      titles.push_back(shown);
    }
    catalogue = withCount(makeCatalogue(movies), 3);
    complete = expectedTable(movies);
  }

  Expected completed() const { return {0, completedConsole(titles), complete}; }

  // The table cannot take a byte past storable (a size limit, a full disk).
  Expected limitedTo(std::size_t storable, const char* line) const {
    if (storable >= complete.size()) return completed();
    Bytes console = kStartLines;
    std::size_t rowsEnd = kHeader + kRow * movies.size();
    std::size_t shown = 0;
    if (storable >= rowsEnd) {
      shown = movies.size();
    } else if (storable >= kHeader) {
      shown = (storable - kHeader) / kRow + 1;
    }
    for (std::size_t i = 0; i < shown; ++i) console += titles[i] + "\r\n";
    const Bytes& table = storable >= rowsEnd ? complete : unfinished(complete);
    return {1, console + outputError(line), table.substr(0, storable)};
  }

  // The write of row failRow fails as a whole, and for good.
  Expected failingRow(std::size_t failRow, const char* line) const {
    Bytes console = kStartLines;
    for (std::size_t i = 0; i <= failRow; ++i) console += titles[i] + "\r\n";
    return {1, console + outputError(line),
            unfinished(complete).substr(0, kHeader + kRow * failRow)};
  }

  // The program's own code in a child, with gathered writes of rowsPerWrite rows.
  RunResult convert(
      std::size_t rowsPerWrite, const std::function<void()>& setUp = [] {}) {
    writeFile(input, catalogue);
    unlink(output.c_str());
    return runInChild([&] {
      setGatherSize(rowsPerWrite * kRow);
      setUp();
      char* argv[] = {const_cast<char*>("reelout"), input.data(), output.data(), nullptr};
      startProgram(3, argv);
    });
  }

  void check(const Expected& e, const RunResult& r) {
    EXPECT_EQ(e.status, r.status);
    EXPECT_EQ(e.console, r.out);
    Bytes table = readFile(output);
    EXPECT_TRUE(e.table == table) << "table of " << table.size() << " bytes, expected "
                                  << e.table.size();
    EXPECT_TRUE((e.status == 0 ? withCount(catalogue, movies.size() + 2) : catalogue) ==
                readFile(input));
  }

  ScratchDir dir;
  std::string input = dir / "MOVIE.DAT";
  std::string output = dir / "MOVIE.DBF";
  std::vector<MovieRecord> movies;
  std::vector<std::string> titles;
  Bytes catalogue;
  Bytes complete;
};

void limitFileSize(std::size_t bytes) {
  struct rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(GatheredRows, AFileSizeLimitAtEveryByteAroundAGatheredWriteBoundary) {
  makeMovies(10);  // gathered writes of rows 0-3, 4-7, 8-9
  std::vector<std::size_t> limits;
  // Every byte of the last row of one gathered write and the first row of the next.
  for (std::size_t at = kHeader + 3 * kRow; at <= kHeader + 5 * kRow; ++at) limits.push_back(at);
  for (std::size_t boundary : {kHeader, kHeader + 8 * kRow, kHeader + 10 * kRow})
    for (std::size_t at : {boundary - 1, boundary, boundary + 1}) limits.push_back(at);
  for (std::size_t limit : limits) {
    SCOPED_TRACE(limit);
    RunResult r = convert(4, [&] { limitFileSize(limit); });
    check(limitedTo(limit, "Disk write error   Error 101"), r);
    if (HasFailure()) break;
  }
}

TEST_F(GatheredRows, AFileSizeLimitAroundTheBoundariesOfFullSizeGatheredWrites) {
  makeMovies(3000);
  const std::size_t rowsPerWrite = kGatherSize / kRow;
  for (std::size_t w = 1; w <= 2; ++w) {
    std::size_t boundary = kHeader + kRow * rowsPerWrite * w;
    for (std::size_t limit : {boundary - 1, boundary, boundary + 1}) {
      SCOPED_TRACE(limit);
      writeFile(input, catalogue);
      unlink(output.c_str());
      RunResult r = runReelout({input, output}, {.fileSizeLimit = static_cast<long>(limit)});
      check(limitedTo(limit, "Disk write error   Error 101"), r);
    }
  }
}

// Whether a descriptor is the file at path: the fakes below touch the table's writes only.
bool isFile(int fd, const char* path) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && stat(path, &named) == 0 && opened.st_ino == named.st_ino;
}

// Faults at table offsets, through the write entry of the system-call table.
struct TableFault {
  const char* table;  // path of the table; other files are left alone
  long badOffset;     // a write covering it fails with EIO
  bool persistent;
  long capacity;  // the disk holds this many bytes of the table, then ENOSPC; -1 for no limit
  bool fired;
};
TableFault tableFault;

ssize_t faultyWrite(int fd, const void* buffer, size_t count) {
  if (!isFile(fd, tableFault.table)) return kRealSysCalls.write(fd, buffer, count);
  off_t at = lseek(fd, 0, SEEK_CUR);
  long end = static_cast<long>(at) + static_cast<long>(count);
  if (tableFault.badOffset >= at && tableFault.badOffset < end &&
      (tableFault.persistent || !tableFault.fired)) {
    tableFault.fired = true;
    errno = EIO;
    return -1;
  }
  if (tableFault.capacity >= 0 && end > tableFault.capacity) {
    long room = tableFault.capacity - static_cast<long>(at);
    if (room <= 0) {
      errno = ENOSPC;
      return -1;
    }
    count = static_cast<size_t>(room);
  }
  return kRealSysCalls.write(fd, buffer, count);
}

TEST_F(GatheredRows, ABadSectorInTheMiddleOfAGatheredWrite) {
  makeMovies(10);  // gathered writes of rows 0-3, 4-7, 8-9
  for (std::size_t row : {5, 9}) {
    for (bool persistent : {true, false}) {
      SCOPED_TRACE("row " + std::to_string(row) + (persistent ? " fails for good" : " fails once"));
      const long inRow = static_cast<long>(kHeader + row * kRow + 400);
      RunResult r = convert(4, [&] {
        tableFault = {output.c_str(), inRow, persistent, -1, false};
        sys.write = faultyWrite;
      });
      check(persistent ? failingRow(row, "Disk hardware failure.   Error 162") : completed(), r);
    }
  }
}

// A gathered write stores part of a row, and the write of the rest fails: the row is written again
// from its first byte not stored, never from its start, so the table holds each byte once.
struct CutThenFail {
  const char* table;
  long cut;         // the write covering this offset stores only the bytes before it
  bool persistent;  // whether the writes after the cut keep failing with EIO
  int state;        // 0 before the cut, 1 after it, 2 once a write after it has failed
};
CutThenFail cutThenFail;

ssize_t cutThenFailingWrite(int fd, const void* buffer, size_t count) {
  if (!isFile(fd, cutThenFail.table)) return kRealSysCalls.write(fd, buffer, count);
  long at = static_cast<long>(lseek(fd, 0, SEEK_CUR));
  if (cutThenFail.state == 0 && at < cutThenFail.cut &&
      cutThenFail.cut < at + static_cast<long>(count)) {
    cutThenFail.state = 1;
    return kRealSysCalls.write(fd, buffer, static_cast<size_t>(cutThenFail.cut - at));
  }
  if (cutThenFail.state == 1 || (cutThenFail.state == 2 && cutThenFail.persistent)) {
    cutThenFail.state = 2;
    errno = EIO;
    return -1;
  }
  return kRealSysCalls.write(fd, buffer, count);
}

TEST_F(GatheredRows, AGatheredWriteCutInARowAndThenFailing) {
  makeMovies(10);  // gathered writes of rows 0-3, 4-7, 8-9
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "fails for good" : "fails once");
    const long inRow5 = static_cast<long>(kHeader + 5 * kRow + 400);
    RunResult r = convert(4, [&] {
      cutThenFail = {output.c_str(), inRow5, persistent, 0};
      sys.write = cutThenFailingWrite;
    });
    if (persistent) {
      // The failing row is the one the cut left unfinished; its first 400 bytes stay.
      Expected e = failingRow(5, "Disk hardware failure.   Error 162");
      e.table = unfinished(complete).substr(0, static_cast<std::size_t>(inRow5));
      check(e, r);
    } else {
      check(completed(), r);
    }
  }
}

TEST_F(GatheredRows, ADiskFillingDuringTheFirstAndTheLastGatheredWrite) {
  makeMovies(10);
  for (std::size_t capacity : {kHeader + 2 * kRow + 100, kHeader + 9 * kRow + 1}) {
    SCOPED_TRACE(capacity);
    RunResult r = convert(4, [&] {
      tableFault = {output.c_str(), -1, false, static_cast<long>(capacity), false};
      sys.write = faultyWrite;
    });
    check(limitedTo(capacity, "Disk write error   Error 101"), r);
  }
}

// The table takes at most 1000 bytes a call, so a gathered write goes out in pieces, and a
// keyboard break is noted during one call: at a table write starting at an offset, or at the
// catalogue read of a record.
struct BreakPoint {
  const char* table;
  long tableOffset;
  long catalogueOffset;
};
BreakPoint breakPoint;

ssize_t shortWritesWithABreak(int fd, const void* buffer, size_t count) {
  if (!isFile(fd, breakPoint.table)) return kRealSysCalls.write(fd, buffer, count);
  if (lseek(fd, 0, SEEK_CUR) == breakPoint.tableOffset) noteKeyboardBreak();
  return kRealSysCalls.write(fd, buffer, count < 1000 ? count : 1000);
}

ssize_t readWithABreak(int fd, void* buffer, size_t count, off_t offset) {
  if (offset == breakPoint.catalogueOffset) noteKeyboardBreak();
  return kRealSysCalls.pread(fd, buffer, count, offset);
}

// The break is taken once the call it came in returns: in the write of a batch, with the bytes
// that write stored; otherwise where the next title would be written, with the rows gathered so
// far written first, however many pieces that takes. Either way the titles of the rows stored
// whole, then "^C".
TEST_F(GatheredRows, AKeyboardBreakWhileAGatheredWriteGoesOutInPieces) {
  makeMovies(10);  // gathered writes of rows 0-3, 4-7, 8-9
  struct Case {
    const char* name;
    long tableOffset;
    long catalogueOffset;
    std::size_t rowsStored;
    std::size_t tableBytes;
  };
  const Case kCases[] = {
      // The second piece of rows 4-7 ends in row 6: rows up to 5 are whole.
      {"in the table write", static_cast<long>(kHeader + 4 * kRow + 1000), -1, 6,
       kHeader + 4 * kRow + 2000},
      // Rows 4-6 are gathered when the break comes; the title of row 7 never shows.
      {"in the catalogue read of row 7", -1, 9 * 851, 7, kHeader + 7 * kRow},
      // The last gathered write (rows 8-9) is the run's own final store, not one made for a row.
      {"in the last table write", static_cast<long>(kHeader + 8 * kRow), -1, 9,
       kHeader + 8 * kRow + 1000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult r = convert(4, [&] {
      breakPoint = {output.c_str(), c.tableOffset, c.catalogueOffset};
      setReadAheadSize(851);
      sys.write = shortWritesWithABreak;
      sys.pread = readWithABreak;
    });
    Bytes console = kStartLines;
    for (std::size_t i = 0; i < c.rowsStored; ++i) console += titles[i] + "\r\n";
    check({breakStatus(), console + "^C\r\n", unfinished(complete).substr(0, c.tableBytes)}, r);
  }
}

// A catalogue read that fails while rows are held: the held rows go out before the input's error
// line, and when one of them cannot be stored, its own output error is the line instead, as one
// write per row would have reported it first.
ssize_t readFailingAtRecord7(int fd, void* buffer, size_t count, off_t offset) {
  if (offset <= 7 * 851 && 7 * 851 < offset + static_cast<off_t>(count)) {
    errno = EIO;
    return -1;
  }
  return kRealSysCalls.pread(fd, buffer, count, offset);
}

TEST_F(GatheredRows, ACatalogueReadFailureWhileRowsAreHeld) {
  makeMovies(10);
  for (long capacity : {-1L, static_cast<long>(kHeader + 3 * kRow + 10)}) {
    SCOPED_TRACE(capacity);
    RunResult r = convert(kGatherSize / kRow, [&] {
      setReadAheadSize(2 * 851);
      tableFault = {output.c_str(), -1, false, capacity, false};
      sys.write = faultyWrite;
      sys.pread = readFailingAtRecord7;
    });
    if (capacity < 0) {
      // Records 2-6 are rows 0-4; record 7 fails.
      Bytes console = kStartLines;
      for (int i = 0; i < 5; ++i) console += titles[i] + "\r\n";
      check({1, console + inputError("Disk hardware failure.   Error 162"),
             unfinished(complete).substr(0, kHeader + 5 * kRow)},
            r);
    } else {
      check(limitedTo(static_cast<std::size_t>(capacity), "Disk write error   Error 101"), r);
    }
  }
}

// The held rows go out because the input failed, in pieces, and a break comes during one of
// them: the break ends that store as a break ends any, with the titles of the rows stored whole,
// then "^C" in place of the input's line.
TEST_F(GatheredRows, AKeyboardBreakWhileTheRowsGoOutBeforeAnInputError) {
  makeMovies(10);
  struct Case {
    long tableOffset;  // the piece during which the break comes
    std::size_t rowsStored;
    std::size_t tableBytes;
  };
  // Records 2-6 are rows 0-4, held when record 7 fails; pieces of 1000 bytes.
  const Case kCases[] = {{static_cast<long>(kHeader + 1000), 2, kHeader + 2000},
                         {static_cast<long>(kHeader + 4000), 5, kHeader + 5 * kRow}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tableOffset);
    RunResult r = convert(kGatherSize / kRow, [&] {
      breakPoint = {output.c_str(), c.tableOffset, -1};
      setReadAheadSize(2 * 851);
      sys.write = shortWritesWithABreak;
      sys.pread = readFailingAtRecord7;
    });
    Bytes console = kStartLines;
    for (std::size_t i = 0; i < c.rowsStored; ++i) console += titles[i] + "\r\n";
    check({breakStatus(), console + "^C\r\n", unfinished(complete).substr(0, c.tableBytes)}, r);
  }
}

ssize_t faultyWriteWithABreak(int fd, const void* buffer, size_t count) {
  if (isFile(fd, breakPoint.table) && lseek(fd, 0, SEEK_CUR) == breakPoint.tableOffset)
    noteKeyboardBreak();
  return faultyWrite(fd, buffer, count);
}

// A break and a row that cannot be stored in one run. Rows held when the break comes go out
// first, and one that fails then is reported as its own failure, as one write per row would have
// reported it before the break was seen. A break that comes in a write of rows ends the run as a
// break: the titles of the rows stored whole, never the failing row's, then "^C".
TEST_F(GatheredRows, AKeyboardBreakAndARowThatCannotBeStored) {
  makeMovies(10);
  const long row5 = static_cast<long>(kHeader + 5 * kRow);
  const long disk = static_cast<long>(kHeader + 3 * kRow + 10);
  Bytes rows0To4 = kStartLines;
  for (std::size_t i = 0; i < 5; ++i) rows0To4 += titles[i] + "\r\n";
  struct Case {
    const char* name;
    std::size_t rowsPerWrite;
    BreakPoint at;
    TableFault fault;
    Expected expected;
  };
  const Case kCases[] = {
      // Rows 0-4 are held when the break comes; the disk takes rows 0-2 and 10 bytes of row 3.
      {"a break before held rows that fill the disk", kGatherSize / kRow,
       {output.c_str(), -1, 7 * 851}, {output.c_str(), -1, false, disk, false},
       limitedTo(static_cast<std::size_t>(disk), "Disk write error   Error 101")},
      // The write of rows 4-7 fails, the break noted in it; row 4 alone is stored, row 5 fails.
      {"a break in a write of rows that then fails", 4,
       {output.c_str(), static_cast<long>(kHeader + 4 * kRow), -1},
       {output.c_str(), row5 + 400, true, -1, false},
       {breakStatus(), rows0To4 + "^C\r\n", unfinished(complete).substr(0, static_cast<std::size_t>(row5))}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult r = convert(c.rowsPerWrite, [&] {
      breakPoint = c.at;
      tableFault = c.fault;
      setReadAheadSize(851);
      sys.write = faultyWriteWithABreak;
      sys.pread = readWithABreak;
    });
    check(c.expected, r);
  }
}

// Titles of any length are held back with their rows (long ones make the console, not the
// gather buffer, decide when rows go out), and the console never loses one.
TEST_F(GatheredRows, LongTitlesHeldBackWithTheirRows) {
  makeMovies(3000);
  lengthenTitles(250);
  writeFile(input, catalogue);
  RunResult r = runReelout({input, output}, {.stdoutPath = dir / "console"});
  r.out = readFile(dir / "console");
  ASSERT_GT(r.out.size(), 3000u * 250);
  check(completed(), r);
  // Failing deep into the run: no title past the failing row's may have reached the console.
  const std::size_t limit = kHeader + kRow * 1500 + 100;
  writeFile(input, catalogue);
  unlink(output.c_str());
  r = runReelout({input, output},
                 {.fileSizeLimit = static_cast<long>(limit), .stdoutPath = dir / "console2"});
  r.out = readFile(dir / "console2");
  check(limitedTo(limit, "Disk write error   Error 101"), r);
}

// A break noted in a console write that goes through whole: the console writes on, and the break
// is taken at the run's next check, after the titles of the rows already stored are out. The
// console still reads as titles of the rows stored whole, each on its own line, then "^C".
struct ConsoleBreak {
  int atCall;
  int calls;
};
ConsoleBreak consoleBreak;

ssize_t consoleWriteWithABreak(int fd, const void* buffer, size_t count) {
  if (++consoleBreak.calls == consoleBreak.atCall) noteKeyboardBreak();
  return kRealSysCalls.consoleWrite(fd, buffer, count);
}

TEST_F(GatheredRows, AKeyboardBreakNotedInAConsoleWrite) {
  makeMovies(600);  // some 150 KiB of titles: the console buffer is written several times
  lengthenTitles(250);  // the console buffer fills inside the titles of a batch
  for (int atCall : {1, 2, 3}) {
    SCOPED_TRACE(atCall);
    RunResult r = convert(50, [&] {
      consoleBreak = {atCall, 0};
      sys.consoleWrite = consoleWriteWithABreak;
    });
    Bytes table = readFile(output);
    ASSERT_GE(table.size(), kHeader);
    std::size_t whole = (table.size() - kHeader) / kRow;
    ASSERT_LT(whole, movies.size()) << "the run was not stopped";
    Bytes console = kStartLines;
    for (std::size_t i = 0; i < whole; ++i) console += titles[i] + "\r\n";
    check({breakStatus(), console + "^C\r\n",
           unfinished(complete).substr(0, kHeader + kRow * whole)},
          r);
  }
}

// At every write of the table, the console has shown no title whose row is not yet in the file.
struct TitleWatch {
  const char* table;
  std::size_t consoleLines;  // lines the console has written out
  bool aheadOfTable;
};
TitleWatch titleWatch;

ssize_t countingConsoleWrite(int fd, const void* buffer, size_t count) {
  const char* text = static_cast<const char*>(buffer);
  for (size_t i = 0; i + 1 < count; ++i)
    titleWatch.consoleLines += text[i] == '\r' && text[i + 1] == '\n';
  return kRealSysCalls.consoleWrite(fd, buffer, count);
}

ssize_t watchingWrite(int fd, const void* buffer, size_t count) {
  struct stat opened, table;
  if (fstat(fd, &opened) == 0 && stat(titleWatch.table, &table) == 0 &&
      opened.st_ino == table.st_ino && table.st_size > static_cast<off_t>(kHeader)) {
    std::size_t rows = (static_cast<std::size_t>(table.st_size) - kHeader) / kRow;
    if (titleWatch.consoleLines > 3 + rows) titleWatch.aheadOfTable = true;  // 3 start lines
  }
  return kRealSysCalls.write(fd, buffer, count);
}

TEST_F(GatheredRows, ATitleShowsOnlyOnceItsRowIsStored) {
  makeMovies(3000);
  for (MovieRecord& movie : movies) movie.sortTitle.length = 250;  // the console fills often
  catalogue = makeCatalogue(movies);
  RunResult r = convert(kGatherSize / kRow, [&] {
    titleWatch = {output.c_str(), 0, false};
    sys.write = watchingWrite;
    sys.consoleWrite = countingConsoleWrite;
    // Reported through a file: the child's memory is its own.
    processEndHook = [](int status) {
      if (titleWatch.aheadOfTable) writeFile(std::string(titleWatch.table) + ".ahead", "");
      _exit(status);
    };
  });
  EXPECT_EQ(0, r.status);
  EXPECT_GT(r.out.size(), 3000u * 250);
  EXPECT_FALSE(fileExists(output + ".ahead")) << "a title was shown before its row was stored";
}

TEST_F(GatheredRows, AKeyboardBreakWhileAGatheredWriteIsBlockedOnAFullPipe) {
  makeMovies(3000);
  writeFile(input, catalogue);
  std::string fifo = dir / "pipe";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Started run = startReelout({input, fifo});
  // The handshake: the program waits in a write to the full pipe.
  ::testing::AssertionResult blocked = blockedIn(run.pid, Blocking::write, reader);
  if (!blocked) kill(run.pid, SIGKILL);
  ASSERT_TRUE(blocked);
  kill(run.pid, SIGINT);
  RunResult r =
      finish(run, std::chrono::seconds(10), "the break to end a write blocked on a full pipe");
  const Bytes& console = r.out;
  fcntl(reader, F_SETFL, 0);
  Bytes received = readToEnd(reader, std::chrono::seconds(10), "the end of the table's pipe");
  EXPECT_TRUE(endedByBreak(r));
  ASSERT_GT(received.size(), kHeader);
  EXPECT_TRUE(unfinished(complete).substr(0, received.size()) == received);
  Bytes shown = kStartLines;
  for (std::size_t i = 0; i < (received.size() - kHeader) / kRow; ++i) shown += titles[i] + "\r\n";
  EXPECT_EQ(shown + "^C\r\n", console);
  EXPECT_TRUE(catalogue == readFile(input));
}

}  // namespace
