#include "platform/console.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <unistd.h>
#endif

#include "platform/process.h"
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

#ifdef _WIN32
TEST(Console, AClosedConsoleIsDropped) {
  HANDLE readEnd, writeEnd;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  CloseHandle(readEnd);  // nobody will read: every write fails with ERROR_NO_DATA
  RunResult r = runInChild([&] {
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
    startConsole();
    for (int i = 0; i < 10000; ++i) {
      writeText("a line that nobody reads");
      endLine();
    }
    endProcess(7);
  });
  CloseHandle(writeEnd);
  EXPECT_EQ(7, r.status);  // not stuck, not ended by the failed writes
}
#else
TEST(Console, AClosedConsoleIsDropped) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  close(ends[0]);  // nobody will read: every write fails with EPIPE
  RunResult r = runInChild([&] {
    dup2(ends[1], 1);
    startConsole();
    for (int i = 0; i < 10000; ++i) {
      writeText("a line that nobody reads");
      endLine();
    }
    finishConsole();
    _exit(7);
  });
  close(ends[1]);
  EXPECT_EQ(7, r.status);  // not killed by SIGPIPE, not stuck
}
#endif

}  // namespace
