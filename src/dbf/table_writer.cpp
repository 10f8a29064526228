#include "dbf/table_writer.h"

#include <cstring>

#include "catalogue/io_error.h"

namespace {

constexpr int kRowCountOffset = 4;
constexpr std::uint8_t kTerminator = 0x0D;
constexpr std::uint8_t kNotDeleted = 0x20;
constexpr std::uint8_t kEndOfFile = 0x1A;

void putCount(std::uint8_t* at, std::uint32_t count) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(count >> (8 * i));
}

void writeByte(DbfWriter& writer, std::uint8_t byte) { writeRecords(writer.file, &byte, 1); }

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
  writeRecords(writer.file, b, 32);
  for (const FieldSpec& column : dbfColumns) writeColumnDescriptor(writer, column);
  writeByte(writer, kTerminator);
}

void writeColumnDescriptor(DbfWriter& writer, const FieldSpec& column) {
  std::uint8_t* b = writer.block;
  std::memset(b + 10, 0, 22);
  for (int i = 0; i < 10; ++i)
    b[i] = column.name[i] == ' ' ? 0 : static_cast<std::uint8_t>(column.name[i]);
  b[11] = 'C';
  b[16] = column.width;
  writeRecords(writer.file, b, 32);
}

void writeRow(DbfWriter& writer, const std::uint8_t (&columns)[kRowWidth]) {
  writeByte(writer, kNotDeleted);
  writeRecords(writer.file, columns, kRowWidth);
}

void rewriteRowCount(DbfWriter& writer, std::uint32_t rowCount) {
  std::uint8_t count[4];
  putCount(count, rowCount);
  moveToRecord(writer.file, kRowCountOffset);
  writeRecords(writer.file, count, 4);
  moveToRecord(writer.file, kHeaderLength + std::uint64_t{kRowLength} * rowCount);
}

void writeTableEnd(DbfWriter& writer) {
  writeByte(writer, kEndOfFile);
  checkOutputResult(takeIoError());
}
