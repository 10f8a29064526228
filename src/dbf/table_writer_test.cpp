#include "dbf/table_writer.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <deque>

#include "catalogue/io_error.h"
#include "platform/console.h"
#include "platform/process.h"
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

class TableWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pendingIoError = 0;
    bindPath(file, path.c_str());
    createFile(file, 1);
    ASSERT_EQ(0, takeIoError());
  }
  void TearDown() override {
    if (file.handle != kNoHandle) closeFile(file);
  }
  Bytes table() {
    EXPECT_EQ(0, takeIoError());
    return readFile(path);
  }
  ScratchDir dir;
  std::string path = dir / "T.DBF";
  RecordFile file;
  DbfWriter writer{file, {}};
};

Bytes descriptorAt(const Bytes& table, int column) { return table.substr(32 * column, 32); }

TEST_F(TableWriterTest, HeaderBytes) {
  writeTableHeader(writer, 256);
  Bytes t = table();
  ASSERT_EQ(1025u, t.size());
  EXPECT_EQ(Bytes("\x03\x58\x0A\x16\x00\x01\x00\x00\x01\x04\x73\x03", 12), t.substr(0, 12));
  EXPECT_EQ(Bytes(20, '\0'), t.substr(12, 20));
  EXPECT_EQ('\x0D', t[1024]);
}

TEST_F(TableWriterTest, Descriptors) {
  writeTableHeader(writer, 0);
  Bytes t = table();
  EXPECT_EQ(Bytes(4, '\0'), t.substr(4, 4));
  EXPECT_EQ(Bytes("COPY/ORIG\0\0C\0\0\0\0\x08\0", 18) + Bytes(14, '\0'), descriptorAt(t, 22));
  EXPECT_EQ(Bytes("MPAA-RATNG\0C", 12), descriptorAt(t, 18).substr(0, 12));
  EXPECT_EQ(Bytes("TAPENUMBER\0C", 12), descriptorAt(t, 19).substr(0, 12));
  EXPECT_EQ(Bytes("ACTOR10\0\0\0\0C", 12), descriptorAt(t, 16).substr(0, 12));
  EXPECT_EQ(Bytes("TITLE\0\0\0\0\0\0C", 12), descriptorAt(t, 1).substr(0, 12));
  int widthSum = 0;
  for (int k = 1; k <= kColumnCount; ++k) {
    SCOPED_TRACE(k);
    Bytes d = descriptorAt(t, k);
    EXPECT_EQ('C', d[11]);
    EXPECT_EQ(Bytes(4, '\0'), d.substr(12, 4));
    EXPECT_EQ(dbfColumns[k - 1].width, static_cast<std::uint8_t>(d[16]));
    EXPECT_EQ('\0', d[17]);
    EXPECT_EQ(Bytes(14, '\0'), d.substr(18));
    widthSum += static_cast<std::uint8_t>(d[16]);
  }
  EXPECT_EQ(882, widthSum);
}

TEST_F(TableWriterTest, SizesAndRowBytesPassUnchanged) {
  writeTableHeader(writer, 0);
  std::uint8_t row[kRowWidth];
  for (int i = 0; i < kRowWidth; ++i) row[i] = static_cast<std::uint8_t>(i);
  row[0] = 0x00;
  row[1] = 0x0D;
  row[2] = 0x1A;
  row[3] = 0xAB;
  writeRow(writer, row);
  writeRow(writer, row);
  rewriteRowCount(writer, 2);
  EXPECT_EQ(0, writeTableEnd(writer));
  Bytes t = table();
  ASSERT_EQ(1026u + 2 * 883, t.size());
  EXPECT_EQ(Bytes("\x02\0\0\0", 4), t.substr(4, 4));
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(' ', t[1025 + 883 * r]);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(row), kRowWidth), t.substr(1026 + 883 * r, kRowWidth));
  }
  EXPECT_EQ('\x1A', t.back());
}

TEST_F(TableWriterTest, NoRowsAndOneRow) {
  writeTableHeader(writer, 0);
  rewriteRowCount(writer, 0);
  EXPECT_EQ(0, writeTableEnd(writer));
  Bytes empty = table();
  ASSERT_EQ(1026u, empty.size());
  EXPECT_EQ("\x0D\x1A", empty.substr(1024));

  closeFile(file);
  createFile(file, 1);
  writeTableHeader(writer, 0);
  std::uint8_t row[kRowWidth];
  std::memset(row, 'r', sizeof row);
  writeRow(writer, row);
  rewriteRowCount(writer, 1);
  EXPECT_EQ(0, writeTableEnd(writer));
  Bytes one = table();
  ASSERT_EQ(1909u, one.size());
  EXPECT_EQ(Bytes("\x01\0\0\0", 4), one.substr(4, 4));
  EXPECT_EQ(' ', one[1025]);
  EXPECT_EQ(Bytes(kRowWidth, 'r'), one.substr(1026, kRowWidth));
  EXPECT_EQ('\x1A', one[1908]);
}

TEST(TableWriter, AFailedEndByteIsTakenThere) {
  ScratchDir dir;
  std::string path = dir / "T.DBF";
  struct Case {
    int error;
    std::string line;
  };
#ifdef _WIN32
  const Case kCases[] = {
      {ERROR_DISK_FULL, "101"}, {ERROR_FILE_TOO_LARGE, "101"}, {ERROR_IO_DEVICE, "162"}};
  constexpr SysCall kWrite = SysCall::writeFile;
#else
  const Case kCases[] = {{ENOSPC, "101"}, {EFBIG, "101"}, {EIO, "162"}};
  constexpr SysCall kWrite = SysCall::write;
#endif
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    RunResult r = runInChild([&] {
      RecordFile file;
      DbfWriter writer{file, {}};
      bindPath(file, path.c_str());
      createFile(file, 1);
      writeTableHeader(writer, 0);
      takeIoError();
      ScopedFault fault(kWrite, 1, c.error);
      IoErrorCode code = writeTableEnd(writer);
      writeText(std::to_string(code));
      endProcess(code == 0 ? 0 : 1);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.line, r.out);
    EXPECT_EQ(1025u, readFile(path).size());
  }
}

}  // namespace
