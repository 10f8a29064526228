// Whole-record access to the catalogue file under the layer's status discipline. Every failure
// ends the process with its "Error on input file - " line (a keyboard break behind it makes that
// end the break's); an operation that returns has succeeded and leaves pendingIoError empty.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "catalogue/io_error.h"
#include "catalogue/record_layouts.h"
#include "platform/record_file.h"

// The most whole records a catalogue may hold: the count written back into record 0 is 16 bits.
constexpr std::uint64_t kMaxCatalogueRecords = 65535;

struct CatalogueFile {
  RecordFile handle;
  std::uint8_t readAhead[kReadAheadSize];
  std::uint8_t savedControlBytes[8];  // bytes 0-7 of record 0 as read at open
  std::uint16_t recordCountAtOpen = 0;
};

// The layer's status word: "null" before each step, "good" once the step's check passed.
using FileStatus = CountedString<12>;
extern FileStatus fileStatus;
// Record 0 as read at open; closeCatalogue writes it back.
extern ControlRecord controlRecordBuffer;

// Opens read-write, reads record 0 and notes the record count. A file of more whole records than
// kMaxCatalogueRecords is refused before anything is written anywhere.
// Records are kRecordSize bytes: the control record read here is one.
void openCatalogue(CatalogueFile& file, std::string_view path);
void readCatalogueRecord(CatalogueFile& file, std::uint32_t record,
                         std::span<std::uint8_t, kRecordSize> buffer);
// As readCatalogueRecord, but the record stays where it was read (readRecordInPlace): the
// read-ahead block or the buffer. Gives its place.
std::uint8_t* readCatalogueRecordInPlace(CatalogueFile& file, std::uint32_t record,
                                         std::span<std::uint8_t, kRecordSize> buffer);
void writeCatalogueRecord(CatalogueFile& file, std::uint32_t record,
                          std::span<const std::uint8_t, kRecordSize> buffer);
// Writes record 0 back with the count at open in its bytes 6-7, then closes.
void closeCatalogue(CatalogueFile& file);
// Closes without writing anything into the file.
void abandonCatalogue(CatalogueFile& file);
// No file access.
std::uint16_t catalogueRecordCount(const CatalogueFile& file);
void resetFileStatus();
// Reports and ends the process on a failure's code; otherwise sets the status word to "good".
void checkInputResult(IoErrorCode code);

bool fileStatusIs(std::string_view text);  // "null" or "good"
