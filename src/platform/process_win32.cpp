#include <windows.h>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/process_host.h"

namespace {

bool usable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// A program started without a standard handle would have its console text go nowhere it can
// tell, or, with a handle value that is reused, into a file: each missing one is put on NUL.
void openMissingStandardHandles() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (usable(GetStdHandle(which))) continue;
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(which, null);
  }
}

}  // namespace

void startPlatform(int argc, char** argv) {
  openMissingStandardHandles();
  startCommandLine(argc, argv);
  startConsole();
}

void hostExit(int status) { ExitProcess(static_cast<UINT>(status)); }
