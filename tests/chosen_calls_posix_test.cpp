// Whole runs of the program's code in which one system call is chosen by what it does (the close
// of the table, every console write, the write or open that is about to block), not by its
// number in the run, so that a call that is missing or made twice shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <thread>

#include "app/start_up.h"
#include "platform/record_file.h"
#include "platform/sys_calls.h"
#include "tests/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a fake in the child tells the test: anonymous shared memory, set up before the fork.
struct Seen {
  std::atomic<bool> tableClosed;
  std::atomic<Clock::rep> breakAt;  // when the break was raised, 0 before
};
Seen* seen() {
  static Seen* shared = [] {
    void* memory =
        mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    return new (memory) Seen{};
  }();
  return shared;
}

// Whether a descriptor is the file at path.
bool isFile(int fd, const char* path) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && stat(path, &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

class ChosenCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    seen()->tableClosed = false;
    seen()->breakAt = 0;
  }

  void makeMovies(int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
      titles.push_back(prefix + std::to_string(i));
      movies.push_back(makeMovie(titles.back()));
    }
    catalogue = withCount(makeCatalogue(movies), 5);
    writeFile(input, catalogue);
  }

  // The program's code in a child, on the two paths, with setUp's fakes in place.
  Started start(const std::string& table, const std::function<void()>& setUp) {
    return startInChild([&] {
      setUp();
      char* argv[] = {const_cast<char*>("reelout"), input.data(), const_cast<char*>(table.c_str()),
                      nullptr};
      startProgram(3, argv);
    });
  }

  ScratchDir dir;
  std::string input = dir / "MOVIE.DAT";
  std::string output = dir / "MOVIE.DBF";
  std::vector<MovieRecord> movies;
  std::vector<std::string> titles;
  Bytes catalogue;
};

const char* closingTable = nullptr;
int closeError = 0;

// The table's descriptor is released, as Linux does even when close reports a failure.
int failingTableClose(int fd) {
  if (!isFile(fd, closingTable)) return kRealSysCalls.close(fd);
  seen()->tableClosed = true;
  kRealSysCalls.close(fd);
  errno = closeError;
  return -1;
}

// The table's own close is the last check of its bytes (a network file system reports a failed
// write there): a failure is an output error, with the table complete and the catalogue already
// written back. An interrupted close has still released the descriptor and is no failure.
TEST_F(ChosenCalls, TheTablesOwnCloseFails) {
  makeMovies(3, "Movie ");
  struct Case {
    int error;
    int status;
    std::string console;
  };
  Bytes titleLines = kStartLines;
  for (const std::string& title : titles) titleLines += title + "\r\n";
  const Case kCases[] = {
      {EIO, 1, titleLines + outputError("Disk hardware failure.   Error 162")},
      {ENOSPC, 1, titleLines + outputError("Disk write error   Error 101")},
      {EDQUOT, 1, titleLines + outputError("Disk write error   Error 101")},
      {EINTR, 0, completedConsole(titles)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::strerror(c.error));
    writeFile(input, catalogue);
    unlink(output.c_str());
    seen()->tableClosed = false;
    RunResult r = finish(start(output, [&] {
      closingTable = output.c_str();
      closeError = c.error;
      sys.close = failingTableClose;
    }));
    EXPECT_TRUE(seen()->tableClosed) << "the run never closed the table itself";
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.console, r.out);
    EXPECT_TRUE(expectedTable(movies) == readFile(output));
    EXPECT_EQ(withCount(catalogue, static_cast<std::uint16_t>(movies.size() + 2)), readFile(input));
  }
}

// How much of each console write the console takes.
enum class Take { oneByte, oneByteThenWouldBlock, half, allButOne };
Take take;
int consoleCalls = 0;

ssize_t takingConsoleWrite(int fd, const void* buffer, size_t count) {
  ++consoleCalls;
  std::size_t part = count;
  switch (take) {
    case Take::oneByte:
      part = 1;
      break;
    case Take::oneByteThenWouldBlock:
      if (consoleCalls % 2 == 0) {
        errno = EAGAIN;
        return -1;
      }
      part = 1;
      break;
    case Take::half:
      part = count > 1 ? count / 2 : count;
      break;
    case Take::allButOne:
      part = count > 1 ? count - 1 : count;
      break;
  }
  return kRealSysCalls.consoleWrite(fd, buffer, part < count ? part : count);
}

// A console that takes less than it is given, however little, still gets every byte once and in
// order; "would block" is waited out.
TEST_F(ChosenCalls, AConsoleThatTakesPartOfEachWrite) {
  makeMovies(200, "Caf\x82 number ");  // 0x82: two bytes of UTF-8, split by some of the writes
  for (std::string& title : titles) title.replace(3, 1, "\xC3\xA9");
  struct Case {
    const char* name;
    Take take;
  };
  const Case kCases[] = {{"one byte", Take::oneByte},
                         {"one byte, then would block", Take::oneByteThenWouldBlock},
                         {"half", Take::half},
                         {"all but one", Take::allButOne}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(input, catalogue);
    RunResult r = finish(start(output, [&] {
      take = c.take;
      sys.consoleWrite = takingConsoleWrite;
    }));
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(completedConsole(titles) == r.out)
        << r.out.size() << " console bytes, " << completedConsole(titles).size() << " expected";
    EXPECT_TRUE(expectedTable(movies) == readFile(output));
  }
}

// A keyboard break that comes just before a call that blocks for good, the break noted by the
// program's own handler before the call starts: a write to a full pipe nobody reads, or the open
// of a pipe nobody opens for reading, also well after the break's first interruption has passed.
// The call must not keep the break waiting: "^C" and status 255, where a call that kept it would
// wait for ever (the limit is only there so that such a run fails).
const char* blockingPath = nullptr;
bool breakLongBefore = false;

void raiseTheBreak() {
  if (seen()->breakAt == 0) seen()->breakAt = Clock::now().time_since_epoch().count();
  raise(SIGINT);
  // Several timer periods go by before the call; a sleep the timer cuts short is slept on.
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(breakLongBefore ? 100 : 0);
  while (Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

ssize_t breakBeforeTableWrite(int fd, const void* buffer, size_t count) {
  if (isFile(fd, blockingPath)) raiseTheBreak();
  return kRealSysCalls.write(fd, buffer, count);
}

int breakBeforeTableOpen(const char* path, int flags, mode_t mode) {
  if (std::strcmp(path, blockingPath) == 0) raiseTheBreak();
  return kRealSysCalls.open(path, flags, mode);
}

TEST_F(ChosenCalls, AKeyboardBreakJustBeforeACallThatBlocks) {
  makeMovies(3, "Movie ");
  std::string fifo = dir / "pipe";
  struct Case {
    const char* name;
    bool fullPipe;  // a reader that never reads, and a pipe already full; else no reader at all
    Bytes console;
    bool longBefore = false;
  };
  const Case kCases[] = {
      {"a write to a full pipe", true, kStartLines + std::string("^C\r\n")},
      {"the open of a pipe nobody reads", false, "^C\r\n"},
      {"the open, the break 100 ms before it", false, "^C\r\n", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    seen()->breakAt = 0;
    writeFile(input, catalogue);
    unlink(fifo.c_str());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    int reader = -1;
    Bytes filled;
    if (c.fullPipe) {
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      ASSERT_GE(filler, 0);
      fcntl(filler, F_SETPIPE_SZ, 4096);
      const Bytes chunk(512, 'f');
      while (write(filler, chunk.data(), chunk.size()) > 0) filled += chunk;
      ASSERT_EQ(EAGAIN, errno);
      close(filler);
    }
    Started run = start(fifo, [&] {
      blockingPath = fifo.c_str();
      breakLongBefore = c.longBefore;
      if (c.fullPipe) {
        sys.write = breakBeforeTableWrite;
      } else {
        sys.open = breakBeforeTableOpen;
      }
    });
    // The break is raised once the run has got that far; from then on it has ten seconds.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (seen()->breakAt == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Clock::rep breakAt = seen()->breakAt;
    EXPECT_NE(0, breakAt) << "the run never came to the call";
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::time_point(Clock::duration(breakAt)) + std::chrono::seconds(10) - Clock::now());
    RunResult r = finish(run, std::max(limit, std::chrono::milliseconds(0)),
                         "the break, noted just before the call blocked, to end the run");
    EXPECT_TRUE(endedByBreak(r));
    EXPECT_EQ(c.console, r.out);
    EXPECT_EQ(catalogue, readFile(input));
    if (reader >= 0) {
      Bytes received;
      char chunk[4096];
      for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
        received.append(chunk, static_cast<std::size_t>(n));
      close(reader);
      EXPECT_TRUE(filled == received) << "the program wrote " << received.size() - filled.size()
                                      << " bytes into a pipe that had no room";
    }
  }
}

// A break noted in a call that goes through is seen at the run's next check, where the console
// would have shown more: before the output is created, or after the end byte (the run has done
// everything but its last lines). One that cuts record 1's own read short is seen at once, with
// the start lines the stop on record 1 shows. With the shipped read-ahead, record 1 comes in the
// first block: a break that cuts that block short is not lost when the record's own read, the
// fallback, then goes through. Before the output is created, a file there keeps every byte.
struct BreakInCall {
  long readOffset;    // the catalogue read at this offset notes the break; -1: none
  bool cutShort;      // that read then fails with EINTR; else it goes through
  bool inEndByte;     // the table's end byte notes the break
  bool inOutputOpen;  // the output's first open notes the break as it goes through
};
BreakInCall breakInCall;

ssize_t readWithABreak(int fd, void* buffer, size_t count, off_t offset) {
  static bool done = false;
  if (!done && offset == breakInCall.readOffset) {
    done = true;
    raise(SIGINT);
    if (breakInCall.cutShort) {
      errno = EINTR;
      return -1;
    }
  }
  return kRealSysCalls.pread(fd, buffer, count, offset);
}

int openWithABreak(const char* path, int flags, mode_t mode) {
  static bool done = false;
  int fd = kRealSysCalls.open(path, flags, mode);
  if (!done && breakInCall.inOutputOpen && std::strcmp(path, blockingPath) == 0) {
    done = true;
    raise(SIGINT);
  }
  return fd;
}

ssize_t writeWithABreakAtTheEndByte(int fd, const void* buffer, size_t count) {
  ssize_t n = kRealSysCalls.write(fd, buffer, count);
  if (breakInCall.inEndByte && isFile(fd, blockingPath) && count == 1 &&
      *static_cast<const char*>(buffer) == '\x1A')
    raise(SIGINT);
  return n;
}

TEST_F(ChosenCalls, AKeyboardBreakSeenAtTheRunsNextCheck) {
  makeMovies(3, "Movie ");
  const Bytes notVersion2 = makeCatalogue(movies, makeHeader("RX100"));
  const Bytes older = "an older table, kept byte for byte";
  Bytes allTitles = kStartLines;
  for (const std::string& title : titles) allTitles += title + "\r\n";
  constexpr std::size_t kShipped = 0;
  struct Case {
    const char* name;
    std::size_t readAhead;
    BreakInCall at;
    Bytes catalogue;
    Bytes console;
    bool outputCreated;
    Bytes catalogueAfter;
    bool nothingThere = false;  // no file at the output path before the run
  };
  const Bytes counted = withCount(catalogue, static_cast<std::uint16_t>(movies.size() + 2));
  const Case kCases[] = {
      {"record 1's own read, a catalogue",
       851,
       {851, false, false, false},
       catalogue,
       "^C\r\n",
       false,
       catalogue},
      {"record 1's own read, not version 2.0",
       851,
       {851, false, false, false},
       notVersion2,
       "^C\r\n",
       false,
       notVersion2},
      {"record 1's own read cut short",
       851,
       {851, true, false, false},
       catalogue,
       kStartLines + std::string("^C\r\n"),
       false,
       catalogue},
      {"the first block, cut short",
       kShipped,
       {0, true, false, false},
       catalogue,
       "^C\r\n",
       false,
       catalogue},
      {"the first block, going through",
       kShipped,
       {0, false, false, false},
       catalogue,
       "^C\r\n",
       false,
       catalogue},
      {"the output's open",
       kShipped,
       {-1, false, false, true},
       catalogue,
       "^C\r\n",
       false,
       catalogue},
      {"the output's creation",
       kShipped,
       {-1, false, false, true},
       catalogue,
       "^C\r\n",
       false,
       catalogue,
       true},
      {"the end byte",
       kShipped,
       {-1, false, true, false},
       catalogue,
       allTitles + "^C\r\n",
       true,
       counted},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(input, c.catalogue);
    unlink(output.c_str());
    if (!c.nothingThere) writeFile(output, older);
    RunResult r = finish(start(output, [&] {
      breakInCall = c.at;
      blockingPath = output.c_str();
      if (c.readAhead != kShipped) setReadAheadSize(c.readAhead);
      sys.pread = readWithABreak;
      sys.write = writeWithABreakAtTheEndByte;
      sys.open = openWithABreak;
    }));
    EXPECT_TRUE(endedByBreak(r));
    EXPECT_EQ(c.console, r.out);
    if (c.nothingThere) {
      EXPECT_FALSE(fileExists(output)) << "the table made for the run is still there";
      continue;
    }
    ASSERT_TRUE(fileExists(output));
    EXPECT_TRUE((c.outputCreated ? expectedTable(movies) : older) == readFile(output));
    EXPECT_EQ(c.catalogueAfter, readFile(input));
  }
}

// A break in a later block of the shipped read-ahead, cut short or going through: the record the
// block began with is read on its own, and the break ends the run before that record's row. The
// rows converted before it go out with their titles; the table says 0 rows and has no end byte.
TEST_F(ChosenCalls, AKeyboardBreakInALaterReadAheadBlock) {
  makeMovies(100, "Movie ");
  constexpr long kSecondBlock = (64 * 1024 / 851) * 851;  // record 77, the 76th movie
  const std::size_t before = kSecondBlock / 851 - 2;
  Bytes console = kStartLines;
  for (std::size_t i = 0; i < before; ++i) console += titles[i] + "\r\n";
  const std::vector<MovieRecord> stored(movies.begin(), movies.begin() + static_cast<long>(before));
  for (bool cutShort : {true, false}) {
    SCOPED_TRACE(cutShort ? "cut short" : "going through");
    writeFile(input, catalogue);
    unlink(output.c_str());
    RunResult r = finish(start(output, [&] {
      breakInCall = {kSecondBlock, cutShort, false, false};
      sys.pread = readWithABreak;
    }));
    EXPECT_TRUE(endedByBreak(r));
    EXPECT_EQ(console + "^C\r\n", r.out);
    EXPECT_TRUE(unfinished(expectedTable(stored)).substr(0, 1025 + 883 * before) ==
                readFile(output));
    EXPECT_EQ(catalogue, readFile(input));
  }
}

// The end's last text is cut short by a break, as a write that waits for a reader is: every end
// takes the break there alike, a completed run's, an error's and the version stop's. After every
// line comes "^C", and the end is the break's, on a pipe and on a terminal. A completed run has
// done all its work before: table and catalogue are whole.
const char* lastTextMarker = nullptr;
int lastTextCuts = 0;

ssize_t breakInTheLastText(int fd, const void* buffer, size_t count) {
  std::string_view text(static_cast<const char*>(buffer), count);
  if (lastTextCuts == 0 && text.find(lastTextMarker) != std::string_view::npos) {
    ++lastTextCuts;
    raise(SIGINT);
    errno = EINTR;
    return -1;
  }
  return kRealSysCalls.consoleWrite(fd, buffer, count);
}

// The program's code in a child whose standard output is a terminal (a pseudo-terminal in raw
// mode, so CR LF stay as they are); out reads what it shows.
Started startOnTerminal(const std::function<void()>& body) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  std::string slavePath = ptsname(master);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int slave = open(slavePath.c_str(), O_RDWR);
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    dup2(slave, 1);
    close(slave);
    body();
    _exit(97);
  }
  return {child, master};
}

// Terminal text without its escape sequences (colours, the reset at the end).
Bytes withoutEscapes(const Bytes& shown) {
  Bytes plain;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\x1B') {
      plain += shown[i];
      continue;
    }
    i += 2;  // ESC [
    while (i < shown.size() && !std::isalpha(static_cast<unsigned char>(shown[i]))) ++i;
  }
  return plain;
}

TEST_F(ChosenCalls, AKeyboardBreakInTheEndsLastText) {
  makeMovies(3, "Movie ");
  const Bytes notVersion2 = makeCatalogue(movies, makeHeader("RX100"));
  struct Case {
    const char* name;
    const char* marker;
    Bytes catalogue;
    std::string inputPath;
    Bytes console;
  };
  const Case kCases[] = {
      {"a completed run", "File conversion completed", catalogue, input, completedConsole(titles)},
      {"an error's end", "Error on input file", catalogue, dir / "missing.dat",
       inputError("File not found   Error 2")},
      {"the version stop", "version 2.0", notVersion2, input,
       std::string(kStartLines) + "\r\nInput file is not a version 2.0 file!\r\n\r\n"},
  };
  for (bool terminal : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (terminal ? " on a terminal" : " on a pipe"));
      writeFile(input, c.catalogue);
      unlink(output.c_str());
      auto body = [&] {
        lastTextMarker = c.marker;
        lastTextCuts = 0;
        sys.consoleWrite = breakInTheLastText;
        char* argv[] = {const_cast<char*>("reelout"), const_cast<char*>(c.inputPath.c_str()),
                        output.data(), nullptr};
        startProgram(3, argv);
      };
      RunResult r = finish(terminal ? startOnTerminal(body) : startInChild(body));
      EXPECT_TRUE(endedByBreak(r));
      EXPECT_EQ(c.console + "^C\r\n", terminal ? withoutEscapes(r.out) : r.out);
      if (std::string(c.marker) == "File conversion completed") {
        EXPECT_TRUE(expectedTable(movies) == readFile(output));
        EXPECT_EQ(withCount(catalogue, static_cast<std::uint16_t>(movies.size() + 2)),
                  readFile(input));
      } else {
        EXPECT_EQ(c.catalogue, readFile(input));
      }
    }
  }
}

}  // namespace
