#include "platform/record_file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <deque>
#include <filesystem>

#include "platform/errno_map.h"
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

// The host's calls and failures that the tests below inject.
#ifdef _WIN32
constexpr SysCall kOpen = SysCall::createFile;
constexpr SysCall kRead = SysCall::readFile;
constexpr SysCall kWrite = SysCall::writeFile;
constexpr int kInterrupted = ERROR_OPERATION_ABORTED;  // a call the break handler cancelled
constexpr int kHardwareFailure = ERROR_IO_DEVICE;
#else
constexpr SysCall kOpen = SysCall::open;
constexpr SysCall kRead = SysCall::pread;
constexpr SysCall kWrite = SysCall::write;
constexpr int kInterrupted = EINTR;
constexpr int kHardwareFailure = EIO;

TEST(IoCodeForErrno, MappingTable) {
  ScratchDir dir;
  std::string inExistingDir = dir / "missing.dat";
  std::string inMissingDir = dir / "no-such-dir/missing.dat";
  struct Case {
    int error;
    const char* path;
    bool move;
    IoErrorCode code;
  };
  const Case kCases[] = {
      {ENOENT, inExistingDir.c_str(), false, 2},
      {ENOENT, inMissingDir.c_str(), false, 3},
      {ENOENT, "bare-name.dat", false, 2},
      {ENOTDIR, nullptr, false, 3},
      {ENAMETOOLONG, nullptr, false, 3},
      {ELOOP, nullptr, false, 3},
      {EMFILE, nullptr, false, 4},
      {ENFILE, nullptr, false, 4},
      {EACCES, nullptr, false, 5},
      {EPERM, nullptr, false, 5},
      {EROFS, nullptr, false, 5},
      {EISDIR, nullptr, false, 5},
      {ETXTBSY, nullptr, false, 5},
      {EBADF, nullptr, false, 6},
      {ENOMEM, nullptr, false, 8},
      {ENOSPC, nullptr, false, 101},
      {EFBIG, nullptr, false, 101},
      {EDQUOT, nullptr, false, 101},
      {ENXIO, nullptr, false, 152},
      {ENODEV, nullptr, false, 152},
      {ENOMEDIUM, nullptr, false, 152},
      {ESPIPE, nullptr, true, 156},
      {ESPIPE, nullptr, false, 162},
      {EIO, nullptr, false, 162},
      {EINVAL, nullptr, false, 162},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.code, ioCodeForErrno(c.error, c.path, c.move));
  }
}
#endif

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { pendingIoError = 0; }
  void TearDown() override {
    if (file.handle != kNoHandle) closeFile(file);
    pendingIoError = 0;
  }
  const char* path(const char* name) { return names.emplace_back(dir / name).c_str(); }
  ScratchDir dir;
  std::deque<std::string> names;
  RecordFile file;
};

TEST_F(RecordFileTest, OpenFailures) {
  struct Case {
    std::string path;
    IoErrorCode code;
  };
  std::filesystem::create_directory(path("sub"));
  const Case kCases[] = {{path("none.dat"), 2},
                         {path("nodir/none.dat"), 3},
                         {path("sub"), 5},
                         {std::string(5000, 'x'), 3}};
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
}

TEST_F(RecordFileTest, NotOpenOperationsLeave103) {
  std::uint8_t buffer[4];
  moveToRecord(file, 1);
  EXPECT_EQ(103, takeIoError());
  readRecords(file, buffer);
  EXPECT_EQ(103, takeIoError());
  writeRecords(file, buffer);
  EXPECT_EQ(103, takeIoError());
  EXPECT_EQ(0u, sizeInRecords(file));
  EXPECT_EQ(103, takeIoError());
  closeFile(file);
  EXPECT_EQ(103, takeIoError());
}

TEST_F(RecordFileTest, ReadsWholeRecordsAndShortReadsLeave100) {
  writeFile(path("f"), "abcdefghij");  // three records of 3 and a piece of 1
  bindPath(file, path("f"));
  openExisting(file, 3);
  EXPECT_EQ(3u, sizeInRecords(file));
  std::uint8_t buffer[6] = {};
  moveToRecord(file, 2);
  readRecords(file, std::span(buffer).first(3));
  EXPECT_EQ("ghi", textOf(buffer, 3));
  EXPECT_EQ(0, takeIoError());
  moveToRecord(file, 0);
  readRecords(file, buffer);
  EXPECT_EQ("abcdef", textOf(buffer));
  moveToRecord(file, 3);
  readRecords(file, std::span(buffer).first(3));
  EXPECT_EQ(100, takeIoError());
}

TEST_F(RecordFileTest, WritesReachTheFileAtEveryTake) {
  bindPath(file, path("out"));
  createFile(file, 1);
  ASSERT_EQ(0, takeIoError());
  writeRecords(file, bytesIn("abc"));
  writeRecords(file, bytesIn("de"));
  EXPECT_EQ(0, takeIoError());
  EXPECT_EQ("abcde", readFile(path("out")));
  moveToRecord(file, 1);
  writeRecords(file, bytesIn("X"));
  moveToRecord(file, 5);
  writeRecords(file, bytesIn("fg"));
  EXPECT_EQ(0, takeIoError());
  EXPECT_EQ("aXcdefg", readFile(path("out")));
  Bytes big(3 * kGatherSize + 5, 'z');
  writeRecords(file, bytesIn(big));
  closeFile(file);
  EXPECT_EQ(0, takeIoError());
  EXPECT_TRUE("aXcdefg" + big == readFile(path("out")));
}

// A read moves the position but not (on Windows: not to the same place) the OS offset that
// writes use: the write after it must still land at the position.
TEST_F(RecordFileTest, AReadBetweenWritesLeavesTheNextWriteInPlace) {
  writeFile(path("f"), "abcdefghijkl");
  bindPath(file, path("f"));
  openExisting(file, 3);
  writeRecords(file, bytesIn("XYZ"));
  std::uint8_t buffer[3];
  readRecords(file, buffer);
  EXPECT_EQ("def", textOf(buffer));
  writeRecords(file, bytesIn("UVW"));
  closeFile(file);
  EXPECT_EQ(0, takeIoError());
  EXPECT_EQ("XYZdefUVWjkl", readFile(path("f")));
}

TEST_F(RecordFileTest, CreateCutsAnExistingFileButNeverOneHeldOpen) {
  writeFile(path("old"), "old contents");
  bindPath(file, path("old"));
  createFile(file, 1);
  EXPECT_EQ(0, takeIoError());
  EXPECT_EQ("", readFile(path("old")));
  closeFile(file);

  writeFile(path("held"), "catalogue");
#ifdef _WIN32
  // Windows names a file without regard to case, drops trailing dots and resolves ".." before
  // it looks: every one of these is the held file.
  ASSERT_TRUE(CreateHardLinkA(path("hard"), path("held"), nullptr));
  const char* kNames[] = {"held", "HELD", "held.", "Held. .", "nodir/../held", "hard"};
#else
  symlink(path("held"), path("link"));
  link(path("held"), path("hard"));
  const char* kNames[] = {"held", "link", "hard"};
#endif
  RecordFile held;
  bindPath(held, path("held"));
  openExisting(held, 1);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    bindPath(file, path(name));
    createFile(file, 1);
    EXPECT_EQ(5, takeIoError());
    EXPECT_EQ(kNoHandle, file.handle);
    EXPECT_EQ("catalogue", readFile(path("held")));
  }
  closeFile(held);
}

TEST_F(RecordFileTest, WriteFailuresAreHandedOverAtTheTake) {
#ifdef _WIN32
  bindPath(file, path("full"));
  ScopedFault fault(kWrite, 1, ERROR_DISK_FULL);
#else
  bindPath(file, "/dev/full");
#endif
  createFile(file, 1);
  ASSERT_EQ(0, takeIoError());
  writeRecords(file, bytesIn("x"));
  EXPECT_EQ(0, pendingIoError);  // gathered, not yet handed over
  EXPECT_EQ(101, takeIoError());
}

TEST_F(RecordFileTest, InterruptedCallsAreRetried) {
  writeFile(path("f"), "abcdef");
  for (SysCall call : {kOpen, kRead, kWrite}) {
    SCOPED_TRACE(sysCallName(call));
    ScopedFault fault(call, 1, kInterrupted);
    bindPath(file, path("f"));
    openExisting(file, 3);
    std::uint8_t buffer[3];
    readRecords(file, buffer);
    moveToRecord(file, 1);
    writeRecords(file, bytesIn("XYZ"));
    closeFile(file);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(0, takeIoError());
  }
  EXPECT_EQ("abcXYZ", readFile(path("f")));
}

TEST_F(RecordFileTest, ShortTransfersAreCompleted) {
  writeFile(path("f"), "abcdef");
  for (SysCall call : {kRead, kWrite}) {
    SCOPED_TRACE(sysCallName(call));
    ScopedFault fault(call, 1, kShort);
    bindPath(file, path("f"));
    openExisting(file, 3);
    std::uint8_t buffer[6];
    readRecords(file, buffer);
    EXPECT_EQ("abcdef", textOf(buffer));
    moveToRecord(file, 0);
    writeRecords(file, bytesIn("abcdef"));
    closeFile(file);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(0, takeIoError());
  }
  EXPECT_EQ("abcdef", readFile(path("f")));
}

TEST_F(RecordFileTest, AFailedReadAheadFallsBackToTheRecordAsked) {
  writeFile(path("f"), Bytes(851 * 4, 'r'));
  bindPath(file, path("f"));
  openExisting(file, 851);
  std::uint8_t buffer[851];
  {
    ScopedFault fault(kRead, 1, kHardwareFailure);  // the block read; the record's own read succeeds
    readRecords(file, buffer);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(0, takeIoError());
  }
  {
    ScopedFault fault(kRead, 1, kHardwareFailure, true);  // the record itself cannot be read
    moveToRecord(file, 2);
    readRecords(file, buffer);
    EXPECT_EQ(162, takeIoError());
  }
}

}  // namespace
