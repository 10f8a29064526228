// Helpers shared by the tests: scratch files, catalogues built in memory, and runs of the program
// in a child process (the program under test, or the program's code with faults injected). Runs
// are started by the host's process runner: process_runner_posix.cpp, or in the Windows test
// binary test_support_win32.cpp, which also has its own files and scratch directories (wide, long
// paths). Which program runs is program_under_test.cpp's, on every host.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/record_layouts.h"

using Bytes = std::string;

// A fresh directory under $TMPDIR (or /tmp), named reelout-test-*, removed with everything in it
// when the object goes. Each test also runs in a fresh reelout-cwd-* directory of its own, removed
// when it ends; anything a test leaves there fails it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes readFile(const std::string& path);
// Bytes as the file layer takes them.
inline std::span<const std::uint8_t> bytesIn(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
template <std::size_t N>
std::string textOf(const std::uint8_t (&buffer)[N], std::size_t count = N) {
  return std::string(reinterpret_cast<const char*>(buffer), count);
}
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);

// Catalogues built from records.
template <std::size_t N>
void setText(CountedString<N>& field, const std::string& text) {
  field.length = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < N; ++i) field.storage[i] = i < text.size() ? text[i] : ' ';
}
ControlRecord makeControl(std::uint16_t storedCount);
HeaderRecord makeHeader(const std::string& tag = "RX200");
MovieRecord makeMovie(const std::string& sortTitle);
template <typename Record>
Bytes bytesOf(const Record& record) {
  return Bytes(reinterpret_cast<const char*>(&record), sizeof record);
}
// Record 0, the header and the movies, in order.
Bytes makeCatalogue(const std::vector<MovieRecord>& movies,
                    const HeaderRecord& header = makeHeader());

// The program the end-to-end tests run: the built program, or the one REELOUT_PROGRAM names,
// started through REELOUT_EMULATOR when that is set (wine for REELOUT_PROGRAM=.../reelout.exe).
struct ProgramUnderTest {
  std::string program;
  std::string emulator;  // empty: the program is run itself
  bool windows = false;  // a .exe: it is handed drive paths and has none of the Unix surroundings
  std::string windowsHelper;  // tests/windows_helper.cpp built beside reelout.exe
};
const ProgramUnderTest& programUnderTest();
inline bool underWindows() { return programUnderTest().windows; }
// An absolute path as the program under test spells it: under Wine the Unix root is drive Z:.
// Only a path below the root is one (/tmp/x, /dev/full); /c and /? are Windows switches.
std::string programPath(const std::string& path);
// The program under test as words for sh -c.
std::string programCommand();

struct RunResult {
  int status = -1;        // exit status, or 128 + signal; -1 when it was killed at its deadline
  int signal = 0;         // the signal that ended it, 0 when it exited
  Bytes out;              // standard output
  bool timedOut = false;  // it had not ended by its deadline
};

// The status a keyboard break ends with: a death by SIGINT on a Unix host, which a shell (and
// RunResult) gives as 128 + 2, and 255 from a Windows program.
int breakStatus();
// A keyboard break's end, and not merely its status: on a Unix host the run died by SIGINT.
::testing::AssertionResult endedByBreak(const RunResult& r);

// How long a whole run may take before it counts as hung: far more than the slowest run of the
// suite takes on two busy cores under the sanitizers.
constexpr std::chrono::seconds kRunLimit{60};

struct RunOptions {
  long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes, -1 for none
  bool unprivileged = false;    // run as nobody (uid/gid 65534)
  std::string stdoutPath = "";  // when set, standard output goes to this file instead of a pipe
  bool closeStdout = false;     // start with standard output closed
  bool stdinPipe = false;       // standard input on a pipe the caller holds (Started::in)
  std::vector<std::string> environment = {};  // NAME=value entries added to the environment
  int creationMask = -1;  // the umask the program starts with, -1 for this process's own
};

// Runs the program under test with these arguments. A Windows program is handed each argument as
// its programPath.
RunResult runReelout(const std::vector<std::string>& args, const RunOptions& options = {});
// Runs another program the same way (through the same emulator): a Windows helper, cmd.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});
// Runs body in a forked child with standard output captured; body normally ends the process.
RunResult runInChild(const std::function<void()>& body);

// The program's console text for a completed run that exported these sort titles.
Bytes completedConsole(const std::vector<std::string>& titles);

// The columns as a reader sees them, name and width in table order, written out here rather than
// taken from the program's own column table.
struct ExpectedColumn {
  const char* name;
  std::uint8_t width;
};
extern const ExpectedColumn kExpectedColumns[31];

// The table the run should write for these exported movies of makeMovie's kind, under
// makeHeader's series names: written out here column by column from literal texts, never by the
// program's writer or field conversion. Each movie may differ from makeMovie's only in the stored
// bytes of its sort title, its title and its first description line (and their lengths).
Bytes expectedTable(const std::vector<MovieRecord>& exported);

constexpr const char* kStartLines = "\r\nBegin File Conversion\r\n\r\n";

// The whole error lines of each side.
std::string inputError(const char* rest);
std::string outputError(const char* rest);
// A catalogue with bytes 6-7 of record 0, the stored count, set.
Bytes withCount(Bytes catalogue, std::uint16_t count);
// A table as a stop leaves it: the row count says 0 until it is written again at the end.
Bytes unfinished(Bytes table);

// The program under test started with standard output on a pipe that nobody reads yet.
struct Started {
  pid_t pid;
  int out;      // the pipe's read end, -1 when standard output went elsewhere
  int in = -1;  // the write end of standard input's pipe, when asked for
};
Started startReelout(const std::vector<std::string>& args);

// The system calls a test waits for the program to block in.
enum class Blocking { write, open, poll };
// The handshake for a test that must act while the program waits: succeeds once the process
// sleeps in that call, as the kernel reports it (the call's number in /proc/PID/syscall, from
// <sys/syscall.h>), and is still in it a moment later. For a write, sameFileAs names a descriptor
// of this process on the file written (our end of the pipe), -1 for any file. Fails after the
// limit, saying what the process was doing instead.
::testing::AssertionResult blockedIn(pid_t pid, Blocking call, int sameFileAs = -1,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5));
// What the program writes to a terminal (a pty from script(1), output processing off so its CR LF
// stay as they are) when started with these shell-quoted arguments.
Bytes onTerminal(const std::string& arguments, const std::string& scratchDir);
Started startProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});
// Runs body in a forked child with standard output on a pipe; body normally ends the process.
Started startInChild(const std::function<void()>& body);
// Reads standard output to its end and waits for the child; closes the pipe. A child still
// running at the limit is killed and the test fails, saying it waited for what (to end).
RunResult finish(const Started& started, std::chrono::milliseconds limit = kRunLimit,
                 const char* what = "the program to end");
// Everything the descriptor gives until end of file; closes it. No end within the limit fails
// the test, saying it waited for what.
Bytes readToEnd(int fd, std::chrono::milliseconds limit = kRunLimit,
                const char* what = "the end of the output");
// The exit status of a process asked to end (by a key, say): -1, with the process killed, if it
// has not ended within ten seconds. The caller says what that means.
int exitStatusWithin10s(pid_t pid);
// Why a process running as nobody (uid 65534) could not reach path, or "" when it can.
std::string whyNobodyCannotReach(const std::string& path);
