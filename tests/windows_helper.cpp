// A small Windows program the end-to-end tests run beside reelout.exe, for what only another
// Windows program can do to it:
//   hold PATH       opens PATH (creating it) with no sharing, writes "held" and a line end, and
//                   keeps it open until standard input ends
//   pipe NAME FILE  makes the named pipe \\.\pipe\NAME, writes "ready" and a line end, and copies
//                   what one client writes into it to FILE
//   run FILE        starts the command line held in FILE (UTF-8) exactly as written, on its own
//                   standard handles, and ends with its exit status
//   version EXE     writes EXE's version resource as Explorer's Properties > Details read it: the
//                   fixed file and product versions, then each string as NAME=VALUE, one a line
// Anything that fails ends the helper with status 120 and a line that says what.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
  std::printf("windows_helper: %s failed, error %lu\r\n", what, GetLastError());
  std::fflush(stdout);
  ExitProcess(120);
}

std::wstring wideOf(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  if (size == 0 && !text.empty()) fail("MultiByteToWideChar");
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

void say(const char* line) {
  DWORD written = 0;
  if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)),
                 &written, nullptr)) {
    fail("WriteFile");
  }
}

int hold(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("CreateFileW");
  say("held\r\n");
  char byte;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got != 0) {
  }
  CloseHandle(file);
  return 0;
}

int pipe(const wchar_t* name, const wchar_t* copy) {
  std::wstring path = std::wstring(L"\\\\.\\pipe\\") + name;
  HANDLE server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   0, 65536, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) fail("CreateNamedPipeW");
  HANDLE file =
      CreateFileW(copy, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("CreateFileW");
  say("ready\r\n");
  if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
    fail("ConnectNamedPipe");
  }
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(server, chunk, sizeof chunk, &got, nullptr)) {
    DWORD written = 0;
    if (!WriteFile(file, chunk, got, &written, nullptr) || written != got) fail("WriteFile");
  }
  if (GetLastError() != ERROR_BROKEN_PIPE) fail("ReadFile");
  CloseHandle(file);
  CloseHandle(server);
  return 0;
}

int run(const wchar_t* commandFile) {
  HANDLE file = CreateFileW(commandFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("CreateFileW");
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got != 0) text.append(chunk, got);
  CloseHandle(file);
  std::wstring commandLine = wideOf(text);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    fail("CreateProcessW");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 120;
  if (!GetExitCodeProcess(process.hProcess, &status)) fail("GetExitCodeProcess");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int version(const wchar_t* program) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  if (size == 0) fail("GetFileVersionInfoSizeW");
  std::string info(size, '\0');
  if (!GetFileVersionInfoW(program, 0, size, info.data())) fail("GetFileVersionInfoW");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    fail("VerQueryValueW");
  }
  auto dotted = [](DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
  };
  std::string lines = "file " + dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) +
                      "\r\nproduct " +
                      dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS) + "\r\n";
  for (const char* name : {"ProductName", "ProductVersion", "FileVersion", "FileDescription",
                           "LegalCopyright", "OriginalFilename"}) {
    std::wstring key = L"\\StringFileInfo\\040904B0\\" + wideOf(name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
      fail("VerQueryValueW");
    }
    char text[1024];
    if (WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, nullptr, nullptr) == 0) {
      fail("WideCharToMultiByte");
    }
    lines += std::string(name) + "=" + text + "\r\n";
  }
  say(lines.c_str());
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) fail("CommandLineToArgvW");
  if (argc == 3 && std::wstring(argv[1]) == L"hold") return hold(argv[2]);
  if (argc == 4 && std::wstring(argv[1]) == L"pipe") return pipe(argv[2], argv[3]);
  if (argc == 3 && std::wstring(argv[1]) == L"run") return run(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"version") return version(argv[2]);
  std::printf("usage: windows_helper hold PATH | pipe NAME FILE | run FILE | version EXE\r\n");
  return 120;
}
