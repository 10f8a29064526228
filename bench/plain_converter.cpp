// The same conversion with buffered stdio and no exact failure reporting: what a plain
// converter costs, as a baseline for the benchmark. It checks nothing a user would need.
#include <cstdio>
#include <cstring>

#include "catalogue/record_layouts.h"
#include "dbf/columns.h"
#include "dbf/field_conversion.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // Opened for update, not just reading: the control record is written back into this file at the
  // end.
  std::FILE* in = std::fopen(argv[1], "r+b");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) return 1;
  static char inBuffer[64 * 1024], outBuffer[1024 * 1024], consoleBuffer[64 * 1024];
  // A buffer has to be set before the stream's first read or write. consoleBuffer must also
  // outlive main: stdout is flushed at exit, when a local array would be gone.
  std::setvbuf(in, inBuffer, _IOFBF, sizeof inBuffer);
  std::setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
  std::setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);
  ControlRecord control;
  HeaderRecord header;
  MovieRecord movie;
  if (std::fread(&control, sizeof control, 1, in) != 1 ||
      std::fread(&header, sizeof header, 1, in) != 1)
    return 1;
  std::fseek(in, 0, SEEK_END);
  // Whole records only: the division drops a partial one at the end.
  long records = std::ftell(in) / kRecordSize;
  std::fseek(in, 2 * kRecordSize, SEEK_SET);
  std::fputs("\r\nBegin File Conversion\r\n\r\n", stdout);

  // Bytes 4 to 7, the row count, stay zero here and are filled in once the loop has counted the
  // rows.
  std::uint8_t head[32] = {0x03, 88, 10, 22};
  head[8] = kHeaderLength & 0xFF;
  head[9] = kHeaderLength >> 8;
  head[10] = kRowLength & 0xFF;
  head[11] = kRowLength >> 8;
  std::fwrite(head, 1, sizeof head, out);
  for (const FieldSpec& column : dbfColumns) {
    std::uint8_t d[32] = {};
    // Turns the name's blank padding into zeros; d[10] stays zero, so a ten-character name is
    // still terminated.
    for (int i = 0; i < 10; ++i) d[i] = column.name[i] == ' ' ? 0 : column.name[i];
    d[11] = 'C';
    d[16] = column.width;
    std::fwrite(d, 1, sizeof d, out);
  }
  std::fputc(0x0D, out);
  std::uint32_t rows = 0;
  std::uint8_t row[kRowLength];
  for (long n = 2; n < records; ++n) {
    if (std::fread(&movie, sizeof movie, 1, in) != 1) return 1;
    if (isDeleted(movie)) continue;
    const auto* title = reinterpret_cast<const std::uint8_t*>(&movie) + 1;
    for (int i = 0; i < movie.sortTitle.length; ++i) {
      char utf8[3];
      std::fwrite(utf8, 1, static_cast<std::size_t>(cp437ToUtf8(title[i], utf8)), stdout);
    }
    std::fputs("\r\n", stdout);
    // 0x20 marks a row that is not deleted; the converted columns start one byte later.
    row[0] = 0x20;
    convertMovieRecord(movie, header, std::span<std::uint8_t, kRowWidth>(row + 1, kRowWidth));
    std::fwrite(row, 1, sizeof row, out);
    ++rows;
  }
  std::fputc(0x1A, out);
  std::uint8_t count[4] = {static_cast<std::uint8_t>(rows), static_cast<std::uint8_t>(rows >> 8),
                           static_cast<std::uint8_t>(rows >> 16),
                           static_cast<std::uint8_t>(rows >> 24)};
  std::fseek(out, 4, SEEK_SET);
  std::fwrite(count, 1, sizeof count, out);
  // Unlike rows, this count includes the deleted records and the first two.
  control.storedRecordCount.set(static_cast<std::uint16_t>(records));
  // An update stream needs a reposition between reading and writing; this one also brings the
  // record back to offset 0.
  std::fseek(in, 0, SEEK_SET);
  std::fwrite(&control, sizeof control, 1, in);
  std::fclose(out);
  std::fclose(in);
  std::fputs("\r\nFile conversion completed\r\n\r\n", stdout);
  return 0;
}
