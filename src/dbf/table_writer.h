// The bytes of the output table other than its rows, through the record-file layer (record size
// 1): the header first, the row count written again at offset 4 once the rows are out, the end
// byte last. Rows are built in place (rowColumns) and written by the run. Numbers are
// little-endian. Only writeTableEnd takes pendingIoError; the caller takes it at its own checks.
#pragma once
#include <cstdint>
#include <span>

#include "dbf/columns.h"
#include "dbf/field_conversion.h"
#include "platform/record_file.h"

struct DbfWriter {
  RecordFile& file;
  std::uint8_t block[kHeaderLength];  // the header being built
};

// The 32-byte header with the row count, the 31 descriptors and the terminator 0x0D: 1025 bytes
// in one write.
void writeTableHeader(DbfWriter& writer, std::uint32_t rowCount);
// A row as the table holds it: marks it not deleted (0x20) and gives the place of its 882 column
// bytes, to be built there.
RowColumns rowColumns(std::span<std::uint8_t, kRowLength> row);
// Writes the count bytes at offset 4 again, then moves back to the end of the last row.
void rewriteRowCount(DbfWriter& writer, std::uint32_t rowCount);
// The end-of-file byte 0x1A; returns the code it takes (0 when the table is whole).
[[nodiscard]] IoErrorCode writeTableEnd(DbfWriter& writer);
