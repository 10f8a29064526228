#include "app/conversion_run.h"

#include "catalogue/catalogue_file.h"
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
std::uint8_t row[kRowWidth];

void writeLine(const char* text) {
  writeText(text);
  endLine();
}

}  // namespace

void runConversion(const char* inputPath, const char* outputPath) {
  openCatalogue(catalogue, inputPath, kRecordSize);
  bindPath(outputTable, outputPath);
  createFile(outputTable, 1);
  checkOutputResult(takeIoError());

  endLine();
  writeLine("Begin File Conversion");
  endLine();

  // The count is written again once the rows are out: an unfinished table says 0 rows.
  DbfWriter writer{outputTable, {}};
  writeTableHeader(writer, 0);
  checkOutputResult(takeIoError());

  readCatalogueRecord(catalogue, 1, &header);
  if (!isVersion2(header)) {
    abandonCatalogue(catalogue);
    endLine();
    writeLine("Input file is not a version 2.0 file!");
    endLine();
    endProcess(kExitFailure);
  }

  std::uint32_t rows = 0;
  const std::uint32_t records = catalogueRecordCount(catalogue);
  for (std::uint32_t n = 2; n < records; ++n) {
    readCatalogueRecord(catalogue, n, &movie);
    if (isDeleted(movie)) continue;
    // The length byte decides, up to 255 bytes: a long one runs on into the fields after the title.
    writeCatalogueText(reinterpret_cast<const std::uint8_t*>(&movie) + 1, movie.sortTitle.length);
    endLine();
    convertMovieRecord(movie, header, row);
    writeRow(writer, row);
    ++rows;
    checkOutputResult(takeIoError());
  }

  rewriteRowCount(writer, rows);
  checkOutputResult(takeIoError());
  writeTableEnd(writer);
  closeCatalogue(catalogue);
  closeFile(outputTable);
  checkOutputResult(takeIoError());

  endLine();
  writeLine("File conversion completed");
  endLine();
}
