/*
 * Gives the tests scratch directories, whole-file reads and writes, and ways to watch another
 * process from outside. A listener registered during static initialisation moves each test into
 * its own working directory; it and ScratchDir make and remove their directories through the same
 * two helpers, under one root fixed at the start. blockedIn looks at /proc again and again through
 * seeCall until the process sleeps in the wanted call, so that a test can act at that point. The
 * remaining functions run a command or wait for a child and turn the way it ended into text or a
 * status.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

// Taken once, before any test moves into its own directory, so a relative TMPDIR stays put.
const std::filesystem::path& tempRoot() {
  static const std::filesystem::path root = [] {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return std::filesystem::absolute(dir != nullptr && *dir != '\0' ? dir : "/tmp");
  }();
  return root;
}

std::string makeTempDir(const char* kind) {
  std::string pattern = (tempRoot() / (std::string("reelout-") + kind + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so pattern afterwards holds the name of the directory
  // made.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  return pattern;
}

void removeTempDir(const std::string& path) {
  std::error_code error;
  // The error_code form does not throw, which matters because ScratchDir's destructor comes
  // through here.
  std::filesystem::remove_all(path, error);
  if (error) ADD_FAILURE() << "cannot remove " << path << ": " << error.message();
}

// Each test runs in a fresh directory of its own, so a file written through a bad relative path
// lands there, never in the tree the tests were started from, and is reported.
class OwnWorkingDirectory : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    home_ = std::filesystem::current_path();
    dir_ = makeTempDir("cwd");
    std::filesystem::current_path(dir_);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::string left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, error))
      left += " '" + entry.path().filename().string() + "'";
    // Steps out before the directory is removed, so the process is never left in a directory that
    // no longer exists.
    std::filesystem::current_path(home_);
    removeTempDir(dir_);
    // Reported last, when the names are already collected and the directory has been cleaned up.
    if (!left.empty()) ADD_FAILURE() << "the test left files in its working directory:" << left;
  }

  std::filesystem::path home_;
  std::string dir_;
};

// End events reach the listeners last added first, so a failure raised here is still printed
// with its test.
const bool ownWorkingDirectories = [] {
  tempRoot();
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnWorkingDirectory);
  return true;
}();

}  // namespace

ScratchDir::ScratchDir() : path_(makeTempDir("test")) {
  chmod(path_.c_str(), 0755);  // an unprivileged child must reach its files
}

ScratchDir::~ScratchDir() { removeTempDir(path_); }

// A file that cannot be opened gives an empty string, just like an empty file. seeCall relies on
// this for a process that has gone.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

namespace {

// What /proc/PID/syscall and /proc/PID/stat say of a process at one moment.
struct CallSeen {
  long number = -2;  // the system call it sleeps in; -1 asleep outside one; -2 running or gone
  unsigned long long firstArgument = 0;
  char state = '?';  // R, S, D, Z, ...
  std::string text;  // for the failure message
};

CallSeen seeCall(pid_t pid) {
  CallSeen seen;
  std::string proc = "/proc/" + std::to_string(pid);
  std::string stat = readFile(proc + "/stat");
  // The command name stands in parentheses and may itself contain one, so the last ')' is the one
  // that ends it. In "42 (a) b) S 1" the state S is two characters after it.
  std::size_t comm = stat.rfind(')');
  if (comm != std::string::npos && comm + 2 < stat.size()) seen.state = stat[comm + 2];
  std::string call = readFile(proc + "/syscall");
  while (!call.empty() && call.back() == '\n') call.pop_back();
  seen.text = "state " + std::string(1, seen.state) + ", /proc/PID/syscall '" + call + "'";
  if (call.empty()) {
    seen.text = "state " + std::string(1, seen.state) + ", /proc/" + std::to_string(pid) +
                "/syscall empty or unreadable";
  }
  // Leaves number at -2, which matches no system call.
  if (call.empty() || call == "running") return seen;
  char* end = nullptr;
  // The line is a decimal call number followed by arguments in hex: "1 0x5 ..." gives number 1 and
  // firstArgument 5. Base 0 lets strtoull accept the 0x prefix.
  seen.number = std::strtol(call.c_str(), &end, 10);
  seen.firstArgument = std::strtoull(end, nullptr, 0);
  return seen;
}

bool isCall(Blocking call, long number) {
  switch (call) {
    case Blocking::write:
      return number == SYS_write;
    case Blocking::open:
#ifdef SYS_open
      // The C library may open a file through either call, and some architectures have no SYS_open
      // at all. The poll case is the same with ppoll.
      if (number == SYS_open) return true;
#endif
      return number == SYS_openat;
    case Blocking::poll:
#ifdef SYS_poll
      if (number == SYS_poll) return true;
#endif
      return number == SYS_ppoll;
  }
  return false;
}

const char* nameOf(Blocking call) {
  switch (call) {
    case Blocking::write:
      return "write";
    case Blocking::open:
      return "open";
    case Blocking::poll:
      return "poll";
  }
  return "?";
}

// Compares device and inode, since descriptor numbers mean nothing across processes. Both ends of
// a pipe share one inode, so our read end matches the child's write end.
bool sameFile(pid_t pid, unsigned long long fd, int ours) {
  struct stat theirs, mine;
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  return stat(link.c_str(), &theirs) == 0 && fstat(ours, &mine) == 0 &&
         theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino;
}

}  // namespace

::testing::AssertionResult blockedIn(pid_t pid, Blocking call, int sameFileAs,
                                     std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  CallSeen seen;
  int inARow = 0;  // a call that only passes through a short sleep is not a wait
  for (;;) {
    seen = seeCall(pid);
    // The descriptor is looked up only when the call already matches, because only then is
    // firstArgument known to belong to that call.
    bool waiting = seen.state == 'S' && isCall(call, seen.number) &&
                   (sameFileAs < 0 || sameFile(pid, seen.firstArgument, sameFileAs));
    inARow = waiting ? inARow + 1 : 0;
    // Three looks in a row, 10 ms apart, mean the process stayed there for about 20 ms.
    if (inARow == 3) return ::testing::AssertionSuccess();
    // A process that has ended or cannot be read will not block any more, so there is no point in
    // waiting for the limit.
    if (seen.state == 'Z' || seen.state == '?') break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionFailure()
         << "process " << pid << " did not block in " << nameOf(call)
         << (sameFileAs >= 0 ? " on the file of our descriptor " + std::to_string(sameFileAs) : "")
         << " within " << limit.count() << " ms; last seen: " << seen.text;
}

// The single quotes from programCommand survive inside the double quotes and are read by the shell
// that script starts. With -e script returns the command's own exit status, so a program that
// exits with anything but 0 also gives the failure text instead of the typescript.
Bytes onTerminal(const std::string& arguments, const std::string& scratchDir) {
  std::string typescript = scratchDir + "/typescript";
  // timeout(1): a program that never ends fails here, not at the suite's limit.
  std::string command = "timeout -k 5 60 script -qec \"stty -opost; " + programCommand() + " " +
                        arguments + "\" /dev/null > '" + typescript + "' 2>&1 < /dev/null";
  if (std::system(command.c_str()) != 0) return "script(1) failed, or did not end within 60 s";
  return readFile(typescript);
}

std::string whyNobodyCannotReach(const std::string& path) {
  int ends[2];
  if (pipe(ends) != 0) return std::string("no pipe: ") + std::strerror(errno);
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    int error = 0;
    // The groups go first: once setuid has given up root, the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      error = errno;
    } else if (access(path.c_str(), X_OK) != 0) {
      error = errno;
    }
    (void)!write(ends[1], &error, sizeof error);
    // _exit leaves out the exit handlers and buffered output the child copied from the test
    // process.
    _exit(0);
  }
  // The parent must close its write end, or the read below would never see end of file if the
  // child died without reporting.
  close(ends[1]);
  int error = -1;
  if (read(ends[0], &error, sizeof error) != sizeof error) error = -1;
  close(ends[0]);
  waitpid(child, nullptr, 0);
  if (error == 0) return "";
  return error < 0 ? "the check did not report" : std::strerror(error);
}

// Looks up to 1000 times, 10 ms apart. A process ended by a signal also gives -1, as it has no
// exit status.
int exitStatusWithin10s(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // Collects the killed child so that it does not stay behind as a zombie.
  waitpid(pid, &status, 0);
  return -1;
}
