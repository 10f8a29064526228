#include "platform/console_win32.h"

#include <windows.h>

#include <atomic>

#include "platform/cancel_win32.h"
#include "platform/console_host.h"
#include "platform/sys_calls_win32.h"
#include "platform/wide_text_win32.h"

namespace {

bool realConsole = false;  // as hostStartConsole found standard output
WORD attributesAtStart = 0x07;
HANDLE mainThread = nullptr;
std::atomic<bool> cancelArrived{false};

HANDLE output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

WideWrite writeWide(HANDLE console, const wchar_t* text, DWORD units) {
  DWORD done = 0;
  while (done < units) {
    DWORD n = 0;
    if (sys.writeConsole(console, text + done, units - done, &n, nullptr)) {
      // Success with nothing written would be asked again for ever: the console is gone.
      if (n == 0) return WideWrite::kFailed;
    } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
      return WideWrite::kFailed;
    } else {
      noteCallCancelled();
      if (done + n == 0) return WideWrite::kCancelled;
    }
    done += n;
  }
  return WideWrite::kWritten;
}

namespace {

// The console's buffer holds whole UTF-8 sequences only (a piece goes in whole), so each write
// converts whole sequences; a write is cut only between them.
long writeToConsole(const char* bytes, std::size_t count) {
  constexpr std::size_t kUnits = 4096;
  wchar_t wide[kUnits + 2];
  DWORD units = 0;
  std::size_t used = 0;
  while (used < count && units < kUnits) {
    int n = utf8SequenceLength(static_cast<std::uint8_t>(bytes[used]));
    if (n > 1 && used + static_cast<std::size_t>(n) > count) {
      if (units > 0) break;
      n = 0;  // a sequence cut off at the very end: shown as what cannot be decoded
    }
    std::int32_t c = n == 0 ? -1 : decodeUtf8(bytes + used, n);
    units += static_cast<DWORD>(
        codePointToWide(c < 0 ? 0xFFFD : static_cast<std::uint32_t>(c), wide + units));
    used += c < 0 ? 1 : static_cast<std::size_t>(n);
  }
  switch (writeWide(output(), wide, units)) {
    case WideWrite::kWritten:
      return static_cast<long>(used);
    case WideWrite::kCancelled:
      return 0;
    case WideWrite::kFailed:
      break;
  }
  return -1;
}

void fill(WORD attribute) {
  HANDLE console = output();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!sys.getScreenBufferInfo(console, &info)) return;
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD n = 0;
  sys.fillCharacters(console, L' ', cells, {0, 0}, &n);
  sys.fillAttributes(console, attribute, cells, {0, 0}, &n);
  sys.setCursorPosition(console, {0, 0});
}

}  // namespace

// A call aborted with no break behind it (a network file may report that) is not the handler's
// cancel, and must not stop a later break from cancelling.
void noteCallCancelled() {
  if (keyboardBreakNoted()) cancelArrived.store(true);
}

// The main thread may be waiting in a call (a write to a pipe nobody reads): that call is
// cancelled until one cancel arrives, since a cancel made just before the main thread enters its
// call finds nothing to cancel. A main thread that waits nowhere sees the break at the run's next
// check, and the process ends with this thread.
BOOL WINAPI hostBreakHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  noteKeyboardBreak();
  while (!cancelArrived.load()) {
    CancelSynchronousIo(mainThread);
    Sleep(10);
  }
  return TRUE;
}

bool hostStartConsole() {
  static bool handlerInstalled = false;
  if (!handlerInstalled) {
    handlerInstalled = true;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    // Ctrl-C may have been turned off for this process by whoever started it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(hostBreakHandler, TRUE);
  }
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  realConsole = sys.getConsoleMode(output(), &mode) != 0;
  if (realConsole && sys.getScreenBufferInfo(output(), &info)) attributesAtStart = info.wAttributes;
  return realConsole;
}

long hostConsoleWrite(const char* bytes, std::size_t count) {
  if (realConsole) return writeToConsole(bytes, count);
  // A pipe or a file gets the bytes as they are: no C runtime in between to make CR LF CR CR LF.
  DWORD part = count < (1u << 20) ? static_cast<DWORD>(count) : (1u << 20);
  DWORD n = 0;
  if (sys.consoleWrite(output(), bytes, part, &n, nullptr)) {
    if (n > 0) return static_cast<long>(n);
    // A pipe in non-blocking mode that is full takes nothing: wait a little and go on.
    Sleep(1);
    return 0;
  }
  if (GetLastError() != ERROR_OPERATION_ABORTED) return -1;
  noteCallCancelled();
  return n > 0 ? static_cast<long>(n) : 0;
}

std::size_t hostTerminalAction(TerminalAction action, std::uint8_t attribute, char (&)[16]) {
  switch (action) {
    case TerminalAction::foreground:
    case TerminalAction::background:
      sys.setConsoleTextAttribute(output(), attribute);
      break;
    case TerminalAction::clear:
      fill(attribute);
      break;
    case TerminalAction::restore:
      sys.setConsoleTextAttribute(output(), attributesAtStart);
      break;
  }
  return 0;
}
