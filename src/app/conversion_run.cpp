#include "app/conversion_run.h"

#include "app/row_batch.h"
#include "catalogue/catalogue_file.h"
#include "catalogue/io_error.h"
#include "dbf/field_conversion.h"
#include "dbf/table_writer.h"
#include "platform/console.h"
#include "platform/keyboard_break.h"
#include "platform/process.h"

namespace {

// One record of each kind at a time, whatever the size of the catalogue.
CatalogueFile catalogue;
RecordFile outputTable;
HeaderRecord header;
MovieRecord movie;
RowBatch batch;

// A pending break ends the run where the console would have shown more of it.
void endIfBreakPending() {
  if (keyboardBreakPending()) endOnKeyboardBreak();
}

// Also the end handler while record 1 is read: it writes whatever comes.
void showStartLines() {
  endLine();
  writeText("Begin File Conversion");
  endLine();
  endLine();
}

// An operation that returns false (the catalogue's, a store of rows) was cut short by a keyboard
// break, or saw one pending.
void endIfBroken(bool done) {
  if (!done) endOnKeyboardBreak();
}

// The output side's check: a nonzero code gets "Error on output file - " and its report. No rows
// wait in the batch at any of these checks (a row's own failure is the batch's report).
void checkOutputResult(IoErrorCode code) {
  if (code == kBreakCode) endOnKeyboardBreak();
  if (code != 0) reportIoError("Error on output file - ", code);
}

// Whatever ends the process while rows wait in the batch, they go out first, with their titles;
// a break that cuts that short is the end's to announce.
void storeWaitingRows() { static_cast<void>(storeRows(batch)); }

}  // namespace

void runConversion(std::string_view inputPath, std::string_view outputPath) {
  endIfBroken(openCatalogue(catalogue, inputPath));
  // The catalogue is judged before anything is created: given the arguments the wrong way round,
  // the "output" is the user's catalogue. A stop here still shows the start lines first.
  atProcessEnd(showStartLines);
  endIfBroken(readCatalogueRecord(catalogue, 1, recordBytes(header)));
  atProcessEnd(nullptr);
  if (!isVersion2(header)) {
    endIfBreakPending();
    showStartLines();
    endIfBroken(abandonCatalogue(catalogue));
    endProcess(kExitFailure, "\r\nInput file is not a version 2.0 file!\r\n");
  }

  bindPath(outputTable, outputPath);
  createFile(outputTable, 1);
  checkOutputResult(takeIoError());
  endIfBreakPending();
  showStartLines();

  // The count is written again once the rows are out: an unfinished table says 0 rows.
  DbfWriter writer{outputTable, {}};
  writeTableHeader(writer, 0);
  checkOutputResult(takeIoError());

  startBatch(batch, outputTable);
  atProcessEnd(storeWaitingRows);
  std::uint32_t rows = 0;
  const std::uint32_t records = catalogueRecordCount(catalogue);
  for (std::uint32_t n = 2; n < records; ++n) {
    // Converted where it was read, mostly in the read-ahead block: no copy of its 851 bytes.
    std::uint8_t* place = readCatalogueRecordInPlace(catalogue, n, recordBytes(movie));
    endIfBroken(place != nullptr);
    static_assert(alignof(MovieRecord) == 1);
    MovieRecord& record = *reinterpret_cast<MovieRecord*>(place);
    if (isDeleted(record)) continue;
    endIfBreakPending();  // before this row's title, as one write per row would show it
    // The length byte decides, up to 255 bytes: a long one runs on into the fields after the title.
    std::span<const std::uint8_t> title = recordBytes(record).subspan(1, record.sortTitle.length);
    if (!hasRoom(batch, title.size())) endIfBroken(storeRows(batch));
    convertMovieRecord(record, header, rowColumns(addRow(batch, title)));
    ++rows;
  }
  endIfBroken(storeRows(batch));
  atProcessEnd(nullptr);

  rewriteRowCount(writer, rows);
  checkOutputResult(takeIoError());
  checkOutputResult(writeTableEnd(writer));
  endIfBroken(closeCatalogue(catalogue));
  closeFile(outputTable);
  checkOutputResult(takeIoError());

  endIfBreakPending();
  endLine();
  writeText("File conversion completed");
  endLine();
  endLine();
}
