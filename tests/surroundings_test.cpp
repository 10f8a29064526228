// The built program in surroundings a service manager, a cron job or a slow reader give it:
// standard descriptors closed, a console that would block, a console reader that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/test_support.h"

namespace {

struct Outcome {
  int status = -1;
  Bytes console;  // empty when standard output was closed
  Bytes catalogue;
  Bytes table;
  bool tableExists = false;
};

// Starts the built program on the two paths with standard output on the pipe's write end (which
// this process then closes) and the standard descriptors in closedMask (bit n: descriptor n)
// closed.
pid_t startOnPipe(int (&ends)[2], int closedMask, const std::string& input,
                  const std::string& output) {
  int binary = open(REELOUT_BINARY, O_RDONLY | O_CLOEXEC);
  pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    for (int fd = 0; fd <= 2; ++fd) {
      if (closedMask & (1 << fd)) close(fd);
    }
    char program[] = "reelout";
    std::string in = input, out = output;
    char* argv[] = {program, in.data(), out.data(), nullptr};
    fexecve(binary, argv, environ);
    _exit(98);
  }
  close(binary);
  close(ends[1]);
  return child;
}

// Runs the program with the descriptors in closedMask closed; standard output, when open, is a
// pipe read to its end.
Outcome runClosing(int closedMask, const std::string& input, const std::string& output) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  pid_t child = startOnPipe(ends, closedMask, input, output);
  Outcome o;
  RunResult r = finish({child, ends[0]});
  o.console = r.out;
  o.status = r.status;
  o.catalogue = readFile(input);
  o.tableExists = fileExists(output);
  if (o.tableExists) o.table = readFile(output);
  return o;
}

class Surroundings : public ::testing::Test {
 protected:
  // A catalogue of count movies with titles of 40-odd bytes.
  void writeLongTitledCatalogue(int count) {
    for (int i = 0; i < count; ++i) {
      titles.push_back(std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i));
      movies.push_back(makeMovie(titles.back()));
    }
    catalogue = makeCatalogue(movies);
    writeFile(input, catalogue);
  }

  // The program with its console on a small non-blocking pipe; returns the pipe's read end.
  int startOnNonBlockingPipe(pid_t& child) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    child = startOnPipe(ends, 0, input, output);
    return ends[0];
  }

  ScratchDir dir;
  std::string input = dir / "MOVIE.DAT";
  std::string output = dir / "MOVIE.DBF";
  std::vector<MovieRecord> movies;
  std::vector<std::string> titles;
  Bytes catalogue;
};

// A closed descriptor would be the catalogue's or the table's number, and the console would
// write its lines into that file: each run must leave both files exactly as a normal run does.
TEST_F(Surroundings, ClosedStandardDescriptorsChangeNothingInTheFiles) {
  for (int i = 0; i < 300; ++i) movies.push_back(makeMovie("Movie number " + std::to_string(i)));
  struct Case {
    const char* name;
    Bytes catalogue;
    bool outputIsDirectory;
  };
  const Case kCases[] = {
      {"completed", withCount(makeCatalogue(movies), 7), false},
      {"input stop", makeCatalogue({}).substr(0, 851), false},
      {"output stop", withCount(makeCatalogue(movies), 7), true},
      {"version stop", withCount(makeCatalogue(movies, makeHeader("RX201")), 7), false},
  };
  for (const Case& c : kCases) {
    std::string out = c.outputIsDirectory ? dir.path() : output;
    writeFile(input, c.catalogue);
    unlink(output.c_str());
    Outcome normal = runClosing(0, input, out);
    ASSERT_NE(98, normal.status);
    for (int mask = 1; mask <= 7; ++mask) {
      SCOPED_TRACE(std::string(c.name) + ", closed mask " + std::to_string(mask));
      writeFile(input, c.catalogue);
      unlink(output.c_str());
      Outcome o = runClosing(mask, input, out);
      EXPECT_EQ(normal.status, o.status);
      EXPECT_TRUE(normal.catalogue == o.catalogue);
      EXPECT_EQ(normal.tableExists, o.tableExists);
      EXPECT_TRUE(normal.table == o.table) << o.table.size();
      if (mask & 2) {
        EXPECT_EQ("", o.console);
      } else {
        EXPECT_EQ(normal.console, o.console);
      }
    }
  }
  // The completed run changes bytes 6-7 of the catalogue and nothing else.
  writeFile(input, kCases[0].catalogue);
  Outcome o = runClosing(7, input, output);
  EXPECT_EQ(0, o.status);
  EXPECT_TRUE(withCount(kCases[0].catalogue, 302) == o.catalogue);
  EXPECT_TRUE(expectedTable(movies) == o.table);
}

// A console on a non-blocking pipe read slowly: every line arrives, the last one included.
TEST_F(Surroundings, ANonBlockingConsoleReadSlowlyGetsEveryLine) {
  writeLongTitledCatalogue(2000);
  pid_t child = 0;
  int reader = startOnNonBlockingPipe(child);
  ASSERT_GE(reader, 0);
  Bytes console;
  char chunk[1024];
  for (;;) {
    struct pollfd ready = {reader, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) {
      ADD_FAILURE() << "no console text for 10 s after " << console.size() << " bytes";
      break;
    }
    ssize_t n = read(reader, chunk, sizeof chunk);
    if (n <= 0) break;
    console.append(chunk, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(reader);
  EXPECT_EQ(0, finish({child, -1}).status);
  EXPECT_TRUE(completedConsole(titles) == console) << console.size();
  EXPECT_TRUE(expectedTable(movies) == readFile(output));
}

// No signal pending for the process any more: it has taken them, or it has ended.
::testing::AssertionResult signalTaken(pid_t pid) {
  std::string status = "/proc/" + std::to_string(pid) + "/status";
  Bytes text;
  for (int i = 0; i < 1000; ++i) {
    text = readFile(status);
    if (text.find("SigPnd:\t0000000000000000") != std::string::npos &&
        text.find("ShdPnd:\t0000000000000000") != std::string::npos)
      return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ::testing::AssertionFailure()
         << "process " << pid << " had not taken its signal after 5 s";
}

// The process whose parent is parent, once there is one; -1 after five seconds.
pid_t childOf(pid_t parent) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
      // pid (name) state ppid ...: the name may hold spaces and parentheses.
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      char state;
      pid_t ppid = 0;
      if (rest >> state >> ppid && ppid == parent) return std::stoi(entry.path().filename());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// Ctrl-C in a shell loop over catalogues: the terminal sends SIGINT to the whole foreground group,
// and a shell stops its loop only when its command died by that signal. The loop stops at the
// first run; the second catalogue is never converted.
TEST_F(Surroundings, ACtrlCStopsAShellLoop) {
  writeLongTitledCatalogue(3000);  // more console text than the pipe holds
  writeFile(dir / "A.DAT", catalogue);
  writeFile(dir / "B.DAT", catalogue);
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const std::string script = "cd '" + dir.path() +
                             "' && for f in A B; do '" REELOUT_BINARY
                             "' $f.DAT $f.DBF; echo after $f; done";
  pid_t shell = fork();
  if (shell == 0) {
    setpgid(0, 0);
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    execl("/bin/bash", "bash", "-c", script.c_str(), nullptr);
    _exit(98);
  }
  setpgid(shell, shell);
  close(ends[1]);
  pid_t run = childOf(shell);
  ::testing::AssertionResult waiting = run > 0 ? blockedIn(run, Blocking::write)
                                               : ::testing::AssertionFailure()
                                                     << "the shell started no program in 5 s";
  if (waiting) kill(-shell, SIGINT);
  if (!waiting) kill(-shell, SIGKILL);
  RunResult r = finish({shell, ends[0]}, std::chrono::seconds(20), "the shell to end");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(SIGINT, r.signal) << "the shell's status " << r.status;
  EXPECT_EQ("^C\r\n", r.out.substr(r.out.size() - 4));
  EXPECT_EQ(std::string::npos, r.out.find("after")) << r.out.substr(r.out.size() - 200);
  EXPECT_FALSE(fileExists(dir / "B.DBF"));
  EXPECT_EQ(catalogue, readFile(dir / "A.DAT"));
  EXPECT_EQ(catalogue, readFile(dir / "B.DAT"));
}

// A keyboard break while the program waits for a non-blocking console to take more: the wait
// ends, the break is taken, and "^C" follows the titles of the rows stored.
TEST_F(Surroundings, AKeyboardBreakWhileWaitingForANonBlockingConsole) {
  writeLongTitledCatalogue(5000);  // more console text than the program's buffer holds
  pid_t child = 0;
  int reader = startOnNonBlockingPipe(child);
  ASSERT_GE(reader, 0);
  // Nobody reads yet: the pipe fills and the program waits in poll.
  ::testing::AssertionResult waiting = blockedIn(child, Blocking::poll);
  if (!waiting) kill(child, SIGKILL);
  ASSERT_TRUE(waiting);
  kill(child, SIGINT);
  // Read only once the signal is taken: a reader that drains the pipe first ends the wait before
  // the break can. Then the break ends the wait: the rows gathered go out and the program waits
  // again, to write "^C", with the table as it will stay.
  ::testing::AssertionResult again = signalTaken(child);
  if (again) again = blockedIn(child, Blocking::poll);
  if (!again) kill(child, SIGKILL);
  ASSERT_TRUE(again);
  Bytes tableAtBreak = readFile(output);
  RunResult r = finish({child, reader}, std::chrono::seconds(10), "the break to end the run");
  const Bytes& console = r.out;
  EXPECT_TRUE(endedByBreak(r));
  Bytes table = readFile(output);
  EXPECT_EQ(tableAtBreak.size(), table.size()) << "rows were written after the break";
  ASSERT_GT(table.size(), 1025u);
  std::size_t rows = (table.size() - 1025) / 883;
  EXPECT_LT(rows, movies.size());
  std::vector<MovieRecord> written(movies.begin(), movies.begin() + static_cast<long>(rows));
  EXPECT_TRUE(unfinished(expectedTable(written)).substr(0, table.size()) == table);
  std::string shown = kStartLines;
  for (std::size_t i = 0; i < rows; ++i) shown += titles[i] + "\r\n";
  EXPECT_TRUE(shown + "^C\r\n" == console)
      << console.substr(console.size() > 60 ? console.size() - 60 : 0);
  EXPECT_EQ(catalogue, readFile(input));
}

// The reader of the console goes away in the middle: EPIPE from then on, and the run goes on.
TEST_F(Surroundings, AConsoleReaderThatGoesAwayDoesNotStopTheRun) {
  for (int i = 0; i < 5000; ++i)
    movies.push_back(makeMovie(std::string(45, 'x') + std::to_string(i)));
  Bytes before = makeCatalogue(movies);
  writeFile(input, withCount(before, 1));
  Started run = startReelout({input, output});
  struct pollfd ready = {run.out, POLLIN, 0};
  char chunk[4096];
  // The program has started writing.
  ASSERT_EQ(1, poll(&ready, 1, 10000)) << "no console text within 10 s";
  ASSERT_GT(read(run.out, chunk, sizeof chunk), 0);
  close(run.out);
  EXPECT_EQ(0, finish({run.pid, -1}).status);
  EXPECT_TRUE(expectedTable(movies) == readFile(output));
  EXPECT_TRUE(before == readFile(input));
}

}  // namespace
