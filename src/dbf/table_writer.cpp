/*
 * Writes what surrounds the rows of a table file: the header, a later correction of the row count
 * and the closing byte. Each is built in writer.block, overwriting what was there, and passed to
 * writeRecords. rewriteRowCount leaves the file position behind the last row, where writeTableEnd
 * then adds its byte.
 */
#include "dbf/table_writer.h"

#include <cstring>

namespace {

constexpr int kRowCountOffset = 4;
constexpr std::uint8_t kTerminator = 0x0D;
constexpr std::uint8_t kNotDeleted = 0x20;
constexpr std::uint8_t kEndOfFile = 0x1A;

void putCount(std::uint8_t* at, std::uint32_t count) {
  // Low byte first on any host: 883 becomes 73 03 00 00 in hex.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(count >> (8 * i));
}

void putColumnDescriptor(std::uint8_t* b, const FieldSpec& column) {
  std::memset(b, 0, 32);
  // The filling spaces of a name become zeros, so YEAR is followed by zeros up to the type byte.
  for (int i = 0; i < 10; ++i)
    b[i] = column.name[i] == ' ' ? 0 : static_cast<std::uint8_t>(column.name[i]);
  b[11] = 'C';
  b[16] = column.width;
}

void writeBytes(DbfWriter& writer, std::size_t count) {
  writeRecords(writer.file, std::span<const std::uint8_t>(writer.block, count));
}

}  // namespace

void writeTableHeader(DbfWriter& writer, std::uint32_t rowCount) {
  std::uint8_t* b = writer.block;
  std::memset(b, 0, 32);
  b[0] = 0x03;  // dBASE III, no memo
  b[1] = 88;    // last update 1988-10-22, never the clock
  b[2] = 10;
  b[3] = 22;
  putCount(b + kRowCountOffset, rowCount);
  b[8] = kHeaderLength & 0xFF;
  b[9] = kHeaderLength >> 8;
  b[10] = kRowLength & 0xFF;
  b[11] = kRowLength >> 8;
  std::uint8_t* descriptor = b + 32;
  for (const FieldSpec& column : dbfColumns) {
    putColumnDescriptor(descriptor, column);
    descriptor += 32;
  }
  *descriptor = kTerminator;
  static_assert(32 + kColumnCount * 32 + 1 == kHeaderLength);
  writeBytes(writer, kHeaderLength);
}

RowColumns rowColumns(std::span<std::uint8_t, kRowLength> row) {
  row[0] = kNotDeleted;
  return row.subspan<1>();
}

void rewriteRowCount(DbfWriter& writer, std::uint32_t rowCount) {
  putCount(writer.block, rowCount);
  moveToRecord(writer.file, kRowCountOffset);
  writeBytes(writer, 4);
  // Two rows give 1025 + 2 x 883 = 2791. The product is 64 bits wide because a large count would
  // overflow 32.
  moveToRecord(writer.file, kHeaderLength + std::uint64_t{kRowLength} * rowCount);
}

IoErrorCode writeTableEnd(DbfWriter& writer) {
  writer.block[0] = kEndOfFile;
  writeBytes(writer, 1);
  return takeIoError();
}
