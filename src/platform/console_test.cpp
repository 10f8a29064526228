#include "platform/console.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <vector>

#include "platform/console_host.h"
#include "platform/keyboard_break.h"
#include "platform/process.h"
#ifndef _WIN32
#include "platform/sys_calls.h"
#endif
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

std::string utf8Of(std::uint8_t byte) {
  char out[3];
  return std::string(out, static_cast<std::size_t>(cp437ToUtf8(byte, out)));
}

#ifdef _WIN32
// Windows' own code page 437 table, an independent source for the upper half.
std::string systemCp437(std::uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  wchar_t unit[2];
  if (MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, in, 1, unit, 2) != 1) return "";
  char out[8];
  int n = WideCharToMultiByte(CP_UTF8, 0, unit, 1, out, sizeof out, nullptr, nullptr);
  return std::string(out, static_cast<std::size_t>(n));
}

// A pipe whose reader has gone, so every write to it fails; standard output on it.
using PipeEnd = HANDLE;
PipeEnd pipeNobodyReads() {
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) std::abort();
  CloseHandle(readEnd);
  return writeEnd;
}
void putStandardOutputOn(PipeEnd end) { SetStdHandle(STD_OUTPUT_HANDLE, end); }
void closeEnd(PipeEnd end) { CloseHandle(end); }
constexpr int kPipeGone = ERROR_NO_DATA;
constexpr int kHardwareFailure = ERROR_IO_DEVICE;
#else
// glibc's own code page 437 table, an independent source for the upper half.
std::string systemCp437(std::uint8_t byte) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* inp = in;
  char* outp = out;
  std::size_t inLeft = 1, outLeft = sizeof out;
  iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  return std::string(out, static_cast<std::size_t>(outp - out));
}

using PipeEnd = int;
PipeEnd pipeNobodyReads() {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  close(ends[0]);
  return ends[1];
}
void putStandardOutputOn(PipeEnd end) { dup2(end, 1); }
void closeEnd(PipeEnd end) { close(end); }
constexpr int kPipeGone = EPIPE;
constexpr int kHardwareFailure = EIO;
#endif

TEST(Console, UpperHalfMatchesCodePage437) {
  ASSERT_EQ("\xC3\xA9", systemCp437(0x82)) << "the host lacks CP437";
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(systemCp437(static_cast<std::uint8_t>(b)), utf8Of(static_cast<std::uint8_t>(b)));
  }
  EXPECT_EQ("\xC2\xBD", utf8Of(0xAB));  // one-half sign
}

TEST(Console, PrintableAsciiStandsAsItIs) {
  for (int b = 0x20; b <= 0x7E; ++b)
    EXPECT_EQ(std::string(1, static_cast<char>(b)), utf8Of(static_cast<std::uint8_t>(b)));
}

TEST(Console, ControlBytesBecomeGlyphsNeverControls) {
  EXPECT_EQ(" ", utf8Of(0x00));
  EXPECT_EQ("\xE2\x98\xBA", utf8Of(0x01));  // U+263A
  EXPECT_EQ("\xE2\x97\x98", utf8Of(0x08));  // U+25D8, not a backspace
  EXPECT_EQ("\xE2\x97\x99", utf8Of(0x0A));  // U+25D9, not a line feed
  EXPECT_EQ("\xE2\x86\x90", utf8Of(0x1B));  // U+2190, not an escape
  EXPECT_EQ("\xE2\x96\xBC", utf8Of(0x1F));  // U+25BC
  EXPECT_EQ("\xE2\x8C\x82", utf8Of(0x7F));  // U+2302
  for (int b = 0x01; b <= 0x1F; ++b) {
    std::string s = utf8Of(static_cast<std::uint8_t>(b));
    // Never a C0 or C1 control: a symbol of U+00A0 and up.
    ASSERT_GE(s.size(), 2u) << b;
    EXPECT_TRUE(s.size() == 3 || static_cast<unsigned char>(s[1]) >= 0xA0) << b;
  }
}

TEST(Console, PipedOutputIsPlainLinesWithCrLf) {
  RunResult r = runInChild([] {
    startConsole();
    setForeground(14);
    setBackground(0);
    clearScreen();
    writeText("plain");
    endLine();
    const std::uint8_t title[] = {'C', 'a', 'f', 0x82, 0x00, 0x1B, '[', '2', 'J'};
    writeCatalogueText(title);
    endLine();
    endProcess(0);
  });
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("plain\r\nCaf\xC3\xA9 \xE2\x86\x90[2J\r\n", r.out);
}

// Texts that run over the buffer, from every offset of a 3-byte form against its end: each byte
// as its own form gives it, none lost or doubled where a flush falls.
TEST(Console, CatalogueTextAcrossTheBuffer) {
  Bytes text;
  for (std::size_t i = 0; i < kConsoleBufferSize + 7; ++i) text.push_back(static_cast<char>(i * 7));
  std::string expected;
  for (char byte : text) expected += utf8Of(static_cast<std::uint8_t>(byte));
  for (std::size_t lead : {0, 1, 2, 3}) {
    SCOPED_TRACE(lead);
    RunResult r = runInChild([&] {
      startConsole();
      writeText(std::string(lead, 'x'));
      for (int piece = 0; piece < 3; ++piece) writeCatalogueText(bytesIn(text));
      endProcess(0);
    });
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(std::string(lead, 'x') + expected + expected + expected == r.out);
  }
}

#ifndef _WIN32
// Passes every console write on, first marking one that does not end a line.
ssize_t markWritesInsideALine(int fd, const void* bytes, size_t count) {
  if (count > 0 && static_cast<const char*>(bytes)[count - 1] != '\n') {
    kRealSysCalls.consoleWrite(fd, "<cut>", 5);
  }
  return kRealSysCalls.consoleWrite(fd, bytes, count);
}
#endif

// Lines of every length up to 255 bytes (a title's longest), the buffer filling at every place
// inside them: each line whole in one write with its end, every byte as its own form shows it.
// A line longer than the buffer can hold goes in pieces, every byte still there.
TEST(Console, CatalogueLinesAcrossTheBuffer) {
  // First lines that leave 766 bytes of the buffer, then 255 bytes of 3-byte forms (0xB0-0xDF,
  // the box drawing): 765 bytes, and its end no longer fits beside them.
  std::vector<Bytes> lines(125, Bytes(254, 'a'));
  lines.emplace_back();
  static_assert(kConsoleBufferSize - 125 * 256 - 2 == 3 * 255 + 1);
  for (std::size_t n = 0; n < 600; ++n) {
    Bytes line;
    for (std::size_t i = 0; i < (n * 37 + 255) % 256; ++i) {
      line.push_back(static_cast<char>(n % 2 == 0 ? 0xB0 + (n + i) % 48 : n + i * 7));
    }
    lines.push_back(line);
  }
  std::string expected;
  for (const Bytes& line : lines) {
    for (char byte : line) expected += utf8Of(static_cast<std::uint8_t>(byte));
    expected += "\r\n";
  }
  RunResult r = runInChild([&] {
    startConsole();
#ifndef _WIN32
    sys.consoleWrite = markWritesInsideALine;
#endif
    for (const Bytes& line : lines) writeCatalogueLine(bytesIn(line));
    endProcess(0);
  });
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(expected == r.out) << r.out.size() << " bytes, expected " << expected.size();

  Bytes longLine;
  for (std::size_t i = 0; i < kConsoleBufferSize; ++i) longLine.push_back(static_cast<char>(i));
  std::string longExpected = "x";
  for (char byte : longLine) longExpected += utf8Of(static_cast<std::uint8_t>(byte));
  longExpected += "\r\n";
  RunResult whole = runInChild([&] {
    startConsole();
    writeText("x");
    writeCatalogueLine(bytesIn(longLine));
    endProcess(0);
  });
  EXPECT_EQ(0, whole.status);
  EXPECT_TRUE(longExpected == whole.out) << whole.out.size() << " bytes";
}

// The one end of the process: the handler once, then the announcing line, then the exit. A break
// noted by then makes any end but a completed one a break's end, and a completed one's at its last
// flush; the console itself writes on.
TEST(ProcessEnd, TheHandlerRunsOnceBeforeTheLine) {
  struct Case {
    const char* name;
    void (*body)();
    int status;
    const char* shown;
  };
  const Case kCases[] = {
      {"a break's end", [] { endOnKeyboardBreak(); }, breakStatus(),
       "before\r\nrows out\r\n^C\r\n"},
      {"an end with its line", [] { endProcess(1, "the line"); }, 1,
       "before\r\nrows out\r\nthe line\r\n"},
      {"an end without one",
       [] {
         writeText("last");
         endProcess(3);
       },
       3, "before\r\nlastrows out\r\n"},
      {"a break noted before an error's end",
       [] {
         noteKeyboardBreak();
         endProcess(1, "never shown");
       },
       breakStatus(), "before\r\nrows out\r\n^C\r\n"},
      {"a break noted while the handler runs",
       [] {
         atProcessEnd([] {
           writeText("rows out");
           endLine();
           noteKeyboardBreak();
         });
         endProcess(1, "never shown");
       },
       breakStatus(), "before\r\nrows out\r\n^C\r\n"},
      {"a break after a completed run's last line, still taken at the last flush",
       [] {
         noteKeyboardBreak();
         endProcess(0);
       },
       breakStatus(), "before\r\nrows out\r\n^C\r\n"},
      {"console writes with a break pending",
       [] {
         noteKeyboardBreak();
         writeText("written");
         endLine();
         endOnKeyboardBreak();
       },
       breakStatus(), "before\r\nwritten\r\nrows out\r\n^C\r\n"},
      {"a handler that ends the process",
       [] {
         atProcessEnd([] {
           writeText("failed");
           endLine();
           endProcess(4);
         });
         endProcess(0);
       },
       4, "before\r\nfailed\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult r = runInChild([&] {
      startConsole();
      writeText("before");
      endLine();
      atProcessEnd([] {
        writeText("rows out");
        endLine();
      });
      c.body();
    });
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.shown, r.out);
  }
}

#ifndef _WIN32
// The first console write is cut short with a break behind it, as a Ctrl-C in a blocked write.
ssize_t breakInFirstWrite(int fd, const void* bytes, size_t count) {
  static bool done = false;
  if (done) return kRealSysCalls.consoleWrite(fd, bytes, count);
  done = true;
  noteKeyboardBreak();
  errno = EINTR;
  return -1;
}

// A write cut short by a break is taken up again whole: the break is the caller's to see, and a
// line end never splits around it (a lone CR before the end's own lines).
TEST(Console, AWriteCutShortByABreakIsTakenUpAgain) {
  RunResult r = runInChild([] {
    startConsole();
    sys.consoleWrite = breakInFirstWrite;
    atProcessEnd([] {
      writeText("after");
      endLine();
    });
    writeText(std::string(kConsoleBufferSize - 1, 'x'));
    endLine();
    if (keyboardBreakPending()) endOnKeyboardBreak();
    endProcess(0);
  });
  EXPECT_TRUE(endedByBreak(r));
  EXPECT_TRUE(std::string(kConsoleBufferSize - 1, 'x') + "\r\nafter\r\n^C\r\n" == r.out)
      << r.out.substr(kConsoleBufferSize - 4);
}

// A console that would block is waited for; when that wait itself fails, the console is dropped
// as at any failed write, not written again.
ssize_t wouldBlockOnce(int fd, const void* bytes, size_t count) {
  static bool done = false;
  if (done) return kRealSysCalls.consoleWrite(fd, bytes, count);
  done = true;
  errno = EAGAIN;
  return -1;
}

int pollFails(struct pollfd*, nfds_t, int) {
  errno = ENOMEM;
  return -1;
}

TEST(Console, AFailedWaitForAConsoleThatWouldBlockDropsIt) {
  RunResult r = runInChild([] {
    startConsole();
    sys.consoleWrite = wouldBlockOnce;
    sys.poll = pollFails;
    writeText("never shown");
    endLine();
    endProcess(7);
  });
  EXPECT_EQ(7, r.status);
  EXPECT_EQ("", r.out);
}
#endif

// After the first failed write the console is dropped: no further write call is made, whatever
// is written after it, and the process is neither killed (SIGPIPE) nor stuck.
TEST(Console, AConsoleIsDroppedAtItsFirstFailedWrite) {
  struct Case {
    const char* name;
    bool closedPipe;  // a real pipe nobody reads; otherwise the failure is injected
    int error;
  };
  const Case kCases[] = {{"pipe gone", false, kPipeGone},
                         {"hardware failure", false, kHardwareFailure},
                         {"closed pipe", true, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PipeEnd end = pipeNobodyReads();
    // Injected, only the first write fails, so a console that tried again would be heard; with
    // the closed pipe the fault never fires and only counts.
    ScopedFault fault(SysCall::consoleWrite, c.closedPipe ? 1000000 : 1, c.error);
    RunResult r = runInChild([&] {
      if (c.closedPipe) putStandardOutputOn(end);
#ifndef _WIN32
#endif
      startConsole();
#ifndef _WIN32
      signal(SIGALRM, SIG_DFL);  // the console takes it for breaks; here it ends a hung test
      alarm(20);                 // a console that keeps trying ends here, not in a hung suite
#endif
      for (int i = 0; i < 10000; ++i) {  // several buffers full
        writeText("a line that nobody reads");
        endLine();
      }
      endProcess(7);
    });
    closeEnd(end);
    EXPECT_EQ(7, r.status);
    EXPECT_EQ(1, fault.calls());
    EXPECT_EQ(0u, r.out.size()) << "console bytes after the failure";
  }
}

}  // namespace
