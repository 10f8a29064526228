#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>

#include "platform/cancel_win32.h"
#include "platform/errno_map.h"
#include "platform/file_host.h"
#include "platform/sys_calls_win32.h"
#include "platform/wide_text_win32.h"

namespace {

constexpr IoErrorCode kSeekError = 156;
constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The longest Windows path, and room for the \\?\UNC\ put in front of it.
constexpr std::size_t kWideUnits = 32768 + 8;

wchar_t givenPath[kWideUnits];
wchar_t fullPath[kWideUnits];
wchar_t longPath[kWideUnits];

// The file layer keeps handles as integers (file_host.h); each came from a HANDLE.
HANDLE handleOf(HostHandle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

IoErrorCode lastError() { return ioCodeForWindowsError(GetLastError()); }

bool startsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// No Windows file system takes a name of more than 255 units; said here, so that such a name is
// "too long" wherever it is looked for, not "not found" on some.
bool hasNameTooLong(const wchar_t* path) {
  std::size_t length = 0;
  for (; *path != L'\0'; ++path) {
    length = *path == L'\\' || *path == L'/' ? 0 : length + 1;
    if (length > 255) return true;
  }
  return false;
}

// The path as CreateFileW takes it. One that is, made whole, too long for the classic limit of
// MAX_PATH goes as a \\?\ path, which has none; it is made whole by GetFullPathNameW first, as
// Windows makes any other path whole, so that "MOVIE.DAT." or "a\..\MOVIE.DAT" still name
// MOVIE.DAT. Null with the error set when the host cannot take the path.
const wchar_t* widePath(const char* path) {
  if (!utf8ToWidePath(path, givenPath, kWideUnits - 8)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  DWORD length = GetFullPathNameW(givenPath, kWideUnits - 8, fullPath, nullptr);
  if (length == 0 || length >= kWideUnits - 8 || hasNameTooLong(fullPath)) {
    if (length != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  if (length < MAX_PATH || startsWith(fullPath, L"\\\\?\\") || startsWith(fullPath, L"\\\\.\\"))
    return givenPath;
  if (startsWith(fullPath, L"\\\\")) {
    std::wcscpy(longPath, L"\\\\?\\UNC");
    std::wcscat(longPath, fullPath + 1);
  } else {
    std::wcscpy(longPath, L"\\\\?\\");
    std::wcscat(longPath, fullPath);
  }
  return longPath;
}

HANDLE openRetried(const wchar_t* path, DWORD access, DWORD disposition) {
  for (;;) {
    HANDLE handle = sys.createFile(path, access, kShareBoth, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || !cancelled()) return handle;
  }
}

// NUL is a character device that takes any move and any write, as /dev/null does.
bool isNullDevice(HANDLE handle) {
  IO_STATUS_BLOCK status;
  struct {
    DEVICE_TYPE type;
    ULONG characteristics;
  } device = {};
  return NtQueryVolumeInformationFile(handle, &status, &device, sizeof device,
                                      FileFsDeviceInformation) >= 0 &&
         device.type == FILE_DEVICE_NULL;
}

// Volume serial number and file index. A device (NUL, a console, a pipe) has no index and is no
// file this program holds open, so it gets an identity of its own that matches no disk file.
IoErrorCode identify(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  BOOL known;
  while (!(known = sys.getFileInformation(handle, &info)) && cancelled()) {
  }
  if (known) {
    identity = {info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return 0;
  }
  DWORD error = GetLastError();
  if (GetFileType(handle) == FILE_TYPE_DISK) return ioCodeForWindowsError(error);
  identity = {~std::uint64_t{0},
              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle))};
  return 0;
}

}  // namespace

IoErrorCode hostOpenExisting(const char* path, HostHandle& handle, FileIdentity& identity) {
  const wchar_t* wide = widePath(path);
  if (wide == nullptr) return lastError();
  HANDLE file = openRetried(wide, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  if (IoErrorCode code = identify(file, identity)) {
    sys.closeHandle(file);
    return code;
  }
  handle = reinterpret_cast<HostHandle>(file);
  return 0;
}

IoErrorCode hostOpenForCreate(const char* path, HostHandle& handle, FileIdentity& identity,
                              bool& created, bool& isNonEmptyRegular, bool& readable) {
  const wchar_t* wide = widePath(path);
  if (wide == nullptr) return lastError();
  constexpr DWORD kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  // A new file first, so a file this call made is known to be its own and can be removed again.
  created = true;
  HANDLE file = openRetried(wide, kAccess, CREATE_NEW);
  if (file == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    created = false;
    file = openRetried(wide, kAccess, OPEN_EXISTING);
    // Removed in between: made here after all, unless another program was quicker again.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      file = openRetried(wide, kAccess, OPEN_ALWAYS);
      created = file != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return lastError();
  // A device is opened, never made.
  bool disk = GetFileType(file) == FILE_TYPE_DISK;
  if (!disk) created = false;
  IoErrorCode code = identify(file, identity);
  std::uint64_t size = 0;
  if (code == 0 && disk) code = hostSize(reinterpret_cast<HostHandle>(file), size);
  if (code != 0) {
    sys.closeHandle(file);
    if (created) hostRemoveCreated(path);
    return code;
  }
  isNonEmptyRegular = disk && size != 0;
  readable = false;
  if (isNonEmptyRegular) {
    // Its bytes are judged before it is cut, through a handle that reads them too: the same file
    // object opened again, never whatever the path names by then. One this user may not read is
    // not judged.
    HANDLE both =
        ReOpenFile(file, GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareBoth, 0);
    if (both == INVALID_HANDLE_VALUE && GetLastError() != ERROR_ACCESS_DENIED) {
      code = lastError();
      sys.closeHandle(file);
      return code;
    }
    if (both != INVALID_HANDLE_VALUE) {
      CloseHandle(file);  // wrote nothing: its close can lose nothing
      file = both;
      readable = true;
    }
  }
  handle = reinterpret_cast<HostHandle>(file);
  return 0;
}

IoErrorCode hostTruncate(HostHandle handle) {
  if (IoErrorCode code = hostSeek(handle, 0)) return code;
  while (!sys.setEndOfFile(handleOf(handle))) {
    if (!cancelled()) return lastError();
  }
  return 0;
}

// Made again when cancelled, without taking the break first: the file must not outlive the
// failed creation.
void hostRemoveCreated(const char* path) {
  const wchar_t* wide = widePath(path);
  if (wide == nullptr) return;
  while (!sys.deleteFile(wide) && GetLastError() == ERROR_OPERATION_ABORTED) noteCallCancelled();
}

IoErrorCode hostReadAt(HostHandle handle, std::uint8_t* buffer, std::size_t count,
                       std::uint64_t offset, std::size_t& got) {
  HANDLE file = handleOf(handle);
  // A positional read is a move and a read: a pipe or a device other than NUL cannot move.
  DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK && !(type == FILE_TYPE_CHAR && isNullDevice(file))) return kSeekError;
  DWORD part = count < (1u << 30) ? static_cast<DWORD>(count) : (1u << 30);
  for (;;) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (sys.readFile(file, buffer, part, &n, &at)) {
      got = n;
      return 0;
    }
    if (GetLastError() == ERROR_HANDLE_EOF) {
      got = 0;
      return 0;
    }
    if (!cancelled()) return lastError();
  }
}

IoErrorCode hostSeek(HostHandle handle, std::uint64_t offset) {
  HANDLE file = handleOf(handle);
  DWORD type = GetFileType(file);
  if (type == FILE_TYPE_CHAR && isNullDevice(file)) return 0;
  if (type != FILE_TYPE_DISK) return kSeekError;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  while (!sys.setFilePointer(file, to, nullptr, FILE_BEGIN)) {
    if (!cancelled()) return lastError();
  }
  return 0;
}

IoErrorCode hostWrite(HostHandle handle, const std::uint8_t* bytes, std::size_t count,
                      std::size_t& stored) {
  DWORD part = count < (1u << 30) ? static_cast<DWORD>(count) : (1u << 30);
  stored = 0;
  for (;;) {
    DWORD n = 0;
    if (sys.writeFile(handleOf(handle), bytes, part, &n, nullptr)) {
      stored = n;
      return 0;
    }
    DWORD error = GetLastError();
    // What a failed call did store is reported as a short write: the rest is written again and
    // fails by itself, at its own place.
    if (n > 0) {
      if (error == ERROR_OPERATION_ABORTED) noteCallCancelled();
      stored = n;
      return 0;
    }
    if (!cancelled()) return ioCodeForWindowsError(error);
  }
}

IoErrorCode hostSize(HostHandle handle, std::uint64_t& bytes) {
  LARGE_INTEGER size;
  while (!sys.getFileSize(handleOf(handle), &size)) {
    if (!cancelled()) return lastError();
  }
  bytes = static_cast<std::uint64_t>(size.QuadPart);
  return 0;
}

IoErrorCode hostClose(HostHandle handle) {
  // Never made again: the handle is gone whatever CloseHandle reports.
  if (!sys.closeHandle(handleOf(handle))) return lastError();
  return 0;
}

void hostCloseQuietly(HostHandle handle) { sys.closeHandle(handleOf(handle)); }
