// What only a Windows host has: NUL and named pipes as the table, sharing, long paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <thread>

#include "platform/keyboard_break.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "platform/sys_calls_win32.h"
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

class RecordFileWin32 : public ::testing::Test {
 protected:
  void SetUp() override { pendingIoError = 0; }
  void TearDown() override {
    if (file.handle != kNoHandle) closeFile(file);
    pendingIoError = 0;
    sys = kRealSysCalls;
  }
  ScratchDir dir;
  RecordFile file;
};

// What Windows says about a real path, as the code it leaves.
TEST_F(RecordFileWin32, OpenFailures) {
  ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  writeFile(dir / "plain", "abc");
  struct Case {
    std::string path;
    IoErrorCode code;
  };
  const Case kCases[] = {
      {dir / "none.dat", 2},
      {dir / "nodir/none.dat", 3},
      {dir / "sub", 5},
      {dir / "plain/none.dat", 3},
      {std::string(5000, 'x'), 3},
      {dir / std::string(256, 'x'), 3},  // one unit more than any Windows file system takes
      {dir / "a|b.dat", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    bindPath(file, c.path);
    openExisting(file, 851);
    EXPECT_EQ(c.code, takeIoError());
    EXPECT_EQ(kNoHandle, file.handle);
  }
  RecordFile unbound;
  openExisting(unbound, 1);
  EXPECT_EQ(102, takeIoError());
  createFile(unbound, 1);
  EXPECT_EQ(102, takeIoError());
  bindPath(file, dir / "new");
  createFile(file, 0);
  EXPECT_EQ(12, takeIoError());
  EXPECT_FALSE(fileExists(dir / "new"));
}

// A named pipe with a reader that takes everything written to it.
class PipeReader {
 public:
  explicit PipeReader(const std::string& name) {
    pipe_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                             65536, 0, nullptr);
    reader_ = std::thread([this] {
      ConnectNamedPipe(pipe_, nullptr);
      char chunk[4096];
      DWORD n = 0;
      while (ReadFile(pipe_, chunk, sizeof chunk, &n, nullptr) && n > 0) bytes_.append(chunk, n);
    });
  }
  // Once the writer has closed its end.
  Bytes bytes() {
    reader_.join();
    CloseHandle(pipe_);
    return bytes_;
  }

 private:
  HANDLE pipe_;
  std::thread reader_;
  Bytes bytes_;
};

// The row count is written again in place at the end: NUL takes that move as /dev/null does, a
// pipe cannot make it.
TEST_F(RecordFileWin32, NulTakesTheMoveAPipeFailsIt) {
  bindPath(file, "NUL");
  createFile(file, 1);
  ASSERT_EQ(0, takeIoError());
  writeRecords(file, bytesIn("header"));
  moveToRecord(file, 4);
  writeRecords(file, bytesIn("1"));
  closeFile(file);
  EXPECT_EQ(0, takeIoError());

  std::string name = "\\\\.\\pipe\\reelout-test-" + std::to_string(GetCurrentProcessId());
  PipeReader reader(name);
  bindPath(file, name);
  createFile(file, 1);
  ASSERT_EQ(0, takeIoError());
  writeRecords(file, bytesIn("header"));
  EXPECT_EQ(0, takeIoError());
  moveToRecord(file, 4);
  writeRecords(file, bytesIn("1"));
  EXPECT_EQ(156, takeIoError());
  closeFile(file);
  EXPECT_EQ(0, takeIoError());
  EXPECT_EQ("header", reader.bytes());
}

// The catalogue program itself may hold the catalogue, or a spreadsheet the table, sharing it
// with nobody.
TEST_F(RecordFileWin32, AFileAnotherProgramHoldsWithoutSharingIsRefused) {
  std::string path = dir / "held";
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "create" : "open");
    writeFile(path, "held elsewhere");
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    bindPath(file, path);
    if (create) {
      createFile(file, 1);
    } else {
      openExisting(file, 1);
    }
    EXPECT_EQ(5, takeIoError());
    EXPECT_EQ(kNoHandle, file.handle);
    CloseHandle(holder);
    EXPECT_EQ("held elsewhere", readFile(path));
  }
}

// A read at an offset is a move and a read: a pipe cannot make the move.
TEST_F(RecordFileWin32, AReadThatCannotMoveIsASeekError) {
  std::string name = "\\\\.\\pipe\\reelout-read-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
  bindPath(file, name);
  openExisting(file, 851);
  ASSERT_EQ(0, takeIoError());
  std::uint8_t buffer[851];
  readRecords(file, buffer);
  EXPECT_EQ(156, takeIoError());
  closeFile(file);
  CloseHandle(pipe);
}

// Windows without the long-path setting refuses a path of MAX_PATH or more unless it is given as
// \\?\ and a full path; Wine takes any length, so the test refuses them itself.
HANDLE WINAPI shortPathsOnly(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE model) {
  if (wcslen(path) >= MAX_PATH && wcsncmp(path, L"\\\\?\\", 4) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return kRealSysCalls.createFile(path, access, share, security, disposition, flags, model);
}

// Paths past MAX_PATH, as nested directories give them; both separators, as users type them.
TEST_F(RecordFileWin32, LongPathsAreUsedWhole) {
  sys.createFile = shortPathsOnly;
  std::string path = dir.path();
  std::wstring wide;
  for (int level = 0; level < 6; ++level) {
    path += (level % 2 ? "\\" : "/") + std::string(50, static_cast<char>('a' + level));
    wide = L"\\\\?\\" + std::wstring(path.begin(), path.end());
    for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr)) << GetLastError();
  }
  path += "/MOVIE.DBF";
  ASSERT_GT(path.size(), 300u);
  bindPath(file, path);
  createFile(file, 1);
  ASSERT_EQ(0, takeIoError());
  writeRecords(file, bytesIn("a table"));
  closeFile(file);
  EXPECT_EQ(0, takeIoError());
  EXPECT_EQ("a table", readFile(path));

  // Made whole as any Windows path is: the trailing dot names the same file.
  bindPath(file, path + ".");
  openExisting(file, 1);
  ASSERT_EQ(0, takeIoError());
  EXPECT_EQ(7u, sizeInRecords(file));
  moveToRecord(file, 2);
  writeRecords(file, bytesIn("T"));
  closeFile(file);
  EXPECT_EQ(0, takeIoError());
  EXPECT_EQ("a Table", readFile(path));
}

TEST_F(RecordFileWin32, AFileTheCreateMadeIsRemovedWhenItCannotBeUsed) {
  struct Case {
    const char* name;
    bool existed;
  };
  const Case kCases[] = {{"new", false}, {"old", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    if (c.existed) writeFile(path, "kept");
    ScopedFault fault(SysCall::getFileInformation, 1, ERROR_IO_DEVICE);
    bindPath(file, path);
    createFile(file, 1);
    EXPECT_EQ(162, takeIoError());
    EXPECT_EQ(c.existed, fileExists(path));
    if (c.existed) {
      EXPECT_EQ("kept", readFile(path));
    }
  }
}

// A call cancelled while a keyboard break is pending gives up, as an interrupted one does on a
// POSIX host, so Ctrl-C ends a write blocked on a pipe nobody reads; cancelled with no break
// behind it (a late cancel), it is made again and loses nothing.
int abortedWrites = 0;
BOOL WINAPI abortedOnce(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD stored, LPOVERLAPPED at) {
  if (abortedWrites++ == 0) {
    *stored = 0;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  return kRealSysCalls.writeFile(file, bytes, count, stored, at);
}

TEST_F(RecordFileWin32, AWriteCancelledForABreakGivesUp) {
  for (bool breakPending : {false, true}) {
    SCOPED_TRACE(breakPending);
    resetProcessEnd();
    if (breakPending) noteKeyboardBreak();
    std::string path = dir / (breakPending ? "broken.dbf" : "late.dbf");
    bindPath(file, path);
    createFile(file, 1);
    ASSERT_EQ(0, takeIoError());
    abortedWrites = 0;
    sys.writeFile = abortedOnce;
    const std::uint8_t bytes[] = {'r', 'o', 'w'};
    writeRecords(file, bytes);
    sys = kRealSysCalls;
    // Given up, it fails as any call does; the end that follows is the break's.
    IoErrorCode code = takeIoError();
    if (breakPending) {
      EXPECT_NE(0, code);
    } else {
      EXPECT_EQ(0, code);
    }
    closeFile(file);
    EXPECT_EQ(0, takeIoError());
    EXPECT_EQ(breakPending ? "" : "row", readFile(path));
  }
  resetProcessEnd();
}

}  // namespace
