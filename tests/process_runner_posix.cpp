// Runs of the program under test and of test bodies in child processes, on a POSIX host: the
// program itself, or a Windows program through its emulator (wine); standard output on a pipe.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "tests/test_support.h"

namespace {

// Everything the child needs is built before the fork: the child of a threaded test may only make
// system calls.
struct Exec {
  std::vector<std::string> words;  // the emulator (if any), the program, the arguments
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
  bool direct = false;  // no emulator: exec the program from a descriptor (fexecve)

  // argv and envp point into the strings of words and environment, so each list is completed
  // before its pointers are taken: a later push_back could move the strings and leave the pointers
  // dangling. Copying an Exec would leave the copy pointing at the original's strings.
  Exec(const std::string& program, const std::vector<std::string>& args,
       const std::vector<std::string>& extra) {
    const ProgramUnderTest& underTest = programUnderTest();
    direct = underTest.emulator.empty();
    if (!direct) words.push_back(underTest.emulator);
    words.push_back(program);
    for (const std::string& arg : args) words.push_back(programPath(arg));
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // An inherited variable is dropped when extra sets the same name. With "LANG=C" in extra, an
    // inherited "LANG=de" is left out, while "LANGUAGE=de" stays because the comparison includes
    // the equals sign.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view name(*entry, std::strcspn(*entry, "="));
      bool replaced = false;
      for (const std::string& given : extra) replaced |= given.starts_with(std::string(name) + "=");
      if (!replaced) environment.emplace_back(*entry);
    }
    for (const std::string& entry : extra) environment.push_back(entry);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  [[noreturn]] void run(int binary) {
    if (direct) {
      fexecve(binary, argv.data(), envp.data());
    } else {
      execvpe(argv[0], argv.data(), envp.data());
    }
    // Reached only when the exec failed. _exit leaves alone the exit handlers and stdio buffers
    // copied from the parent.
    _exit(98);
  }
};

}  // namespace

Started startProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  Exec exec(program, args, options.environment);
  // -1 marks an end that was never made; the closes below and finish() skip it.
  int outEnds[2] = {-1, -1};
  int inEnds[2] = {-1, -1};
  bool piped = options.stdoutPath.empty() && !options.closeStdout;
  // The close-on-exec originals vanish at the exec, while the dup2 copies on 0 and 1 stay open.
  // Otherwise the program would hold the write end of its own standard input and never see its
  // end.
  if (piped && pipe2(outEnds, O_CLOEXEC) != 0) std::abort();
  if (options.stdinPipe && pipe2(inEnds, O_CLOEXEC) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    if (options.stdinPipe) dup2(inEnds[0], 0);
    if (options.closeStdout) {
      close(1);
    } else if (piped) {
      dup2(outEnds[1], 1);
    } else {
      // Tried first without O_CREAT or O_TRUNC, so an existing file or device is opened as it
      // stands; a new file is made only when that fails.
      int fd = open(options.stdoutPath.c_str(), O_WRONLY);
      if (fd < 0) fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      close(fd);
    }
    // 0 is a real limit; only a negative value means none.
    if (options.fileSizeLimit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                             static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.creationMask >= 0) umask(static_cast<mode_t>(options.creationMask));
    // Opened while still root: the build may lie where nobody can reach it by path.
    int binary = exec.direct ? open(program.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    // The groups go first and the user last, because after setuid gives up root the process may no
    // longer change its groups.
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(99);
    }
    exec.run(binary);
  }
  // The parent's copy of the write end must go, or reading would never reach end of file.
  if (outEnds[1] >= 0) close(outEnds[1]);
  if (inEnds[0] >= 0) close(inEnds[0]);
  return {child, outEnds[0], inEnds[1]};
}

Started startReelout(const std::vector<std::string>& args) {
  return startProgram(programUnderTest().program, args);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  return finish(startProgram(program, args, options));
}

RunResult runReelout(const std::vector<std::string>& args, const RunOptions& options) {
  return runProgram(programUnderTest().program, args, options);
}

// A body that returns gives status 97. Since _exit flushes nothing, text still in a stdio buffer
// is lost unless the body flushes it.
Started startInChild(const std::function<void()>& body) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    body();
    _exit(97);
  }
  close(ends[1]);
  return {child, ends[0]};
}

RunResult runInChild(const std::function<void()>& body) { return finish(startInChild(body)); }

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as waiting forever.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Everything until end of file or the deadline; false at the deadline.
bool readUntil(int fd, Clock::time_point deadline, Bytes& bytes) {
  char chunk[65536];
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    // The timeout is worked out anew each round, so neither a steady trickle of output nor
    // interruptions can stretch the deadline.
    int n = poll(&ready, 1, millisecondsUntil(deadline));
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

// One deadline covers both the output and the exit. The pipe is drained before waiting, because a
// child blocked on a full pipe would never end. If reading times out, the wait loop is skipped,
// done stays 0 and the child is killed.
RunResult finish(const Started& started, std::chrono::milliseconds limit, const char* what) {
  Clock::time_point deadline = Clock::now() + limit;
  RunResult result;
  if (started.in >= 0) close(started.in);  // the caller has said all it had to
  bool ended = true;
  if (started.out >= 0) {
    ended = readUntil(started.out, deadline, result.out);
    close(started.out);
  }
  int status = 0;
  pid_t done = 0;
  auto pause = std::chrono::microseconds(100);
  while (ended && (done = waitpid(started.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    // The pause doubles from 100 microseconds to 6400, then stays at 10000: short runs are noticed
    // quickly and long ones cost little polling.
    pause = std::min(2 * pause, std::chrono::microseconds(10000));
  }
  if (done < 0) {
    ADD_FAILURE() << "cannot wait for process " << started.pid << ": " << std::strerror(errno);
    return result;
  }
  if (done == 0) {
    kill(started.pid, SIGKILL);
    // Reaps the killed child so that no zombie is left.
    waitpid(started.pid, &status, 0);
    result.timedOut = true;
    ADD_FAILURE() << "waited " << limit.count() << " ms for " << what
                  << "; it had not happened, so process " << started.pid << " was killed";
    return result;
  }
  // As a shell reports it: exit 1 gives status 1 and signal 0, death by SIGINT gives status 130
  // and signal 2.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// Takes over fd and closes it even at the deadline, when the bytes that did arrive are still
// returned.
Bytes readToEnd(int fd, std::chrono::milliseconds limit, const char* what) {
  Bytes bytes;
  if (!readUntil(fd, Clock::now() + limit, bytes))
    ADD_FAILURE() << "waited " << limit.count() << " ms for " << what << "; it did not come";
  close(fd);
  return bytes;
}

int breakStatus() { return underWindows() ? 255 : 128 + SIGINT; }

::testing::AssertionResult endedByBreak(const RunResult& r) {
  if (underWindows() ? r.status == 255 : r.signal == SIGINT) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the run ended with status " << r.status << " and signal "
                                       << r.signal << ", not as a keyboard break ends";
}
