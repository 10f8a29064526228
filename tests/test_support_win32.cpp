// The helpers of test_support.h on Windows. A "child" here is the program's code run in this
// process, ended by the process-end hook, with standard output on a file of its own; the built
// program runs as a real child process. startInChild and startReelout (a child to interrupt) have
// no Windows form: the tests that use them are Unix-only.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "app/row_batch.h"
#include "catalogue/io_error.h"
#include "dbf/field_conversion.h"
#include "dbf/table_writer.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "platform/sys_calls_win32.h"
#include "tests/test_support.h"

namespace {

std::wstring wide(const std::string& text) {
  int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
  return out;
}

std::string utf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}

std::wstring longForm(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), 32768, full.data(), nullptr));
  return L"\\\\?\\" + full;
}

// Tests make paths longer than MAX_PATH too: those go as \\?\ paths.
std::wstring hostPath(const std::string& path) {
  std::wstring given = wide(path);
  if (given.size() < MAX_PATH / 2 || given.rfind(L"\\\\", 0) == 0) return given;
  return longForm(given);
}

// False when something in it cannot be removed (a file still open, for one).
bool removeTree(const std::wstring& directory) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool removed = true;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = directory + L"\\" + name;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      removed = removeTree(path) && removed;
    } else {
      removed = DeleteFileW(path.c_str()) && removed;
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return RemoveDirectoryW(directory.c_str()) && removed;
}

HANDLE openForReading(const std::string& path) {
  return CreateFileW(hostPath(path).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

Bytes readAll(HANDLE file) {
  Bytes bytes;
  char chunk[65536];
  DWORD n = 0;
  while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) bytes.append(chunk, n);
  return bytes;
}

std::string quoted(const std::string& argument) {
  // The quoting CommandLineToArgvW undoes: backslashes are doubled only before a quote.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

std::wstring programPath() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"reelout.exe";
}

// What the process-end hook throws: the end of the "process" the test runs in its own.
struct ProcessEnded {
  int status;
};

[[noreturn]] void onProcessEnd(int status) { throw ProcessEnded{status}; }

std::string makeTempDir(const wchar_t* kind) {
  wchar_t temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  static unsigned counter = 0;
  for (;;) {
    std::wstring name = std::wstring(temp, length) + L"reelout-" + kind + L"-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    if (CreateDirectoryW(name.c_str(), nullptr)) return utf8(name);
    if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
  }
}

// Each test runs in a fresh directory of its own, so a file written through a bad relative path
// lands there, never in the build directory the tests were started from, and is reported.
class OwnWorkingDirectory : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    wchar_t home[MAX_PATH];
    home_.assign(home, GetCurrentDirectoryW(MAX_PATH, home));
    dir_ = makeTempDir(L"cwd");
    SetCurrentDirectoryW(wide(dir_).c_str());
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::string left;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((wide(dir_) + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") left += " '" + utf8(name) + "'";
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    SetCurrentDirectoryW(home_.c_str());
    if (!removeTree(longForm(wide(dir_)))) ADD_FAILURE() << "cannot remove " << dir_;
    if (!left.empty()) ADD_FAILURE() << "the test left files in its working directory:" << left;
  }

  std::wstring home_;
  std::string dir_;
};

// End events reach the listeners last added first, so a failure raised here is still printed
// with its test.
const bool ownWorkingDirectories = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnWorkingDirectory);
  return true;
}();

}  // namespace

ScratchDir::ScratchDir() : path_(makeTempDir(L"test")) {}

ScratchDir::~ScratchDir() {
  // Whatever a test made in it, paths past MAX_PATH included.
  if (!removeTree(longForm(wide(path_)))) std::abort();
}

Bytes readFile(const std::string& path) {
  HANDLE file = openForReading(path);
  if (file == INVALID_HANDLE_VALUE) return "";
  Bytes bytes = readAll(file);
  CloseHandle(file);
  return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  HANDLE file = CreateFileW(hostPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD n = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) ||
      n != bytes.size()) {
    std::abort();
  }
  CloseHandle(file);
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(hostPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

RunResult runReelout(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  if (options.fileSizeLimit >= 0 || options.unprivileged) {
    ADD_FAILURE() << "a file-size limit and another user are Unix run options";
    return result;
  }
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE out = nullptr;  // closeStdout: the program starts without standard output
  if (!options.stdoutPath.empty()) {
    out = CreateFileW(hostPath(options.stdoutPath).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (!options.closeStdout) {
    if (!CreatePipe(&readEnd, &out, &inherited, 0)) std::abort();
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  std::wstring program = programPath();
  std::string command = quoted(utf8(program));
  for (const std::string& arg : args) {
    command += ' ';
    command += quoted(arg);
  }
  std::wstring line = wide(command);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = null;
  start.hStdOutput = out;
  start.hStdError = null;
  PROCESS_INFORMATION child;
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &start, &child)) {
    std::abort();
  }
  CloseHandle(child.hThread);
  if (out != nullptr) CloseHandle(out);
  CloseHandle(null);
  if (readEnd != nullptr) {
    result.out = readAll(readEnd);
    CloseHandle(readEnd);
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  result.status = static_cast<int>(status);
  return result;
}

RunResult runInChild(const std::function<void()>& body) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  wchar_t name[MAX_PATH];
  if (GetTempFileNameW(temp, L"out", 0, name) == 0) std::abort();
  HANDLE out = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (out == INVALID_HANDLE_VALUE) std::abort();
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  // The child gets the test's system-call table (with its faults); what it changes there stays
  // in the child.
  const SysCalls calls = sys;
  resetConsole();
  resetProcessEnd();
  processEndHook = onProcessEnd;
  RunResult result;
  result.status = 97;  // body returned without ending the process
  try {
    body();
  } catch (const ProcessEnded& end) {
    result.status = end.status;
  }
  processEndHook = nullptr;
  // What the end of the process does to its files and its console. The block sizes are set by
  // the children that need smaller ones.
  closeAllFiles();
  pendingIoError = 0;
  resetConsole();
  sys = calls;
  setReadAheadSize(kReadAheadSize);
  setGatherSize(kGatherSize);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  SetFilePointer(out, 0, nullptr, FILE_BEGIN);
  result.out = readAll(out);
  CloseHandle(out);
  return result;
}

int breakStatus() { return 255; }

::testing::AssertionResult endedByBreak(const RunResult& r) {
  if (r.status == 255) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the run ended with status " << r.status << ", not as a keyboard break ends";
}
