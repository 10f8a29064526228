// windows.h must come first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/wide_text_win32.h"

namespace {

// A command text holds at most 32767 UTF-16 units, and each becomes at most 3 bytes, so the
// arguments always fit here; none is ever cut.
constexpr std::size_t kMaxUnits = 32767;
char text[3 * kMaxUnits + kMaxUnits];
char* pointers[kMaxUnits];

int count = 0;
char** arguments = pointers;

}  // namespace

void startCommandLineFrom(const wchar_t* commandText) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(commandText, &n);
  // Only out of memory at start-up: nothing has been done yet, and nothing will be.
  if (wide == nullptr) endProcess(kExitFailure);
  std::size_t used = 0;
  count = 0;
  for (int i = 0; i < n && i < static_cast<int>(kMaxUnits); ++i) {
    std::size_t units = wcslen(wide[i]);
    pointers[i] = text + used;
    used += wideToUtf8(wide[i], units, text + used);
    text[used++] = '\0';
  }
  LocalFree(wide);
  arguments = pointers;
  count = n > 0 ? n - 1 : 0;
}

void startCommandLine(int argc, char** argv) {
#ifdef REELOUT_TEST_HOOKS
  // A test runs the program's code in its own process, with arguments of its own.
  if (argv != nullptr) {
    count = argc > 0 ? argc - 1 : 0;
    arguments = argv;
    return;
  }
#endif
  (void)argc;
  (void)argv;
  startCommandLineFrom(GetCommandLineW());
}

int argumentCount() { return count; }
const char* argument(int n) { return arguments[n]; }
