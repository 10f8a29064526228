#include "platform/record_file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <deque>

#include "platform/errno_map.h"
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

// The host's names for what the tests below do; the tests of host conditions that only one host
// has are under #ifndef _WIN32 here and in record_file_win32_test.cpp.
#ifdef _WIN32
constexpr SysCall kOpen = SysCall::createFile;
constexpr SysCall kRead = SysCall::readFile;
constexpr SysCall kWrite = SysCall::writeFile;
constexpr int kInterrupted = ERROR_OPERATION_ABORTED;  // a call the break handler cancelled
#else
constexpr SysCall kOpen = SysCall::open;
constexpr SysCall kRead = SysCall::pread;
constexpr SysCall kWrite = SysCall::write;
constexpr int kInterrupted = EINTR;

// ENOENT with a path in a real directory is in OpenFailures, from real opens.
TEST(IoCodeForErrno, MappingTable) {
  struct Case {
    int error;
    const char* path;
    bool move;
    IoErrorCode code;
  };
  // A bare name lies in the current directory; without a path there is no directory to find.
  const Case kCases[] = {
      {ENOENT, "bare-name.dat", false, 2}, {ENOENT, nullptr, false, 3},
      {ENOTDIR, nullptr, false, 3},        {ENAMETOOLONG, nullptr, false, 3},
      {ELOOP, nullptr, false, 3},          {EMFILE, nullptr, false, 4},
      {ENFILE, nullptr, false, 4},         {EACCES, nullptr, false, 5},
      {EPERM, nullptr, false, 5},          {EROFS, nullptr, false, 5},
      {EISDIR, nullptr, false, 5},         {ETXTBSY, nullptr, false, 5},
      {EBADF, nullptr, false, 6},          {ENOMEM, nullptr, false, 8},
      {ENOSPC, nullptr, false, 101},       {EFBIG, nullptr, false, 101},
      {EDQUOT, nullptr, false, 101},       {ENXIO, nullptr, false, 152},
      {ENODEV, nullptr, false, 152},       {ENOMEDIUM, nullptr, false, 152},
      {ESPIPE, nullptr, true, 156},        {ESPIPE, nullptr, false, 162},
      {EIO, nullptr, false, 162},          {EINVAL, nullptr, false, 162},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.code, ioCodeForErrno(c.error, c.path, c.move));
  }
}
#endif

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pendingIoError = 0;
    readAheadInto(file, ahead);
  }
  void TearDown() override {
    if (file.handle != kNoHandle) closeFile(file);
    pendingIoError = 0;
    setReadAheadSize(kReadAheadSize);
  }
  const char* path(const char* name) { return names.emplace_back(dir / name).c_str(); }
  ScratchDir dir;
  std::deque<std::string> names;
  RecordFile file;
  std::uint8_t ahead[kReadAheadSize];
};

#ifndef _WIN32
// What the host says about a real path, as the code it leaves.
TEST_F(RecordFileTest, OpenFailures) {
  ASSERT_EQ(0, mkdir(path("sub"), 0755));
  writeFile(path("plain"), "abc");
  ASSERT_EQ(0, symlink("loop", path("loop")));
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path("socket"));
  ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
  struct Case {
    std::string path;
    IoErrorCode code;
  };
  // "missing/" names "missing" in the directory, which exists; "plain/" takes a file as one.
  const Case kCases[] = {
      {path("none.dat"), 2}, {path("nodir/none.dat"), 3},
      {path("missing/"), 2}, {path("nodir/missing/"), 3},
      {path("sub"), 5},      {path("plain/none.dat"), 3},
      {path("loop"), 3},     {std::string(5000, 'x'), 3},
      {path("socket"), 152}, {"/reelout-no-such-file.dat", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    bindPath(file, c.path);
    openExisting(file, 851);
    EXPECT_EQ(c.code, takeIoError());
    EXPECT_EQ(kNoHandle, file.handle);
  }
  close(sock);

  // A path too long to keep is refused, never taken for the path bound before it.
  bindPath(file, path("plain"));
  bindPath(file, std::string(kMaxPathBytes, 'x'));
  openExisting(file, 1);
  EXPECT_EQ(3, takeIoError());
  createFile(file, 1);
  EXPECT_EQ(3, takeIoError());
  EXPECT_EQ("abc", readFile(path("plain")));

  RecordFile unbound;
  openExisting(unbound, 1);
  EXPECT_EQ(102, takeIoError());
  createFile(unbound, 1);
  EXPECT_EQ(102, takeIoError());
  bindPath(file, path("plain"));
  openExisting(file, 0);
  EXPECT_EQ(12, takeIoError());
  bindPath(file, path("new"));
  createFile(file, 0);
  EXPECT_EQ(12, takeIoError());
  EXPECT_FALSE(fileExists(path("new")));
}

// A file opens for reading and writing: one its user may only read is refused.
TEST_F(RecordFileTest, AFileTheUserMayNotWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the open runs as uid 65534 on root's files";
  std::string why = whyNobodyCannotReach(dir.path());
  if (!why.empty()) {
    GTEST_SKIP() << "nobody cannot reach the scratch directory " << dir.path() << " (" << why
                 << "): TMPDIR lies under a directory closed to others";
  }
  struct Case {
    const char* name;
    mode_t mode;
    IoErrorCode code;
  };
  const Case kCases[] = {{"read only", 0644, 5}, {"writable", 0666, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(path(c.name), "abc");
    ASSERT_EQ(0, chmod(path(c.name), c.mode));
    RunResult r = runInChild([&] {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      bindPath(file, path(c.name));
      openExisting(file, 1);
      _exit(takeIoError());
    });
    EXPECT_EQ(c.code, r.status);
    EXPECT_EQ("abc", readFile(path(c.name)));
  }
}
#endif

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

// A record the block holds is given in place; any other is read into the buffer as readRecords
// reads it, failures included. A write in between is read back from the file, not the block.
TEST_F(RecordFileTest, ReadsInPlaceWhatTheBlockHolds) {
  writeFile(path("f"), "abcdefghij");  // three records of 3 and a piece of 1
  bindPath(file, path("f"));
  openExisting(file, 3);
  struct Case {
    std::size_t readAhead;
    std::uint64_t record;
    bool inPlace;
    const char* bytes;
    IoErrorCode code;
  };
  const Case kCases[] = {
      {6, 0, false, "abc", 0},
      {6, 1, true, "def", 0},
      {6, 2, false, "ghi", 0},
      {6, 3, false, "", 100},
      {kReadAheadSize, 0, false, "abc", 0},
      {kReadAheadSize, 2, true, "ghi", 0},
      {kReadAheadSize, 1, true, "def", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.readAhead << " " << c.record);
    setReadAheadSize(c.readAhead);
    std::uint8_t buffer[3] = {};
    moveToRecord(file, c.record);
    const std::uint8_t* place = readRecordInPlace(file, buffer);
    EXPECT_EQ(c.code, takeIoError());
    if (c.code != 0) continue;
    EXPECT_EQ(c.inPlace ? ahead + c.record * 3 : buffer, place);
    EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char*>(place), 3));
    EXPECT_EQ((c.record + 1) * 3, file.position);
  }
  moveToRecord(file, 1);
  writeRecords(file, bytesIn("XYZ"));
  std::uint8_t buffer[3] = {};
  moveToRecord(file, 1);
  const std::uint8_t* place = readRecordInPlace(file, buffer);
  EXPECT_EQ(buffer, place);
  EXPECT_EQ("XYZ", textOf(buffer));
  EXPECT_EQ(0, takeIoError());
}

// Each write call reaches the file before it returns, however large, wherever the file was moved.
TEST_F(RecordFileTest, WritesReachTheFileAtOnce) {
  bindPath(file, path("out"));
  createFile(file, 1);
  ASSERT_EQ(0, takeIoError());
  writeRecords(file, bytesIn("abc"));
  writeRecords(file, bytesIn("de"));
  EXPECT_EQ("abcde", readFile(path("out")));
  moveToRecord(file, 1);
  writeRecords(file, bytesIn("X"));
  moveToRecord(file, 5);
  writeRecords(file, bytesIn("fg"));
  EXPECT_EQ("aXcdefg", readFile(path("out")));
  Bytes big(3 * 1024 * 1024 + 5, 'z');
  writeRecords(file, bytesIn(big));
  EXPECT_EQ(7 + big.size(), file.position);
  EXPECT_TRUE("aXcdefg" + big == readFile(path("out")));
  closeFile(file);
  EXPECT_EQ(0, takeIoError());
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
  // What was just written reads back as written, not as the block read ahead before it.
  moveToRecord(file, 2);
  readRecords(file, buffer);
  EXPECT_EQ("UVW", textOf(buffer));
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
#ifndef _WIN32
  // A link to a file not there yet is followed, as the shell's > follows it: the target is made.
  ASSERT_EQ(0, symlink(path("target"), path("dangling")));
  bindPath(file, path("dangling"));
  createFile(file, 1);
  EXPECT_EQ(0, takeIoError());
  closeFile(file);
  EXPECT_TRUE(fileExists(path("target")));
#endif

  writeFile(path("held"), "catalogue");
#ifdef _WIN32
  // Windows names a file without regard to case, drops trailing dots and spaces and resolves
  // ".." before it looks: every one of these is the held file.
  ASSERT_TRUE(CreateHardLinkA(path("hard"), path("held"), nullptr));
  const char* kNames[] = {"held", "HELD", "held.", "Held. .", "nodir/../held", "hard"};
#else
  ASSERT_EQ(0, symlink(path("held"), path("link")));
  ASSERT_EQ(0, link(path("held"), path("hard")));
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

TEST_F(RecordFileTest, AWriteFailureIsPendingAsItReturns) {
#ifdef _WIN32
  bindPath(file, path("full"));
  ScopedFault fault(kWrite, 1, ERROR_DISK_FULL, true);
#else
  bindPath(file, "/dev/full");
#endif
  createFile(file, 1);
  ASSERT_EQ(0, takeIoError());
  writeRecords(file, bytesIn("x"));
  EXPECT_EQ(101, pendingIoError);
  EXPECT_EQ(0u, file.position);
  EXPECT_EQ(101, takeIoError());
  writeRecords(file, bytesIn("y"));
  EXPECT_EQ(101, takeIoError());
}

// Faults that leave nothing pending and the file as one clean pass would: interrupted calls are
// retried, an interrupted close is done (Linux has released the descriptor: a retry could close
// another file's), short transfers are completed.
TEST_F(RecordFileTest, AbsorbedFaults) {
  struct Case {
    SysCall call;
    int error;
  };
  const Case kCases[] = {{kOpen, kInterrupted},   {kRead, kInterrupted}, {kWrite, kInterrupted},
#ifndef _WIN32
                         {SysCall::close, EINTR},
#endif
                         {kRead, kShort},         {kWrite, kShort}};
  setReadAheadSize(0);  // no block read: a short pread cuts the read itself
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(sysCallName(c.call)) +
                 (c.error == kShort ? " short" : " interrupted"));
    writeFile(path("f"), "abcdefghijkl");
    ScopedFault fault(c.call, 1, c.error);
    bindPath(file, path("f"));
    openExisting(file, 3);
    std::uint8_t buffer[6];
    readRecords(file, buffer);
    EXPECT_EQ("abcdef", textOf(buffer));
    moveToRecord(file, 1);
    writeRecords(file, bytesIn("XYZ"));
    closeFile(file);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(0, takeIoError());
    EXPECT_EQ("abcXYZghijkl", readFile(path("f")));
  }
}

#ifndef _WIN32
// pread on a pipe fails with ESPIPE: a read that cannot move is a seek error.
TEST_F(RecordFileTest, AReadThatCannotMoveIsASeekError) {
  ASSERT_EQ(0, mkfifo(path("pipe"), 0644));
  bindPath(file, path("pipe"));
  openExisting(file, 851);  // read-write: no waiting for a writer
  ASSERT_EQ(0, takeIoError());
  std::uint8_t buffer[851];
  readRecords(file, buffer);
  EXPECT_EQ(156, takeIoError());
}
#endif

}  // namespace
