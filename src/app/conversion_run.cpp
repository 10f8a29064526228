#include "app/conversion_run.h"

#include "app/row_batch.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/io_error.h"
#include "dbf/field_conversion.h"
#include "dbf/table_writer.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

// One record of each kind at a time, whatever the size of the catalogue.
CatalogueFile catalogue;
RecordFile outputTable;
HeaderRecord header;
MovieRecord movie;
RowBatch batch;

void writeLine(std::string_view text) {
  writeText(text);
  endLine();
}

// The output side's check: a nonzero code gets "Error on output file - " and its report. No rows
// wait in the batch at any of these checks (a row's own failure is the batch's report).
void checkOutputResult(IoErrorCode code) {
  if (code == 0) return;
  writeText("Error on output file - ");
  reportIoError(code);
}

// Whatever ends the process while rows wait in the batch, they go out first, with their titles.
void storeWaitingRows() { storeRowsAtEnd(batch); }

void writeStartLines() {
  endLine();
  writeLine("Begin File Conversion");
  endLine();
}

}  // namespace

void runConversion(std::string_view inputPath, std::string_view outputPath) {
  openCatalogue(catalogue, inputPath);
  // The catalogue is judged before anything is created: given the arguments the wrong way round,
  // the "output" is the user's catalogue. A stop here still shows the start lines first.
  atProcessEnd(writeStartLines);
  readCatalogueRecord(catalogue, 1, recordBytes(header));
  atProcessEnd(nullptr);
  if (!isVersion2(header)) {
    writeStartLines();
    abandonCatalogue(catalogue);
    endLine();
    writeLine("Input file is not a version 2.0 file!");
    endLine();
    endProcess(kExitFailure);
  }

  bindPath(outputTable, outputPath);
  createFile(outputTable, 1);
  checkOutputResult(takeIoError());
  writeStartLines();

  // The count is written again once the rows are out: an unfinished table says 0 rows.
  DbfWriter writer{outputTable, {}};
  writeTableHeader(writer, 0);
  checkOutputResult(takeIoError());

  startBatch(batch, outputTable);
  atProcessEnd(storeWaitingRows);
  std::uint32_t rows = 0;
  const std::uint32_t records = catalogueRecordCount(catalogue);
  for (std::uint32_t n = 2; n < records; ++n) {
    readCatalogueRecord(catalogue, n, recordBytes(movie));
    if (isDeleted(movie)) continue;
    // The length byte decides, up to 255 bytes: a long one runs on into the fields after the title.
    std::span<const std::uint8_t> title = recordBytes(movie).subspan(1, movie.sortTitle.length);
    convertMovieRecord(movie, header, rowColumns(addRow(batch, title)));
    ++rows;
  }
  storeRows(batch);
  atProcessEnd(nullptr);

  rewriteRowCount(writer, rows);
  checkOutputResult(takeIoError());
  checkOutputResult(writeTableEnd(writer));
  closeCatalogue(catalogue);
  closeFile(outputTable);
  checkOutputResult(takeIoError());

  endLine();
  writeLine("File conversion completed");
  endLine();
}
