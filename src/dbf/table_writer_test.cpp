/*
 * Checks the table writer against bytes put together here without it, so a mistake in the writer
 * does not carry over into the expected value. The fixture creates a scratch file with record size
 * 1; its tests write through DbfWriter and compare the file read back. The last test runs in a
 * child process with an injected write fault and looks at the code returned and the file left
 * behind.
 */
#include "dbf/table_writer.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>

#include "catalogue/io_error.h"
#include "platform/console.h"
#include "platform/process.h"
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

// The 1025 header bytes of a table of that many rows, from the file format alone.
Bytes headerBytes(std::uint32_t rows) {
  Bytes header("\x03\x58\x0A\x16", 4);  // dBASE III, updated 1988-10-22
  for (int i = 0; i < 4; ++i) header += static_cast<char>(rows >> (8 * i));
  header += Bytes("\x01\x04\x73\x03", 4);  // header 1025 bytes, rows 883
  // 4 + 4 + 4 + 20 makes the 32 bytes before the first descriptor.
  header += Bytes(20, '\0');
  for (const ExpectedColumn& d : kExpectedColumns) {
    Bytes name = d.name;
    // 11 + 1 + 4 + 1 + 15 = 32 bytes; a name longer than 11 would make the padding count wrap.
    header += name + Bytes(11 - name.size(), '\0') + 'C' + Bytes(4, '\0') +
              static_cast<char>(d.width) + Bytes(15, '\0');
  }
  return header + '\x0D';
}

// Row r's 882 column bytes: every byte value, the table's own control bytes among them.
Bytes rowBytes(int r) {
  Bytes row(kRowWidth, '\0');
  // The shift of 31 makes neighbouring rows differ, so a row written twice or out of order shows.
  for (int i = 0; i < kRowWidth; ++i) row[i] = static_cast<char>(i + 31 * r);
  row[0] = '\x00';
  row[1] = '\x0D';
  row[2] = '\x1A';
  row[3] = '\x20';
  return row;
}

class TableWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pendingIoError = 0;
    bindPath(file, path.c_str());
    createFile(file, 1);
    ASSERT_EQ(0, takeIoError());
  }
  void TearDown() override {
    // A test may have closed the file already.
    if (file.handle != kNoHandle) closeFile(file);
  }
  Bytes table() {
    // A pending write error is reported here as itself, not just as a difference in the bytes.
    EXPECT_EQ(0, takeIoError());
    return readFile(path);
  }
  ScratchDir dir;
  std::string path = dir / "T.DBF";
  RecordFile file;
  DbfWriter writer{file, {}};
};

TEST_F(TableWriterTest, HeaderBytes) {
  writeTableHeader(writer, 0x12345678);
  Bytes t = table();
  ASSERT_EQ(1025u, t.size());
  EXPECT_EQ(Bytes("\x78\x56\x34\x12", 4), t.substr(4, 4));
  const Bytes expected = headerBytes(0x12345678);
  EXPECT_EQ(expected.substr(0, 32), t.substr(0, 32));
  // Descriptor k starts at 32 * k: the first at 32, the last at 992, ending just before the
  // terminator at 1024.
  for (std::size_t k = 1; k <= 31; ++k) {
    SCOPED_TRACE(kExpectedColumns[k - 1].name);
    EXPECT_EQ(expected.substr(32 * k, 32), t.substr(32 * k, 32));
  }
  EXPECT_EQ('\x0D', t[1024]);
}

// The header written with count 0, then the rows, the count written again and the end byte: the
// file a reader gets, byte for byte.
TEST_F(TableWriterTest, TablesOfZeroOneAndTwoRows) {
  for (int rows : {0, 1, 2}) {
    SCOPED_TRACE(rows);
    // SetUp has already created the file for the first pass.
    if (rows > 0) createFile(file, 1);
    writeTableHeader(writer, 0);
    Bytes expected = headerBytes(static_cast<std::uint32_t>(rows));
    for (int r = 0; r < rows; ++r) {
      Bytes row = rowBytes(r);
      std::uint8_t slot[kRowLength];
      RowColumns columns = rowColumns(slot);
      std::memcpy(columns.data(), row.data(), kRowWidth);
      writeRecords(file, slot);
      expected += ' ' + row;
    }
    rewriteRowCount(writer, static_cast<std::uint32_t>(rows));
    EXPECT_EQ(0, writeTableEnd(writer));
    Bytes t = table();
    // Two rows give 1026 + 1766 = 2792 bytes.
    ASSERT_EQ(1026u + 883u * static_cast<unsigned>(rows), t.size());
    EXPECT_TRUE(expected + '\x1A' == t);
    closeFile(file);
  }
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
      // Empties pendingIoError, so the code returned below comes from the end byte.
      takeIoError();
      // Set after the header is out, so the first write it counts is the end byte's.
      ScopedFault fault(kWrite, 1, c.error);
      IoErrorCode code = writeTableEnd(writer);
      writeText(std::to_string(code));
      endProcess(code == 0 ? 0 : 1);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.line, r.out);
    // The header alone: the failed end byte added nothing.
    EXPECT_EQ(1025u, readFile(path).size());
  }
}

}  // namespace
