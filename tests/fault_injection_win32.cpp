/*
 * Replaces the table sys with wrappers around the Windows calls, so that one chosen call fails or
 * transfers less while the others go through. The ScopedFault constructor resets and arms the
 * file-wide state before installing the wrappers, and the destructor reinstalls the real table. A
 * wrapper asks decide first, which counts the call and records its handle or path, and then acts
 * on the answer. Handles from successful CreateFileW calls are logged with path and access, which
 * failedPath and failedForReading search afterwards. There is one state, so two ScopedFault
 * objects must not overlap.
 */
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/sys_calls_win32.h"
#include "platform/wide_text_win32.h"
#include "tests/fault_injection.h"

namespace {

struct FaultState {
  SysCall call;
  int target;
  DWORD error;
  bool sticky;
  int calls;
  bool fired;
  HANDLE failedHandle;      // null for a call that names a path
  char failedPath[4096];    // the path of a failed CreateFileW or DeleteFileW
  DWORD failedAccess;       // the access a failed CreateFileW asked for
  HANDLE openedHandles[8];  // what each successful CreateFileW returned, in order
  char openedPaths[8][4096];
  DWORD openedAccess[8];
  int opened;
};

FaultState state;

// A null path becomes an empty string. The cap keeps the result inside the buffer: a UTF-16 unit
// takes at most 3 bytes in UTF-8, so 1000 units need at most 3000 of the 4096 bytes, which leaves
// room for the terminator. Longer paths are cut.
void copyPath(char (&to)[4096], const wchar_t* path) {
  std::size_t units = path != nullptr ? std::wcslen(path) : 0;
  if (units > 1000) units = 1000;
  to[wideToUtf8(path, units, to)] = '\0';
}

// 1: fail, 2: short, 0: pass.
int decide(SysCall call, HANDLE handle, const wchar_t* path = nullptr) {
  // Calls of other entries leave the count alone, so the target numbers calls of the armed entry
  // only. If that is readFile with target 2, the sequence read, write, read fails at its third
  // call.
  if (state.call != call) return 0;
  int n = ++state.calls;
  if (n == state.target || (state.sticky && n > state.target)) {
    state.fired = true;
    state.failedHandle = handle;
    copyPath(state.failedPath, path);
    return state.error == kShort ? 2 : 1;
  }
  return 0;
}

// Serves the wrappers that report failure as FALSE. CreateFileW reports it as INVALID_HANDLE_VALUE
// instead, so its wrapper sets the last error itself.
BOOL failWith() {
  SetLastError(state.error);
  return FALSE;
}

HANDLE WINAPI fakeCreateFile(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE model) {
  if (decide(SysCall::createFile, nullptr, path)) {
    // A failed open yields no handle to look up later, so the access asked for is kept apart from
    // the log.
    state.failedAccess = access;
    SetLastError(state.error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle =
      kRealSysCalls.createFile(path, access, share, security, disposition, flags, model);
  // Entries stay after the handle is closed, so a later failure on it can still be named. Once
  // eight are filled, further opens are not logged.
  if (handle != INVALID_HANDLE_VALUE && state.opened < 8) {
    state.openedHandles[state.opened] = handle;
    state.openedAccess[state.opened] = access;
    copyPath(state.openedPaths[state.opened++], path);
  }
  return handle;
}
BOOL WINAPI fakeReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED at) {
  switch (decide(SysCall::readFile, file)) {
    case 1:
      *got = 0;
      return failWith();
    case 2:
      // The read still succeeds, only with a smaller request: 4096 bytes become 2048, and a single
      // byte becomes zero.
      return kRealSysCalls.readFile(file, buffer, count > 1 ? count / 2 : 0, got, at);
  }
  return kRealSysCalls.readFile(file, buffer, count, got, at);
}
using WriteCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
// Shared by the file and console entries, which differ in the SysCall they count under and the
// real function they forward to.
BOOL shortOrFailWrite(SysCall call, WriteCall real, HANDLE file, LPCVOID bytes, DWORD count,
                      LPDWORD stored, LPOVERLAPPED at) {
  switch (decide(call, file)) {
    case 1:
      *stored = 0;
      return failWith();
    case 2:
      if (count > 1) return real(file, bytes, count / 2, stored, at);
      *stored = 0;
      // A short write counts as success, so the caller can notice it only by comparing the stored
      // count with what it asked for.
      return TRUE;
  }
  return real(file, bytes, count, stored, at);
}
BOOL WINAPI fakeWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD stored,
                          LPOVERLAPPED at) {
  return shortOrFailWrite(SysCall::writeFile, kRealSysCalls.writeFile, file, bytes, count, stored,
                          at);
}
BOOL WINAPI fakeConsoleWrite(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD stored,
                             LPOVERLAPPED at) {
  return shortOrFailWrite(SysCall::consoleWrite, kRealSysCalls.consoleWrite, file, bytes, count,
                          stored, at);
}
BOOL WINAPI fakeWriteConsole(HANDLE console, const VOID* text, DWORD units, LPDWORD written,
                             LPVOID reserved) {
  switch (decide(SysCall::writeConsole, console)) {
    case 1:
      *written = 0;
      return failWith();
    case 2:
      // Counts are in UTF-16 units, so 9 becomes 4 and the cut may fall inside a surrogate pair.
      // Unlike the byte writes, a single unit is still written whole.
      return kRealSysCalls.writeConsole(console, text, units > 1 ? units / 2 : units, written,
                                        reserved);
  }
  return kRealSysCalls.writeConsole(console, text, units, written, reserved);
}
BOOL WINAPI fakeSetFilePointer(HANDLE file, LARGE_INTEGER to, PLARGE_INTEGER now, DWORD from) {
  if (decide(SysCall::setFilePointer, file)) return failWith();
  return kRealSysCalls.setFilePointer(file, to, now, from);
}
BOOL WINAPI fakeGetFileSize(HANDLE file, PLARGE_INTEGER bytes) {
  if (decide(SysCall::getFileSize, file)) return failWith();
  return kRealSysCalls.getFileSize(file, bytes);
}
BOOL WINAPI fakeSetEndOfFile(HANDLE file) {
  if (decide(SysCall::setEndOfFile, file)) return failWith();
  return kRealSysCalls.setEndOfFile(file);
}
BOOL WINAPI fakeGetFileInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  if (decide(SysCall::getFileInformation, file)) return failWith();
  return kRealSysCalls.getFileInformation(file, information);
}
BOOL WINAPI fakeCloseHandle(HANDLE handle) {
  // The handle is released even when the call reports a failure, as a Unix close does.
  if (decide(SysCall::closeHandle, handle)) {
    kRealSysCalls.closeHandle(handle);
    return failWith();
  }
  return kRealSysCalls.closeHandle(handle);
}
BOOL WINAPI fakeDeleteFile(LPCWSTR path) {
  if (decide(SysCall::deleteFile, nullptr, path)) return failWith();
  return kRealSysCalls.deleteFile(path);
}

// The order must match the members of SysCalls, as the entries are set by position. From
// GetConsoleMode on, the real Windows functions are used directly: they have no SysCall value, so
// they are neither counted nor made to fail.
const SysCalls kFakeSysCalls = {fakeCreateFile,
                                fakeReadFile,
                                fakeWriteFile,
                                fakeSetFilePointer,
                                fakeGetFileSize,
                                fakeSetEndOfFile,
                                fakeGetFileInformation,
                                fakeCloseHandle,
                                fakeDeleteFile,
                                fakeConsoleWrite,
                                fakeWriteConsole,
                                GetConsoleMode,
                                SetConsoleTextAttribute,
                                GetConsoleScreenBufferInfo,
                                FillConsoleOutputCharacterW,
                                FillConsoleOutputAttribute,
                                SetConsoleCursorPosition,
                                GetConsoleProcessList,
                                FlushConsoleInputBuffer,
                                ReadConsoleInputW};

}  // namespace

ScopedFault::ScopedFault(SysCall call, int n, int error, bool sticky) {
  // Clears the log and counters of an earlier fault, whose handle values Windows may since have
  // reused.
  std::memset(&state, 0, sizeof state);
  state.call = call;
  state.target = n;
  state.error = static_cast<DWORD>(error);
  state.sticky = sticky;
  sys = kFakeSysCalls;
}

ScopedFault::~ScopedFault() {
  sys = kRealSysCalls;
  state.target = 0;
}

bool ScopedFault::fired() const { return state.fired; }

const char* ScopedFault::failedPath() const {
  // Null means the call named a path, which decide has already copied. Any other handle is
  // searched newest first, because a closed handle's value can be given out again; a console
  // handle missing from the log gives an empty string.
  if (state.failedHandle == nullptr) return state.failedPath;
  // The last CreateFileW that returned this handle named its file.
  for (int i = state.opened - 1; i >= 0; --i) {
    if (state.openedHandles[i] == state.failedHandle) return state.openedPaths[i];
  }
  return "";
}
int ScopedFault::calls() const { return state.calls; }

bool ScopedFault::failedForReading() const {
  DWORD access = state.failedAccess;
  if (state.failedHandle != nullptr) {
    // Zero stands for "not found" and also keeps the search going, so a handle missing from the
    // log ends as not opened for reading.
    access = 0;
    for (int i = state.opened - 1; i >= 0 && access == 0; --i) {
      if (state.openedHandles[i] == state.failedHandle) access = state.openedAccess[i];
    }
  }
  // Compares the whole access value, so GENERIC_READ combined with GENERIC_WRITE gives false.
  return access == GENERIC_READ;
}

const char* sysCallName(SysCall call) {
  // The position of a name is its SysCall value; a new entry in the Windows enum needs its name at
  // the same place here.
  constexpr const char* kNames[] = {"CreateFileW",
                                    "ReadFile",
                                    "WriteFile",
                                    "SetFilePointerEx",
                                    "GetFileSizeEx",
                                    "SetEndOfFile",
                                    "GetFileInformationByHandle",
                                    "CloseHandle",
                                    "DeleteFileW",
                                    "WriteFile (console)",
                                    "WriteConsoleW"};
  return kNames[static_cast<int>(call)];
}
