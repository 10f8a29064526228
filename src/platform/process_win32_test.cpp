// The end of a run on a console of its own (started from Explorer): the window is held open with
// a prompt until a key is pressed, and only there. The console is a stand-in behind the
// system-call table: what is written to it, and the events typed into it.
#include "platform/process_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/sys_calls_win32.h"
#include "tests/test_support.h"

namespace {

const HANDLE kOutput = reinterpret_cast<HANDLE>(0x5100);
const HANDLE kInput = reinterpret_cast<HANDLE>(0x5200);

const std::wstring kPrompt = L"Press any key to close this window.";

INPUT_RECORD key(WORD virtualKey, bool down) {
  INPUT_RECORD event = {};
  event.EventType = KEY_EVENT;
  event.Event.KeyEvent.bKeyDown = down;
  event.Event.KeyEvent.wRepeatCount = 1;
  event.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  event.Event.KeyEvent.uChar.UnicodeChar = virtualKey >= 'A' && virtualKey <= 'Z' ? virtualKey : 0;
  return event;
}
INPUT_RECORD press(WORD virtualKey) { return key(virtualKey, true); }
INPUT_RECORD release(WORD virtualKey) { return key(virtualKey, false); }
INPUT_RECORD ofType(WORD type) {
  INPUT_RECORD event = {};
  event.EventType = type;
  return event;
}

// What the stand-ins answer, and what they were given.
struct FakeConsole {
  bool outputIsConsole = true;
  bool inputIsConsole = true;
  DWORD processes = 1;  // the process list's count; 0 is the call failing (no console)
  std::vector<INPUT_RECORD> buffered;  // typed before the end of the run
  std::vector<INPUT_RECORD> typed;     // typed once the end has come
  bool firstReadAborted = false;       // the first read is cancelled (ERROR_OPERATION_ABORTED)
  bool ctrlCAtFirstRead = false;       // Ctrl-C pressed while the first read waits
  bool writeFails = false;
  DWORD unitsPerWrite = 1000;

  std::wstring screen;
  std::vector<std::string> calls;   // "flush", "write", "read", in order
  std::vector<INPUT_RECORD> taken;  // the events the reads returned
  bool readPastTyped = false;       // a read asked for more than was typed: a real one waits
};
FakeConsole fake;

BOOL WINAPI fakeMode(HANDLE console, LPDWORD mode) {
  *mode = ENABLE_PROCESSED_OUTPUT;
  if (console == kOutput) return fake.outputIsConsole;
  if (console == kInput) return fake.inputIsConsole;
  return FALSE;
}
DWORD WINAPI fakeProcessList(LPDWORD processes, DWORD count) {
  if (fake.processes == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  for (DWORD i = 0; i < fake.processes && i < count; ++i) processes[i] = 100 + i;
  return fake.processes;  // more than count: the list did not fit
}
BOOL WINAPI fakeFlush(HANDLE input) {
  if (input != kInput) return FALSE;
  fake.calls.push_back("flush");
  fake.buffered.clear();
  return TRUE;
}
BOOL WINAPI fakeWrite(HANDLE console, const VOID* text, DWORD units, LPDWORD written, LPVOID) {
  *written = 0;
  if (console != kOutput) return FALSE;
  fake.calls.push_back("write");
  if (fake.writeFails) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *written = units < fake.unitsPerWrite ? units : fake.unitsPerWrite;
  fake.screen.append(static_cast<const wchar_t*>(text), *written);
  return TRUE;
}
// The cursor's column follows what was written.
BOOL WINAPI fakeScreenInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  if (console != kOutput) return FALSE;
  *info = {};
  info->dwSize = {80, 25};
  info->wAttributes = 0x07;
  std::size_t lineStart = fake.screen.find_last_of(L"\r\n");
  lineStart = lineStart == std::wstring::npos ? 0 : lineStart + 1;
  info->dwCursorPosition.X = static_cast<SHORT>(fake.screen.size() - lineStart);
  return TRUE;
}
// One event a read, as a console may give: first what was buffered, then what is typed.
BOOL WINAPI fakeRead(HANDLE input, PINPUT_RECORD events, DWORD count, LPDWORD read) {
  *read = 0;
  if (input != kInput || count == 0) return FALSE;
  fake.calls.push_back("read");
  if (fake.firstReadAborted) {
    fake.firstReadAborted = false;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  if (fake.ctrlCAtFirstRead) {
    fake.ctrlCAtFirstRead = false;
    closeHeldWindow(CTRL_C_EVENT);
  }
  if (fake.buffered.empty()) {
    fake.buffered = fake.typed;
    fake.typed.clear();
  }
  if (fake.buffered.empty()) {
    fake.readPastTyped = true;
    SetLastError(ERROR_INVALID_HANDLE);  // ends the test's wait; a real console would block
    return FALSE;
  }
  events[0] = fake.buffered.front();
  fake.buffered.erase(fake.buffered.begin());
  fake.taken.push_back(events[0]);
  *read = 1;
  return TRUE;
}
BOOL WINAPI ignoreAttribute(HANDLE, WORD) { return TRUE; }

// Standard output and input on the stand-in console for the life of the object.
class OnFakeConsole {
 public:
  explicit OnFakeConsole(FakeConsole given) {
    fake = std::move(given);
    savedOutput_ = GetStdHandle(STD_OUTPUT_HANDLE);
    savedInput_ = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, kOutput);
    SetStdHandle(STD_INPUT_HANDLE, kInput);
    sys.getConsoleMode = fakeMode;
    sys.getConsoleProcessList = fakeProcessList;
    sys.flushConsoleInput = fakeFlush;
    sys.writeConsole = fakeWrite;
    sys.getScreenBufferInfo = fakeScreenInfo;
    sys.readConsoleInput = fakeRead;
    sys.setConsoleTextAttribute = ignoreAttribute;
  }
  ~OnFakeConsole() {
    sys = kRealSysCalls;
    SetStdHandle(STD_OUTPUT_HANDLE, savedOutput_);
    SetStdHandle(STD_INPUT_HANDLE, savedInput_);
  }
  OnFakeConsole(const OnFakeConsole&) = delete;
  OnFakeConsole& operator=(const OnFakeConsole&) = delete;

 private:
  HANDLE savedOutput_;
  HANDLE savedInput_;
};

FakeConsole ownConsole() { return {}; }

TEST(OwnConsoleWin32, OnlyAConsoleOfItsOwnIsHeldOpen) {
  struct Case {
    const char* name;
    bool outputIsConsole;
    bool inputIsConsole;
    DWORD processes;
    bool held;
  };
  const Case kCases[] = {
      {"started from Explorer: the console is its alone", true, true, 1, true},
      {"started from cmd or PowerShell: the shell shares it", true, true, 2, false},
      {"more processes than the list is given room for", true, true, 5, false},
      {"no console at all", true, true, 0, false},
      {"standard output a pipe or a file on a console of its own", false, true, 1, false},
      {"standard input not the console", true, false, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeConsole given = ownConsole();
    given.outputIsConsole = c.outputIsConsole;
    given.inputIsConsole = c.inputIsConsole;
    given.processes = c.processes;
    given.typed = {press('A')};
    OnFakeConsole console(given);
    // The same judgement takes a dropped file as a catalogue to convert at start-up.
    EXPECT_EQ(c.held, onConsoleOfItsOwn());
    holdOwnConsole(0);
    if (c.held) {
      EXPECT_TRUE(kPrompt == fake.screen);
      EXPECT_EQ((std::vector<std::string>{"flush", "write", "read"}), fake.calls);
      EXPECT_FALSE(fake.readPastTyped);
    } else {
      EXPECT_TRUE(fake.screen.empty());
      EXPECT_TRUE(fake.calls.empty()) << fake.calls.size() << " calls";
    }
  }
}

TEST(OwnConsoleWin32, OnlyAKeyPressedAfterThePromptEndsTheWait) {
  struct Case {
    const char* name;
    std::vector<INPUT_RECORD> buffered;
    std::vector<INPUT_RECORD> typed;
    bool firstReadAborted;
    int endsAt;  // the typed event that ends the wait; -1: none does, the wait goes on
  };
  const Case kCases[] = {
      {"a key", {}, {press('A')}, false, 0},
      {"releases, mouse, resize, menu and focus events are not keys",
       {},
       {release('A'), ofType(MOUSE_EVENT), ofType(WINDOW_BUFFER_SIZE_EVENT), ofType(MENU_EVENT),
        ofType(FOCUS_EVENT), press(VK_SPACE)},
       false,
       5},
      {"a modifier alone is not a key",
       {},
       {press(VK_SHIFT), press(VK_CONTROL), press(VK_MENU), press(VK_LWIN), press(VK_CAPITAL),
        press(VK_RETURN)},
       false,
       5},
      {"a key pressed during the run is dropped",
       {press('X')},
       {release('X'), press('Y')},
       false,
       1},
      {"a cancelled read is read again", {}, {press('A')}, true, 0},
      {"no key pressed", {}, {release('A'), ofType(FOCUS_EVENT)}, false, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeConsole given = ownConsole();
    given.buffered = c.buffered;
    given.typed = c.typed;
    given.firstReadAborted = c.firstReadAborted;
    OnFakeConsole console(given);
    holdOwnConsole(0);
    EXPECT_TRUE(kPrompt == fake.screen);
    if (c.endsAt < 0) {
      EXPECT_TRUE(fake.readPastTyped) << "the wait ended with no key pressed";
      EXPECT_EQ(c.typed.size(), fake.taken.size());
      continue;
    }
    EXPECT_FALSE(fake.readPastTyped) << "the key did not end the wait";
    ASSERT_EQ(static_cast<std::size_t>(c.endsAt) + 1, fake.taken.size());
    const KEY_EVENT_RECORD& last = fake.taken.back().Event.KeyEvent;
    const KEY_EVENT_RECORD& ending = c.typed[static_cast<std::size_t>(c.endsAt)].Event.KeyEvent;
    EXPECT_EQ(ending.wVirtualKeyCode, last.wVirtualKeyCode);
    EXPECT_TRUE(last.bKeyDown);
  }
}

TEST(OwnConsoleWin32, ThePromptIsWrittenWholeOrNotWaitedFor) {
  struct Case {
    const char* name;
    DWORD unitsPerWrite;
    bool writeFails;
    bool waits;
  };
  const Case kCases[] = {
      {"written in pieces", 4, false, true},
      {"a console that cannot be written", 1000, true, false},
      {"a console that takes nothing", 0, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeConsole given = ownConsole();
    given.unitsPerWrite = c.unitsPerWrite;
    given.writeFails = c.writeFails;
    given.typed = {press('A')};
    OnFakeConsole console(given);
    holdOwnConsole(0);
    EXPECT_TRUE((c.waits ? kPrompt : L"") == fake.screen);
    EXPECT_EQ(c.waits ? 1u : 0u, fake.taken.size());
    EXPECT_FALSE(fake.readPastTyped);
  }
}

// The end of the process as the program makes it, the hold where the host ends it: after the
// console is flushed.
ProcessEndHook runnersEnd = nullptr;
void holdThenEnd(int status) {
  holdOwnConsole(status);
  runnersEnd(status);
}

TEST(OwnConsoleWin32, ThePromptComesAfterEveryLineOnALineOfItsOwn) {
  struct Case {
    const char* name;
    const char* text;
    int status;
    std::wstring screen;
  };
  const Case kCases[] = {
      {"after a line end", "File conversion completed\r\n", 0,
       L"File conversion completed\r\n" + kPrompt},
      {"after text that ends mid-line", "Error on input file - ", 1,
       L"Error on input file - \r\n" + kPrompt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeConsole given = ownConsole();
    given.typed = {press('A')};
    OnFakeConsole console(given);
    RunResult r = runInChild([&] {
      SetStdHandle(STD_OUTPUT_HANDLE, kOutput);  // the runner put it on a file of its own
      runnersEnd = processEndHook;
      processEndHook = holdThenEnd;
      startConsole();
      writeText(c.text);
      endProcess(c.status);
    });
    EXPECT_EQ(c.status, r.status);
    EXPECT_TRUE(c.screen == fake.screen);
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ("read", fake.calls.back());
    EXPECT_EQ(1u, fake.taken.size());
  }
}

// The run is over when the window is held: Ctrl-C there closes it with the run's status, not the
// status of a break.
TEST(OwnConsoleWin32, CtrlCAtThePromptKeepsTheRunsStatus) {
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    FakeConsole given = ownConsole();
    given.ctrlCAtFirstRead = true;
    given.typed = {press('A')};
    OnFakeConsole console(given);
    RunResult r = runInChild([&] {
      SetStdHandle(STD_OUTPUT_HANDLE, kOutput);
      runnersEnd = processEndHook;
      processEndHook = holdThenEnd;
      heldWindowEnd = runnersEnd;
      startConsole();
      writeText("File conversion completed\r\n");
      endProcess(status);
    });
    heldWindowEnd = nullptr;
    EXPECT_EQ(status, r.status);
    EXPECT_TRUE(L"File conversion completed\r\n" + kPrompt == fake.screen);
    EXPECT_TRUE(fake.taken.empty()) << "the key typed after Ctrl-C was read";
  }
}

}  // namespace
