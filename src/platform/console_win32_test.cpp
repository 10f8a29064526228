// The Windows console: a real one gets UTF-16 and attributes, a break cancels a blocked write.
#include "platform/console_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/cancel_win32.h"
#include "platform/console.h"
#include "platform/keyboard_break.h"
#include "platform/process.h"
#include "platform/sys_calls_win32.h"
#include "tests/test_support.h"

namespace {

// Standard output as a real console: what it is given.
std::wstring consoleText;
std::vector<WORD> attributes;

BOOL WINAPI isConsole(HANDLE, LPDWORD mode) {
  *mode = ENABLE_PROCESSED_OUTPUT;
  return TRUE;
}
BOOL WINAPI takeText(HANDLE, const VOID* text, DWORD units, LPDWORD written, LPVOID) {
  consoleText.append(static_cast<const wchar_t*>(text), units);
  *written = units;
  return TRUE;
}
BOOL WINAPI takeAttribute(HANDLE, WORD attribute) {
  attributes.push_back(attribute);
  return TRUE;
}
// White on blue, 80 by 25, when the program starts.
BOOL WINAPI whiteOnBlue(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) {
  *info = {};
  info->dwSize = {80, 25};
  info->wAttributes = 0x1F;
  return TRUE;
}
// The clearing, as calls in order.
std::vector<std::string> clearing;
BOOL WINAPI takeFill(HANDLE, WCHAR c, DWORD cells, COORD at, LPDWORD filled) {
  clearing.push_back("characters " + std::to_string(c) + " x" + std::to_string(cells) + " at " +
                     std::to_string(at.X) + "," + std::to_string(at.Y));
  *filled = cells;
  return TRUE;
}
BOOL WINAPI takeAttributeFill(HANDLE, WORD attribute, DWORD cells, COORD at, LPDWORD filled) {
  clearing.push_back("attribute " + std::to_string(attribute) + " x" + std::to_string(cells) +
                     " at " + std::to_string(at.X) + "," + std::to_string(at.Y));
  *filled = cells;
  return TRUE;
}
BOOL WINAPI takeCursor(HANDLE, COORD at) {
  clearing.push_back("cursor at " + std::to_string(at.X) + "," + std::to_string(at.Y));
  return TRUE;
}

TEST(ConsoleWin32, ARealConsoleGetsWholeCharactersAndAttributes) {
  consoleText.clear();
  attributes.clear();
  sys.getConsoleMode = isConsole;
  sys.writeConsole = takeText;
  sys.setConsoleTextAttribute = takeAttribute;
  sys.getScreenBufferInfo = whiteOnBlue;
  sys.fillCharacters = takeFill;
  sys.fillAttributes = takeAttributeFill;
  sys.setCursorPosition = takeCursor;
  clearing.clear();
  // More glyphs than the console buffer holds: it goes out in several writes, each of whole
  // glyphs.
  const std::vector<std::uint8_t> kTitle(50000, 0x01);
  RunResult r = runInChild([&] {
    startConsole();
    setForeground(14);
    setBackground(0);
    clearScreen();
    writeText("plain");
    endLine();
    const std::uint8_t title[] = {'C', 'a', 'f', 0x82, 0x00, 0x1B, 0xDB, 0x7F};
    writeCatalogueText(title);
    endLine();
    writeCatalogueText(kTitle);
    endProcess(0);
  });
  sys = kRealSysCalls;
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);  // nothing as bytes
  EXPECT_TRUE(L"plain\r\nCaf\u00e9 \u2190\u2588\u2302\r\n" + std::wstring(50000, L'\u263A') ==
              consoleText)
      << consoleText.size();
  // Yellow on black at the start, the console's own attribute again at the end.
  EXPECT_EQ((std::vector<WORD>{0x0E, 0x0E, 0x1F}), attributes);
  // The whole screen blank in yellow on black, the cursor home.
  EXPECT_EQ((std::vector<std::string>{"characters 32 x2000 at 0,0", "attribute 14 x2000 at 0,0",
                                      "cursor at 0,0"}),
            clearing);
}

std::atomic<int> cancelledWrites{0};
BOOL WINAPI countingCancels(HANDLE output, LPCVOID bytes, DWORD count, LPDWORD stored,
                            LPOVERLAPPED at) {
  BOOL done = kRealSysCalls.consoleWrite(output, bytes, count, stored, at);
  if (!done && GetLastError() == ERROR_OPERATION_ABORTED) ++cancelledWrites;
  return done;
}

// A reader that starts reading only once the break handler has returned: the write it waited in
// is cancelled and taken up again, and the break, seen after that write, follows the text.
TEST(ConsoleWin32, ABreakCancelsAWriteBlockedOnAFullPipe) {
  sys.consoleWrite = countingCancels;
  HANDLE readEnd, writeEnd;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
  Bytes seen;
  std::thread user([&] {
    Sleep(300);
    hostBreakHandler(CTRL_C_EVENT);  // returns once the blocked write was cancelled
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) && n > 0) seen.append(chunk, n);
  });
  RunResult r = runInChild([&] {
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
    startConsole();
    noteCallCancelled();  // an aborted call before the break, not cancelled by it
    for (;;) {
      writeText(std::string(1000, 'x'));
      endLine();
      if (keyboardBreakPending()) endOnKeyboardBreak();
    }
  });
  CloseHandle(writeEnd);
  user.join();
  CloseHandle(readEnd);
  sys = kRealSysCalls;
  EXPECT_GE(cancelledWrites.load(), 1) << "the break did not cancel the blocked write";
  EXPECT_EQ(255, r.status);
  ASSERT_GT(seen.size(), 4096u);  // the pipe was full
  EXPECT_EQ("^C\r\n", seen.substr(seen.size() - 4));
  Bytes lines;
  while (lines.size() < seen.size()) lines += std::string(1000, 'x') + "\r\n";
  EXPECT_TRUE(lines.substr(0, seen.size() - 4) == seen.substr(0, seen.size() - 4));
}

// A pipe in non-blocking mode that is full takes nothing and says so with success: the console
// waits and goes on, as a Unix host waits for a non-blocking descriptor, and loses no line.
std::atomic<int> refusedWrites{0};
BOOL WINAPI fullThreeTimes(HANDLE output, LPCVOID bytes, DWORD count, LPDWORD stored,
                           LPOVERLAPPED at) {
  if (refusedWrites.load() < 3) {
    ++refusedWrites;
    *stored = 0;
    return TRUE;
  }
  return kRealSysCalls.consoleWrite(output, bytes, count, stored, at);
}

TEST(ConsoleWin32, AFullNonBlockingPipeIsWaitedFor) {
  refusedWrites = 0;
  sys.consoleWrite = fullThreeTimes;
  RunResult r = runInChild([] {
    startConsole();
    for (int i = 0; i < 3; ++i) {
      writeText(std::string(kConsoleBufferSize / 2, static_cast<char>('a' + i)));
      endLine();
    }
    endProcess(0);
  });
  sys = kRealSysCalls;
  EXPECT_EQ(3, refusedWrites.load());
  EXPECT_EQ(0, r.status);
  Bytes lines;
  for (int i = 0; i < 3; ++i)
    lines += std::string(kConsoleBufferSize / 2, static_cast<char>('a' + i)) + "\r\n";
  EXPECT_TRUE(lines == r.out) << r.out.size();
}

// A write to a real console cancelled before any of it was written (a late cancel of the break
// handler) is made again: the text arrives whole, and the console is not dropped.
int cancelledConsoleWrites = 0;
BOOL WINAPI cancelledOnce(HANDLE console, const VOID* text, DWORD units, LPDWORD written,
                          LPVOID reserved) {
  if (cancelledConsoleWrites++ == 0) {
    *written = 0;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  return takeText(console, text, units, written, reserved);
}

TEST(ConsoleWin32, AConsoleWriteCancelledBeforeItWroteIsMadeAgain) {
  consoleText.clear();
  cancelledConsoleWrites = 0;
  sys.getConsoleMode = isConsole;
  sys.writeConsole = cancelledOnce;
  sys.setConsoleTextAttribute = takeAttribute;
  sys.getScreenBufferInfo = whiteOnBlue;
  RunResult r = runInChild([] {
    startConsole();
    writeText("first line");
    endLine();
    writeText("second line");
    endLine();
    endProcess(0);
  });
  sys = kRealSysCalls;
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(2, cancelledConsoleWrites);
  EXPECT_TRUE(L"first line\r\nsecond line\r\n" == consoleText) << consoleText.size();
}

TEST(ProcessWin32, MissingStandardHandlesAreOpenedOnNul) {
  const DWORD kWhich[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved[3];
  for (int i = 0; i < 3; ++i) saved[i] = GetStdHandle(kWhich[i]);
  static HANDLE opened[3];
  RunResult r = runInChild([&] {
    for (int i = 0; i < 3; ++i) SetStdHandle(kWhich[i], i == 1 ? INVALID_HANDLE_VALUE : nullptr);
    char* argv[] = {const_cast<char*>("reelout"), nullptr};
    startPlatform(1, argv);
    for (int i = 0; i < 3; ++i) opened[i] = GetStdHandle(kWhich[i]);
    writeText("into NUL");
    endProcess(3);
  });
  for (int i = 0; i < 3; ++i) SetStdHandle(kWhich[i], saved[i]);
  EXPECT_EQ(3, r.status);
  EXPECT_EQ("", r.out);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(nullptr, opened[i]);
    ASSERT_NE(INVALID_HANDLE_VALUE, opened[i]);
    EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_CHAR), GetFileType(opened[i]));
    CloseHandle(opened[i]);
  }
}

}  // namespace
