#include "platform/console.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>

#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

std::string utf8Of(std::uint8_t byte) {
  char out[3];
  return std::string(out, static_cast<std::size_t>(cp437ToUtf8(byte, out)));
}

// glibc's own code page 437 table, an independent source for the upper half.
std::string iconvCp437(std::uint8_t byte) {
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

TEST(Console, UpperHalfMatchesCodePage437) {
  ASSERT_EQ("\xC3\xA9", iconvCp437(0x82)) << "glibc lacks CP437";
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(iconvCp437(static_cast<std::uint8_t>(b)), utf8Of(static_cast<std::uint8_t>(b)));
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
    finishConsole();
    _exit(0);
  });
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("plain\r\nCaf\xC3\xA9 \xE2\x86\x90[2J\r\n", r.out);
}

// After the first failed write the console is dropped: no further write call is made, whatever
// is written after it, and the process is neither killed (SIGPIPE) nor stuck.
TEST(Console, AConsoleIsDroppedAtItsFirstFailedWrite) {
  struct Case {
    const char* name;
    bool closedPipe;  // a real pipe nobody reads; otherwise the failure is injected
    int error;
  };
  const Case kCases[] = {{"EPIPE", false, EPIPE}, {"EIO", false, EIO}, {"closed pipe", true, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    close(ends[0]);
    // Injected, only the first write fails, so a console that tried again would be heard; with
    // the closed pipe the fault never fires and only counts.
    ScopedFault fault(SysCall::consoleWrite, c.closedPipe ? 1000000 : 1, c.error);
    RunResult r = runInChild([&] {
      if (c.closedPipe) dup2(ends[1], 1);
      alarm(20);  // a console that keeps trying ends here, not in a hung suite
      startConsole();
      for (int i = 0; i < 10000; ++i) {  // several buffers full
        writeText("a line that nobody reads");
        endLine();
      }
      finishConsole();
      _exit(7);
    });
    close(ends[1]);
    EXPECT_EQ(7, r.status);
    EXPECT_EQ(1, fault.calls());
    EXPECT_EQ(0u, r.out.size()) << "console bytes after the failure";
  }
}

}  // namespace
