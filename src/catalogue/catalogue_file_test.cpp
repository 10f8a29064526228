#include "catalogue/catalogue_file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/console.h"
#include "platform/process.h"
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

CatalogueFile catalogue;
std::uint8_t record[kRecordSize];

// Runs the operations in a child; a child that gets through them prints "returned" and the count.
RunResult inChild(const std::function<void()>& operations) {
  return runInChild([&] {
    startPlatform(0, nullptr);
    operations();
    writeText("returned ");
    writeText(std::to_string(catalogueRecordCount(catalogue)));
    endProcess(0);
  });
}

class CatalogueFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path = dir / "MOVIE.DAT";
};

TEST_F(CatalogueFileTest, OpenFailuresOnRealFiles) {
  struct Case {
    const char* name;
    std::string path;
    Bytes contents;  // written when path is this test's MOVIE.DAT
    std::string line;
  };
  const Case kCases[] = {
      {"missing file", dir / "none.dat", "", inputError("File not found   Error 2")},
      {"missing directory", dir / "none/MOVIE.DAT", "", inputError("Path not found   Error 3")},
      {"a directory", dir.path(), "", inputError("File access denied   Error 5")},
      {"empty", path, "", inputError("Disk read error   Error 100")},
      {"850 bytes", path, Bytes(850, 'x'), inputError("Disk read error   Error 100")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.path == path) writeFile(path, c.contents);
    RunResult r = inChild([&] { openCatalogue(catalogue, c.path); });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.line, r.out);
    if (c.path == path) {
      EXPECT_EQ(c.contents, readFile(path));
    }
  }
}

TEST_F(CatalogueFileTest, CountsWholeRecordsAndReadsOnlyThose) {
  Bytes bytes = makeCatalogue({});  // 1702 bytes
  writeFile(path, bytes);
  RunResult r = inChild([&] {
    openCatalogue(catalogue, path);
    readCatalogueRecord(catalogue, 1, record);
    readCatalogueRecord(catalogue, 2, record);
  });
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(inputError("Disk read error   Error 100"), r.out);
  EXPECT_EQ(bytes, readFile(path));
}

TEST_F(CatalogueFileTest, CloseWritesBackOnlyTheCount) {
  struct Case {
    const char* name;
    Bytes before;
    std::uint16_t count;
  };
  Bytes five = makeCatalogue({makeMovie("a"), makeMovie("b"), makeMovie("c")});
  const Case kCases[] = {
      {"count already right", five, 5},
      {"count wrong", withCount(five, 999), 5},
      {"a piece past the last record", withCount(five, 1) + Bytes(100, '\x7F'), 5},
      {"two records", makeCatalogue({}), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.before);
    RunResult r = inChild([&] {
      openCatalogue(catalogue, path);
      for (int n = 1; n < c.count; ++n) readCatalogueRecord(catalogue, n, record);
      closeCatalogue(catalogue);
    });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("returned " + std::to_string(c.count), r.out);
    EXPECT_EQ(withCount(c.before, c.count), readFile(path));
  }
}

TEST_F(CatalogueFileTest, AbandonLeavesEveryByte) {
  Bytes before = withCount(makeCatalogue({makeMovie("a")}), 77);
  writeFile(path, before);
  RunResult r = inChild([&] {
    openCatalogue(catalogue, path);
    readCatalogueRecord(catalogue, 1, record);
    abandonCatalogue(catalogue);
  });
  EXPECT_EQ("returned 3", r.out);
  EXPECT_EQ(before, readFile(path));
}

#ifdef _WIN32
// The catalogue program itself may hold the file open, sharing it with nobody.
TEST_F(CatalogueFileTest, AFileHeldOpenWithoutSharingIsRefused) {
  Bytes before = makeCatalogue({makeMovie("a")});
  writeFile(path, before);
  HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  RunResult r = inChild([&] { openCatalogue(catalogue, path); });
  CloseHandle(holder);
#else
TEST_F(CatalogueFileTest, AFileAnOrdinaryUserMayNotWriteIsRefused) {
  Bytes before = makeCatalogue({makeMovie("a")});
  writeFile(path, before);  // owned by root, mode 0644
  RunResult r = inChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    openCatalogue(catalogue, path);
  });
#endif
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(inputError("File access denied   Error 5"), r.out);
  EXPECT_EQ(before, readFile(path));
}

TEST_F(CatalogueFileTest, LargeCataloguesAreCoveredWholeOrRefused) {
  struct Case {
    std::uint64_t records;
    int status;
    std::string out;
  };
  const Case kCases[] = {
      {65535, 0, "returned 65535"},
      {65536, 1, "\r\nInput file has too many records!\r\n\r\n"},
      {70000, 1, "\r\nInput file has too many records!\r\n\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.records);
    Bytes head = makeCatalogue({});
    writeFile(path, head);
    std::filesystem::resize_file(path, c.records * kRecordSize);
    RunResult r = inChild([&] { openCatalogue(catalogue, path); });
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    Bytes after = readFile(path);
    EXPECT_EQ(c.records * kRecordSize, after.size());
    EXPECT_EQ(head, after.substr(0, head.size()));
  }
}

TEST_F(CatalogueFileTest, EveryStepRunsOnce) {
  writeFile(path, makeCatalogue({makeMovie("a")}));
  struct Case {
    SysCall call;
    int calls;  // the open notes the file's identity and then its size: two fstat calls
  };
#ifdef _WIN32
  const Case kCases[] = {{SysCall::createFile, 1},
                         {SysCall::getFileInformation, 1},
                         {SysCall::getFileSize, 1},
                         {SysCall::closeHandle, 1}};
#else
  const Case kCases[] = {{SysCall::open, 1}, {SysCall::fstat, 2}, {SysCall::close, 1}};
#endif
  for (const Case& c : kCases) {
    SCOPED_TRACE(sysCallName(c.call));
    ScopedFault counter(c.call, 1000000, EIO);  // never fires, only counts
    RunResult r = inChild([&] {
      openCatalogue(catalogue, path);
      readCatalogueRecord(catalogue, 1, record);
      abandonCatalogue(catalogue);
    });
    EXPECT_EQ("returned 3", r.out);
    EXPECT_EQ(c.calls, counter.calls());
  }
}

TEST_F(CatalogueFileTest, InjectedFailuresAtEachStep) {
  struct Case {
    const char* step;
    SysCall call;
    int n;
    int error;
    bool sticky;
    std::string line;
    bool writtenBack;  // record 0 holds the count afterwards
  };
#ifdef _WIN32
  const Case kCases[] = {
      {"open", SysCall::createFile, 1, ERROR_ACCESS_DENIED, false,
       inputError("File access denied   Error 5"), false},
      {"open", SysCall::createFile, 1, ERROR_SHARING_VIOLATION, false,
       inputError("File access denied   Error 5"), false},
      {"open", SysCall::createFile, 1, ERROR_TOO_MANY_OPEN_FILES, false,
       inputError("Too many open files   Error 4"), false},
      {"open", SysCall::createFile, 1, ERROR_NOT_READY, false,
       inputError("Drive not ready.   Error 152"), false},
      {"read of record 0", SysCall::readFile, 1, ERROR_CRC, true,
       inputError("CRC error in data.   Error 154"), false},
      {"identity at open", SysCall::getFileInformation, 1, ERROR_GEN_FAILURE, false,
       inputError("Disk hardware failure.   Error 162"), false},
      {"size", SysCall::getFileSize, 1, ERROR_IO_DEVICE, false,
       inputError("Disk hardware failure.   Error 162"), false},
      {"read of record 1", SysCall::readFile, 2, ERROR_IO_DEVICE, true,
       inputError("Disk hardware failure.   Error 162"), false},
      {"write-back", SysCall::writeFile, 1, ERROR_DISK_FULL, false,
       inputError("Disk write error   Error 101"), false},
      {"write-back", SysCall::writeFile, 1, ERROR_WRITE_PROTECT, false,
       inputError("Disk is write protected.   Error 150"), false},
      {"write-back", SysCall::writeFile, 1, ERROR_LOCK_VIOLATION, false,
       inputError("File access denied   Error 5"), false},
      // Short writes keep what they stored: here the first bytes, the count among them.
      {"write-back", SysCall::writeFile, 1, kShort, true, inputError("Disk write error   Error 101"),
       true},
      {"seek of the write-back", SysCall::setFilePointer, 1, ERROR_SEEK, false,
       inputError("Disk seek error.   Error 156"), false},
      {"close", SysCall::closeHandle, 1, ERROR_INVALID_HANDLE, false,
       inputError("Invalid file handle   Error 6"), true},
  };
#else
  const Case kCases[] = {
      {"open", SysCall::open, 1, EACCES, false, inputError("File access denied   Error 5"), false},
      {"open", SysCall::open, 1, EMFILE, false, inputError("Too many open files   Error 4"), false},
      {"open", SysCall::open, 1, ENXIO, false, inputError("Drive not ready.   Error 152"), false},
      {"read of record 0", SysCall::pread, 1, EIO, true,
       inputError("Disk hardware failure.   Error 162"), false},
      {"identity at open", SysCall::fstat, 1, EIO, false,
       inputError("Disk hardware failure.   Error 162"), false},
      {"size", SysCall::fstat, 2, EIO, false, inputError("Disk hardware failure.   Error 162"),
       false},
      {"read of record 1", SysCall::pread, 2, EIO, true,
       inputError("Disk hardware failure.   Error 162"), false},
      {"write-back", SysCall::write, 1, ENOSPC, false, inputError("Disk write error   Error 101"),
       false},
      {"write-back", SysCall::write, 1, EROFS, false, inputError("File access denied   Error 5"),
       false},
      // Short writes keep what they stored: here the first bytes, the count among them.
      {"write-back", SysCall::write, 1, kShort, true, inputError("Disk write error   Error 101"),
       true},
      {"seek of the write-back", SysCall::lseek, 1, ESPIPE, false,
       inputError("Disk seek error.   Error 156"), false},
      {"close", SysCall::close, 1, EIO, false, inputError("Disk hardware failure.   Error 162"),
       true},
  };
#endif
  Bytes before = withCount(makeCatalogue({makeMovie("a"), makeMovie("b")}), 9);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.error));
    writeFile(path, before);
    // The catalogue is small: the first read fetches it whole, so record 1 needs a cold read.
    ScopedFault fault(c.call, c.n, c.error, c.sticky);
    RunResult r = inChild([&] {
      openCatalogue(catalogue, path);
      catalogue.handle.aheadLength = 0;
      readCatalogueRecord(catalogue, 1, record);
      closeCatalogue(catalogue);
    });
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.line, r.out);
    EXPECT_EQ(c.writtenBack ? withCount(before, 4) : before, readFile(path));
  }
}

}  // namespace
