/*
 * Reads and writes the catalogue by record number, each step driven by one shared status text. A
 * step sets it to "null" and loops until checkInputResult makes it "good"; a failure ends the
 * process instead. Opening keeps a copy of record 0's bytes and the record count, and closing
 * writes them back, so openCatalogue comes first.
 */
#include "catalogue/catalogue_file.h"

#include <cstring>

#include "platform/process.h"

FileStatus fileStatus = {};
ControlRecord controlRecordBuffer = {};

namespace {

void setFileStatus(std::string_view text) {
  fileStatus.length = static_cast<std::uint8_t>(text.size());
  std::memcpy(fileStatus.storage, text.data(), text.size());
}

bool isNull() { return fileStatusIs("null"); }
bool isGood() { return fileStatusIs("good"); }

// A "good" status from the last step goes back to "null", or the loop would be skipped and the
// file left open.
void closingStep(CatalogueFile& file) {
  if (isGood()) resetFileStatus();
  while (isNull()) {
    closeFile(file.handle);
    checkInputResult(takeIoError());
  }
  takeIoError();
}

[[noreturn]] void refuseTooManyRecords() {
  endProcess(kExitFailure, "\r\nInput file has too many records!\r\n");
}

}  // namespace

bool fileStatusIs(std::string_view text) { return equals(fileStatus, text); }

void resetFileStatus() { setFileStatus("null"); }

// Comes back only for code 0, so a caller's loop runs its body once.
void checkInputResult(IoErrorCode code) {
  if (code != 0) reportIoError("Error on input file - ", code);
  setFileStatus("good");
  takeIoError();
}

void openCatalogue(CatalogueFile& file, std::string_view path) {
  readAheadInto(file.handle, file.readAhead);
  resetFileStatus();
  while (isNull()) {
    bindPath(file.handle, path);
    checkInputResult(takeIoError());
  }
  if (isGood()) {
    resetFileStatus();
    while (isNull()) {
      openExisting(file.handle, kRecordSize);
      checkInputResult(takeIoError());
    }
    if (isGood()) {
      readCatalogueRecord(file, 0, recordBytes(controlRecordBuffer));
      std::memcpy(file.savedControlBytes, &controlRecordBuffer, sizeof file.savedControlBytes);
      // The size is a step of its own: a count taken from a failed call would be a wrong count.
      std::uint64_t records = 0;
      resetFileStatus();
      while (isNull()) {
        records = sizeInRecords(file.handle);
        checkInputResult(takeIoError());
      }
      // Judged before the count is narrowed to 16 bits, where 65537 records would become 1.
      if (records > kMaxCatalogueRecords) refuseTooManyRecords();
      file.recordCountAtOpen = static_cast<std::uint16_t>(records);
    }
  }
  takeIoError();
}

void readCatalogueRecord(CatalogueFile& file, std::uint32_t record,
                         std::span<std::uint8_t, kRecordSize> buffer) {
  const std::uint8_t* place = readCatalogueRecordInPlace(file, record, buffer);
  if (place != buffer.data()) std::memcpy(buffer.data(), place, kRecordSize);
}

// The result points at buffer or into the read-ahead block, so callers must use the returned
// pointer and be done with it before the next read.
std::uint8_t* readCatalogueRecordInPlace(CatalogueFile& file, std::uint32_t record,
                                         std::span<std::uint8_t, kRecordSize> buffer) {
  std::uint8_t* place = buffer.data();
  resetFileStatus();
  while (isNull()) {
    moveToRecord(file.handle, record);
    place = readRecordInPlace(file.handle, buffer);
    checkInputResult(takeIoError());
    takeIoError();
  }
  return place;
}

void writeCatalogueRecord(CatalogueFile& file, std::uint32_t record,
                          std::span<const std::uint8_t, kRecordSize> buffer) {
  resetFileStatus();
  while (isNull()) {
    moveToRecord(file.handle, record);
    writeRecords(file.handle, buffer);
    checkInputResult(takeIoError());
    takeIoError();
  }
}

void closeCatalogue(CatalogueFile& file) {
  // The count goes in low byte first: 1000 records (0x03E8) store 0xE8 in byte 6 and 0x03 in byte
  // 7.
  file.savedControlBytes[6] = static_cast<std::uint8_t>(file.recordCountAtOpen & 0xFF);
  file.savedControlBytes[7] = static_cast<std::uint8_t>(file.recordCountAtOpen >> 8);
  std::memcpy(&controlRecordBuffer, file.savedControlBytes, sizeof file.savedControlBytes);
  writeCatalogueRecord(file, 0, recordBytes(controlRecordBuffer));
  closingStep(file);
}

// Closes without writing record 0, so a refused input keeps its bytes.
void abandonCatalogue(CatalogueFile& file) { closingStep(file); }

std::uint16_t catalogueRecordCount(const CatalogueFile& file) { return file.recordCountAtOpen; }
