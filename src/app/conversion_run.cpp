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
// Record 1 of a file already at the output path, judged before that file is cut.
HeaderRecord oldOutputHeader;

// Asked before each step a user could not undo. A break that interrupted a call instead fails it
// with an ordinary code, and the end of that failure is the break's (process.h).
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

// The output side's check: a nonzero code gets "Error on output file - " and its report. No rows
// wait in the batch at any of these checks (a row's own failure is the batch's report).
void checkOutputResult(IoErrorCode code) {
  if (code != 0) reportIoError("Error on output file - ", code);
}

// `reelout *.DAT` with two catalogues names the second as the output: its bytes are judged
// through the descriptor that will cut them, before anything is cut. A file shorter than two
// records is no catalogue; one whose read fails is not cut unjudged: that is an output failure.
void refuseACatalogueAsOutput() {
  if (!holdsOldBytes(outputTable)) return;
  bool whole = readOldRecords(outputTable, kRecordSize, recordBytes(oldOutputHeader));  // record 1
  checkOutputResult(takeIoError());
  if (whole && isVersion2(oldOutputHeader))
    endProcess(kExitFailure, "\r\nOutput file is a catalogue - not replaced!\r\n");
}

// Whatever ends the process while rows wait in the batch, they go out first, with their titles.
void storeWaitingRows() { storeRows(batch); }

}  // namespace

void runConversion(std::string_view inputPath, std::string_view outputPath) {
  openCatalogue(catalogue, inputPath);
  // The catalogue is judged before anything is created: given the arguments the wrong way round,
  // the "output" is the user's catalogue. A stop here still shows the start lines first.
  atProcessEnd(showStartLines);
  readCatalogueRecord(catalogue, 1, recordBytes(header));
  atProcessEnd(nullptr);
  if (!isVersion2(header)) {
    endIfBreakPending();
    showStartLines();
    abandonCatalogue(catalogue);
    endProcess(kExitFailure, "\r\nInput file is not a version 2.0 file!\r\n");
  }

  endIfBreakPending();
  bindPath(outputTable, outputPath);
  openForReplace(outputTable, 1);
  checkOutputResult(takeIoError());
  refuseACatalogueAsOutput();
  if (keyboardBreakPending()) {
    abandonFile(outputTable);
    endOnKeyboardBreak();
  }
  cutOldBytes(outputTable);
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
    static_assert(alignof(MovieRecord) == 1);
    MovieRecord& record = *reinterpret_cast<MovieRecord*>(
        readCatalogueRecordInPlace(catalogue, n, recordBytes(movie)));
    if (isDeleted(record)) continue;
    // The length byte decides, up to 255 bytes: a long one runs on into the fields after the title.
    const std::size_t titleSize = record.sortTitle.length;
    if (!hasRoom(batch, titleSize)) storeRows(batch);
    endIfBreakPending();  // before this row's title, as one write per row would show it
    convertMovieRecord(record, header,
                       rowColumns(addRow(batch, recordBytes(record).subspan(1), titleSize)));
    ++rows;
  }
  storeRows(batch);
  atProcessEnd(nullptr);

  // A table left by a break says 0 rows: the count is written only for a run that goes on.
  endIfBreakPending();
  rewriteRowCount(writer, rows);
  checkOutputResult(takeIoError());
  checkOutputResult(writeTableEnd(writer));
  endIfBreakPending();  // before record 0 goes back into the catalogue
  closeCatalogue(catalogue);
  closeFile(outputTable);
  checkOutputResult(takeIoError());

  endIfBreakPending();
  endLine();
  writeText("File conversion completed");
  endLine();
  endLine();
}
