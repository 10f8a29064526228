// reelout.exe on a console created for it alone, as Explorer gives a program that is
// double-clicked: Wine makes one on a terminal for the program it starts there, so the built
// program is run on a pty of the test's own. It holds the window open with a prompt until a key
// comes; shared with cmd, or with its output on a pipe or a file, it ends as it always did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <thread>

#include "tests/test_support.h"

namespace {

constexpr const char* kPrompt = "Press any key to close this window.";

std::string shellWord(const std::string& word) { return "'" + word + "'"; }

// sh -c words in a new session whose controlling terminal, standard input, output and error are
// a fresh pty; the test holds its other end.
struct OnPty {
  pid_t pid = -1;
  int terminal = -1;
  Bytes seen;  // what the program's console drew on the terminal so far
};

OnPty startOnPty(const std::string& words) {
  OnPty run;
  run.terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (run.terminal < 0 || grantpt(run.terminal) != 0 || unlockpt(run.terminal) != 0 ||
      ptsname_r(run.terminal, name, sizeof name) != 0) {
    std::abort();
  }
  run.pid = fork();
  if (run.pid == 0) {
    setsid();
    int pty = open(name, O_RDWR);  // the session's controlling terminal
    if (pty < 0) _exit(98);
    for (int fd = 0; fd < 3; ++fd) dup2(pty, fd);
    if (pty > 2) close(pty);
    execl("/bin/sh", "sh", "-c", words.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  return run;
}

enum class Seen { text, closed, timeOut };
void PrintTo(Seen seen, std::ostream* out) {
  *out << (seen == Seen::text ? "the text" : seen == Seen::closed ? "closed" : "time out");
}

// Reads the terminal until its text holds `text` (none: until it is closed), every process on it
// has closed it, or `seconds` have passed.
Seen readUntil(OnPty& run, const std::string& text, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (text.empty() || run.seen.find(text) == Bytes::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Seen::timeOut;
    pollfd ready = {run.terminal, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(run.terminal, chunk, sizeof chunk);
    if (n <= 0) return Seen::closed;  // EIO once the last process has let go of it
    run.seen.append(chunk, static_cast<std::size_t>(n));
  }
  return Seen::text;
}

bool stillRunning(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!underWindows() || programUnderTest().emulator.empty()) {
      GTEST_SKIP() << "needs reelout.exe run through Wine, which gives it a console on a terminal";
    }
  }
  ~WindowsConsole() override { stop(); }

  // The program under test, with these arguments given as it spells paths, then `rest`.
  std::string command(const std::vector<std::string>& args, const std::string& rest = "") {
    std::string words = programCommand();
    for (const std::string& arg : args) {
      words += ' ';
      words += shellWord(programPath(arg));
    }
    return words + rest;
  }
  void start(const std::string& words) {
    stop();
    run = startOnPty("exec " + words);  // no shell left to take a Ctrl-C itself
  }
  // The exit status once it has closed the terminal by itself, -1 if it has not within 10 s.
  int statusOnceClosed() {
    if (readUntil(run, "", 10) != Seen::closed) return -1;
    return exitStatusWithin10s(run.pid);
  }

  ScratchDir dir;
  std::string input = dir / "MOVIE.DAT";
  std::string output = dir / "MOVIE.DBF";
  OnPty run;

 private:
  void stop() {
    if (run.pid > 0 && stillRunning(run.pid)) exitStatusWithin10s(run.pid);  // kills it
    if (run.terminal >= 0) close(run.terminal);
    run = {};
  }
};

TEST_F(WindowsConsole, OnAConsoleOfItsOwnTheWindowWaitsForAKeyAfterEverything) {
  writeFile(input, makeCatalogue({makeMovie("Afternoon Express")}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* lastLine;  // the program's last line, which the prompt follows
    const char* key;       // what is typed once the prompt shows
    int status;
  };
  const Case kCases[] = {
      {"double-clicked: the usage screen",
       {},
       "DBASE III is a registered trademark of Ashton Tate (c)",
       "x",
       0},
      {"a completed conversion", {input, output}, "File conversion completed", "\r", 0},
      {"an error stop",
       {dir / "MISSING.DAT", dir / "OTHER.DBF"},
       "Error on input file - File not found   Error 2",
       " ",
       1},
      {"Ctrl-C while it waits closes it with the run's status", {}, "Ashton Tate (c)", "\x03", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    start(command(c.args));
    ASSERT_EQ(Seen::text, readUntil(run, kPrompt, 30)) << "no prompt; the terminal showed:\n"
                                                       << run.seen;
    std::size_t last = run.seen.find(c.lastLine);
    ASSERT_NE(Bytes::npos, last) << run.seen;
    EXPECT_LT(last, run.seen.find(kPrompt)) << "the prompt came before the program's last line";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(stillRunning(run.pid)) << "the window closed without a key";
    ASSERT_EQ(static_cast<ssize_t>(std::strlen(c.key)),
              write(run.terminal, c.key, std::strlen(c.key)));
    EXPECT_EQ(c.status, exitStatusWithin10s(run.pid)) << "-1: no end within 10 s of the key";
  }
  EXPECT_TRUE(expectedTable({makeMovie("Afternoon Express")}) == readFile(output));
  EXPECT_FALSE(fileExists(dir / "OTHER.DBF"));
}

// Nothing typed: each of these must end by itself, with exactly the bytes of a plain run.
TEST_F(WindowsConsole, SharedOrRedirectedItEndsByItselfAndWritesNoPrompt) {
  writeFile(input, makeCatalogue({makeMovie("Afternoon Express")}));
  std::string log = dir / "log.txt";
  std::string cmd = "'" + programUnderTest().emulator + "' cmd /c " +
                    shellWord(programPath(programUnderTest().program));

  // Started from cmd, which stays attached to the console it shares with the program.
  start(cmd);
  EXPECT_EQ(0, statusOnceClosed()) << "-1: it waited (for a key?)";
  EXPECT_NE(Bytes::npos, run.seen.find("Ashton Tate (c)")) << run.seen;
  EXPECT_EQ(Bytes::npos, run.seen.find(kPrompt));

  // Its own console, standard output on a file: the log as a pipe would have it, nothing more.
  start(command({input, output}, " > " + shellWord(log)));
  EXPECT_EQ(0, statusOnceClosed()) << "-1: it waited (for a key?)";
  EXPECT_EQ(completedConsole({"Afternoon Express"}), readFile(log));
  EXPECT_EQ(Bytes::npos, run.seen.find(kPrompt)) << run.seen;

  // Its own console, standard output on a pipe.
  Bytes usage = runReelout({}).out;
  ASSERT_NE(Bytes::npos, usage.find("Ashton Tate (c)"));
  start(command({}, " | cat > " + shellWord(log)));
  EXPECT_EQ(0, statusOnceClosed()) << "-1: it waited (for a key?)";
  EXPECT_EQ(usage, readFile(log));
  EXPECT_EQ(Bytes::npos, run.seen.find(kPrompt)) << run.seen;
}

// Every file in a folder, by name, with its bytes.
std::map<std::string, Bytes> filesIn(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

// Explorer hands a file dropped on the program as its one argument, on a console of its own: the
// file is converted as `reelout.exe FILE` with the table beside it, every stop as for two
// arguments, and then the window waits for a key as after any run.
TEST_F(WindowsConsole, AFileDroppedOnItIsConvertedBesideIt) {
  const std::vector<MovieRecord> movies = {makeMovie("Afternoon Express"),
                                           makeMovie("Beyond the Ridge")};
  const Bytes catalogue = makeCatalogue(movies);
  const Bytes table = expectedTable(movies);
  const Bytes earlierTable = expectedTable({makeMovie("Afternoon Express")});
  const Bytes otherCatalogue = makeCatalogue({makeMovie("Zebra Crossing")});
  using Files = std::map<std::string, Bytes>;
  struct Case {
    const char* name;
    std::string folder;   // made inside the scratch directory
    std::string dropped;  // the file dropped, in that folder
    Files before;         // the folder's files before the drop
    const char* lastLine;
    int status;
    Files after;  // the folder's files once the window is closed
  };
  const Case kCases[] = {
      {"a catalogue", "MOVIE", "MOVIE.DAT", {{"MOVIE.DAT", catalogue}},
       "File conversion completed", 0, {{"MOVIE.DAT", catalogue}, {"MOVIE.DBF", table}}},
      {"a name with spaces and letters beyond ASCII", "Filmy", "Kolekcja \u0142\u00f3d\u017a.DAT",
       {{"Kolekcja \u0142\u00f3d\u017a.DAT", catalogue}}, "File conversion completed", 0,
       {{"Kolekcja \u0142\u00f3d\u017a.DAT", catalogue},
        {"Kolekcja \u0142\u00f3d\u017a.DBF", table}}},
      {"no extension, in a folder with a dot", "Old.Films", "MOVIE", {{"MOVIE", catalogue}},
       "File conversion completed", 0, {{"MOVIE", catalogue}, {"MOVIE.DBF", table}}},
      {"the table of an earlier run beside it is replaced", "Again", "MOVIE.DAT",
       {{"MOVIE.DAT", catalogue}, {"MOVIE.DBF", earlierTable}}, "File conversion completed", 0,
       {{"MOVIE.DAT", catalogue}, {"MOVIE.DBF", table}}},
      // The table names itself: its version is looked at first, and nothing is made or cut.
      {"a table dropped on it", "Table", "MOVIE.DBF", {{"MOVIE.DBF", table}},
       "Input file is not a version 2.0 file!", 1, {{"MOVIE.DBF", table}}},
      {"a catalogue whose table beside it is a catalogue", "Two", "A.DAT",
       {{"A.DAT", catalogue}, {"A.DBF", otherCatalogue}}, "Output file is a catalogue - not replaced!",
       1, {{"A.DAT", catalogue}, {"A.DBF", otherCatalogue}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string folder = dir / c.folder;
    std::filesystem::create_directory(folder);
    for (const auto& [name, bytes] : c.before) writeFile(folder + "/" + name, bytes);
    start(command({folder + "/" + c.dropped}));
    ASSERT_EQ(Seen::text, readUntil(run, kPrompt, 30)) << "no prompt; the terminal showed:\n"
                                                       << run.seen;
    std::size_t last = run.seen.find(c.lastLine);
    ASSERT_NE(Bytes::npos, last) << run.seen;
    EXPECT_LT(last, run.seen.find(kPrompt));
    EXPECT_EQ(Bytes::npos, run.seen.find("Ashton Tate (c)")) << "the usage screen showed";
    ASSERT_EQ(1, write(run.terminal, "x", 1));
    EXPECT_EQ(c.status, exitStatusWithin10s(run.pid)) << "-1: no end within 10 s of the key";
    Files after = filesIn(folder);
    EXPECT_EQ(c.after.size(), after.size());
    for (const auto& [name, bytes] : c.after) {
      SCOPED_TRACE(name);
      ASSERT_EQ(1U, after.count(name)) << "missing";
      EXPECT_TRUE(bytes == after[name]) << after[name].size() << " bytes, not " << bytes.size();
    }
  }
}

// From cmd (a console shared with the shell) or with its output redirected, one argument is the
// usage screen as it always was, and nothing is made beside the file.
TEST_F(WindowsConsole, OneArgumentFromAShellOrRedirectedIsTheUsageScreen) {
  const Bytes catalogue = makeCatalogue({makeMovie("Afternoon Express")});
  writeFile(input, catalogue);
  std::string log = dir / "log.txt";
  const Bytes usage = runReelout({}).out;
  ASSERT_NE(Bytes::npos, usage.find("Ashton Tate (c)"));

  start("'" + programUnderTest().emulator + "' cmd /c " +
        shellWord(programPath(programUnderTest().program)) + " " + shellWord(programPath(input)));
  EXPECT_EQ(0, statusOnceClosed()) << "-1: it waited (for a key?)";
  EXPECT_NE(Bytes::npos, run.seen.find("Ashton Tate (c)")) << run.seen;
  EXPECT_EQ(Bytes::npos, run.seen.find("Begin File Conversion")) << run.seen;
  EXPECT_EQ(Bytes::npos, run.seen.find(kPrompt));
  EXPECT_FALSE(fileExists(output));

  start(command({input}, " > " + shellWord(log)));
  EXPECT_EQ(0, statusOnceClosed()) << "-1: it waited (for a key?)";
  EXPECT_EQ(usage, readFile(log));
  EXPECT_FALSE(fileExists(output));
  EXPECT_TRUE(catalogue == readFile(input));
}

}  // namespace
