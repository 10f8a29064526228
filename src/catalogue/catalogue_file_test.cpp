#include "catalogue/catalogue_file.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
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

TEST_F(CatalogueFileTest, CloseWritesBackOnlyTheCountAndAbandonNothing) {
  struct Case {
    const char* name;
    Bytes before;
    std::uint16_t count;
    bool abandon;
  };
  Bytes five = makeCatalogue({makeMovie("a"), makeMovie("b"), makeMovie("c")});
  const Case kCases[] = {
      {"count already right", five, 5, false},
      {"count wrong", withCount(five, 999), 5, false},
      {"a piece past the last record", withCount(five, 1) + Bytes(100, '\x7F'), 5, false},
      {"two records", makeCatalogue({}), 2, false},
      {"abandoned", withCount(five, 77), 5, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.before);
    RunResult r = inChild([&] {
      openCatalogue(catalogue, path);
      for (int n = 1; n < c.count; ++n) readCatalogueRecord(catalogue, n, record);
      if (c.abandon) {
        abandonCatalogue(catalogue);
      } else {
        closeCatalogue(catalogue);
      }
    });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("returned " + std::to_string(c.count), r.out);
    EXPECT_EQ(c.abandon ? c.before : withCount(c.before, c.count), readFile(path));
  }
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

// One failure at each step of opening and closing: the step's line, and the file as that step
// leaves it. Which errno gives which code is the mapping's own table (record_file_test).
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
      {"identity at open", SysCall::getFileInformation, 1, ERROR_IO_DEVICE, false,
       inputError("Disk hardware failure.   Error 162"), false},
      {"size", SysCall::getFileSize, 1, ERROR_IO_DEVICE, false,
       inputError("Disk hardware failure.   Error 162"), false},
      {"write-back", SysCall::writeFile, 1, ERROR_DISK_FULL, false,
       inputError("Disk write error   Error 101"), false},
      // Short writes keep what they stored: here the first bytes, the count among them.
      {"write-back", SysCall::writeFile, 1, kShort, true,
       inputError("Disk write error   Error 101"), true},
      {"seek of the write-back", SysCall::setFilePointer, 1, ERROR_SEEK, false,
       inputError("Disk seek error.   Error 156"), false},
      {"close", SysCall::closeHandle, 1, ERROR_IO_DEVICE, false,
       inputError("Disk hardware failure.   Error 162"), true},
  };
#else
  const Case kCases[] = {
      {"open", SysCall::open, 1, EACCES, false, inputError("File access denied   Error 5"), false},
      {"identity at open", SysCall::fstat, 1, EIO, false,
       inputError("Disk hardware failure.   Error 162"), false},
      {"size", SysCall::fstat, 2, EIO, false, inputError("Disk hardware failure.   Error 162"),
       false},
      {"write-back", SysCall::write, 1, ENOSPC, false, inputError("Disk write error   Error 101"),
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
    ScopedFault fault(c.call, c.n, c.error, c.sticky);
    RunResult r = inChild([&] {
      openCatalogue(catalogue, path);
      readCatalogueRecord(catalogue, 1, record);
      closeCatalogue(catalogue);
    });
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.line, r.out);
    EXPECT_EQ(c.writtenBack ? withCount(before, 4) : before, readFile(path));
  }
}

// Read ahead two records at a time, seven records take block reads at records 0, 2, 4 and 6, and
// one more past the end of the file; each of them fails in turn. A read that fails once is
// absorbed: the record's own read brings it, and the next record starts a block of its own. One
// that keeps failing is reported at its record, after every record before it was read right.
TEST_F(CatalogueFileTest, ReadFaultsAtEveryBlock) {
  std::vector<MovieRecord> movies;
  for (const char* title : {"two", "three", "four", "five", "six"})
    movies.push_back(makeMovie(title));
  const Bytes before = withCount(makeCatalogue(movies), 9);
  const std::string kAllRead = "0 1 2 3 4 5 6 returned 7";
  const std::string kFailed = inputError("Disk hardware failure.   Error 162");
  struct Case {
    int n;  // the read call that fails
    bool persistent;
    int status;
    std::string out;
  };
  const Case kCases[] = {
      {1, false, 0, kAllRead},
      {2, false, 0, kAllRead},
      {3, false, 0, kAllRead},
      {4, false, 0, kAllRead},
      {5, false, 0, kAllRead},
      {1, true, 1, kFailed},
      {2, true, 1, "0 1 " + kFailed},
      {3, true, 1, "0 1 2 3 " + kFailed},
      {4, true, 1, "0 1 2 3 4 5 " + kFailed},
      {5, true, 1, "0 1 2 3 4 5 " + kFailed},  // the read past record 6
      {6, true, 0, kAllRead},                  // a whole run makes five reads
  };
  writeFile(path, before);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.persistent ? " persistent" : " once"));
#ifdef _WIN32
    ScopedFault fault(SysCall::readFile, c.n, ERROR_IO_DEVICE, c.persistent);
#else
    ScopedFault fault(SysCall::pread, c.n, EIO, c.persistent);
#endif
    RunResult r = inChild([&] {
      setReadAheadSize(2 * kRecordSize);
      openCatalogue(catalogue, path);
      // Each record read is named, marked when its bytes are not the file's.
      auto note = [&](const void* bytes, std::uint32_t k) {
        bool right = std::memcmp(bytes, before.data() + k * kRecordSize, kRecordSize) == 0;
        writeText((right ? "" : "wrong ") + std::to_string(k) + " ");
      };
      note(&controlRecordBuffer, 0);
      for (std::uint32_t k = 1; k < 7; ++k) {
        readCatalogueRecord(catalogue, k, record);
        note(record, k);
      }
      abandonCatalogue(catalogue);
    });
    EXPECT_EQ(c.n <= 5, fault.fired());
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(before, readFile(path));
  }
}

}  // namespace
