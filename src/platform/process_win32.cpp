#include "platform/process_win32.h"

#include <windows.h>

#include <atomic>
#include <string_view>

#include "platform/cancel_win32.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/console_win32.h"
#include "platform/process.h"
#include "platform/process_host.h"
#include "platform/sys_calls_win32.h"

namespace {

bool usable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// A program started without a standard handle would have its console text go nowhere it can
// tell, or, with a handle value that is reused, into a file: each missing one is put on NUL.
// Without NUL the process ends before it opens any file.
void openMissingStandardHandles() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (usable(GetStdHandle(which))) continue;
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) endProcess(kExitFailure);
    SetStdHandle(which, null);
  }
}

constexpr std::wstring_view kClosePrompt = L"Press any key to close this window.";

std::atomic<UINT> heldStatus{0};

// A console is the program's alone when it is the only process in the console's list; cmd and
// PowerShell stay attached to the console of a program they start.
bool consoleOfItsOwn(HANDLE output, HANDLE input) {
  DWORD mode = 0;
  if (!sys.getConsoleMode(output, &mode) || !sys.getConsoleMode(input, &mode)) return false;
  DWORD processes[2];
  return sys.getConsoleProcessList(processes, 2) == 1;
}

bool writeWhole(HANDLE output, std::wstring_view text) {
  for (;;) {
    switch (writeWide(output, text.data(), static_cast<DWORD>(text.size()))) {
      case WideWrite::kWritten:
        return true;
      case WideWrite::kFailed:
        return false;
      case WideWrite::kCancelled:
        break;
    }
  }
}

// A modifier on its own (the Alt of an Alt-Tab back to the window, say) is not a key pressed.
bool isKeyPress(const INPUT_RECORD& event) {
  if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) return false;
  switch (event.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

void waitForKeyPress(HANDLE input) {
  for (;;) {
    INPUT_RECORD events[16];
    DWORD count = 0;
    if (!sys.readConsoleInput(input, events, 16, &count)) {
      if (GetLastError() != ERROR_OPERATION_ABORTED) return;
      noteCallCancelled();
      continue;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (isKeyPress(events[i])) return;
    }
  }
}

}  // namespace

#ifdef REELOUT_TEST_HOOKS
void (*heldWindowEnd)(int status) = nullptr;
#endif

BOOL WINAPI closeHeldWindow(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
#ifdef REELOUT_TEST_HOOKS
  if (heldWindowEnd != nullptr) heldWindowEnd(static_cast<int>(heldStatus.load()));
#endif
  ExitProcess(heldStatus.load());
  return TRUE;
}

bool onConsoleOfItsOwn() {
  return consoleOfItsOwn(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_INPUT_HANDLE));
}

void holdOwnConsole(int status) {
  // A break the run took at one of its checks, with the main thread waiting in no call, leaves the
  // break handler cancelling the main thread's calls: it stops now, before the console is used.
  noteCallCancelled();
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!consoleOfItsOwn(output, input)) return;
  heldStatus.store(static_cast<UINT>(status));
  SetConsoleCtrlHandler(closeHeldWindow, TRUE);
  // Keys pressed during the run would otherwise close the window the moment the prompt shows.
  sys.flushConsoleInput(input);
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool lineStart = sys.getScreenBufferInfo(output, &info) && info.dwCursorPosition.X == 0;
  // A prompt that cannot be shown would leave a window that waits for no visible reason.
  if ((lineStart || writeWhole(output, L"\r\n")) && writeWhole(output, kClosePrompt)) {
    waitForKeyPress(input);
  }
  SetConsoleCtrlHandler(closeHeldWindow, FALSE);
}

void startPlatform(int argc, char** argv) {
  openMissingStandardHandles();
  startCommandLine(argc, argv);
  startConsole();
}

void hostExit(int status) {
  holdOwnConsole(status);
  ExitProcess(static_cast<UINT>(status));
}
