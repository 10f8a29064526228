// Every byte of the output table, in file order, through the record-file layer (record size 1).
// Only writeTableEnd takes pendingIoError; the caller takes it at its own checks.
#pragma once
#include <cstdint>
#include <span>

#include "dbf/columns.h"
#include "dbf/field_conversion.h"
#include "platform/record_file.h"

struct DbfWriter {
  RecordFile& file;
  std::uint8_t block[kRowLength];  // the header, a descriptor or a row being built
};

// The 32-byte header with the row count, the 31 descriptors and the terminator 0x0D: 1025 bytes.
void writeTableHeader(DbfWriter& writer, std::uint32_t rowCount);
void writeColumnDescriptor(DbfWriter& writer, const FieldSpec& column);
// Where a row's columns can be built in place, so writeRow need not copy them.
RowColumns rowColumns(DbfWriter& writer);
// The deletion flag 0x20 and the 882 column bytes, unchanged: 883 bytes in one write.
void writeRow(DbfWriter& writer, std::span<const std::uint8_t, kRowWidth> columns);
// Writes the count bytes at offset 4 again, then moves back to the end of the last row.
void rewriteRowCount(DbfWriter& writer, std::uint32_t rowCount);
// The end-of-file byte 0x1A; returns the code it takes (0 when the table is whole).
[[nodiscard]] IoErrorCode writeTableEnd(DbfWriter& writer);
