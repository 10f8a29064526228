#include "app/row_batch.h"

#include <cstring>

#include "catalogue/io_error.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

std::size_t capacity = kBatchRows;

std::span<const std::uint8_t> bytesOfRows(const RowBatch& batch, std::size_t from, std::size_t to) {
  return {batch.bytes + from, to - from};
}

std::size_t titleBytes(const RowBatch& batch) {
  return batch.rows == 0 ? 0 : batch.titleEnds[batch.rows - 1];
}

// A keyboard break may be taken at any console write here; the end then goes on from where this
// stopped (storeRowsAtEnd), so no title shows twice or runs into the next.
void showTitles(RowBatch& batch, std::size_t upTo) {
  while (batch.titlesShown < upTo) {
    std::size_t title = batch.titlesShown;
    std::size_t from = title == 0 ? 0 : batch.titleEnds[title - 1];
    writeCatalogueText({batch.titles + from, batch.titleEnds[title] - from});
    batch.titlesShown = title + 1;
    batch.lineOpen = true;
    endLine();
    batch.lineOpen = false;
  }
}

void empty(RowBatch& batch) {
  batch.rows = 0;
  batch.titlesShown = 0;
  batch.storing = false;
  batch.lineOpen = false;
}

}  // namespace

void startBatch(RowBatch& batch, RecordFile& table) {
  batch.table = &table;
  empty(batch);
}

std::span<std::uint8_t, kRowLength> addRow(RowBatch& batch, std::span<const std::uint8_t> title) {
  takeKeyboardBreak();
  if (batch.rows == capacity || titleBytes(batch) + title.size() > kBatchTitleBytes)
    storeRows(batch);
  std::size_t from = titleBytes(batch);
  std::memcpy(batch.titles + from, title.data(), title.size());
  batch.titleEnds[batch.rows] = static_cast<std::uint32_t>(from + title.size());
  return std::span<std::uint8_t, kRowLength>(batch.bytes + batch.rows++ * kRowLength, kRowLength);
}

// One write for all; when it stops short, what it did not store goes again one row per write, so
// the first write that fails is the failing row's, and a failure that clears is none.
void storeRows(RowBatch& batch) {
  if (batch.rows == 0) return;
  RecordFile& table = *batch.table;
  batch.storing = true;
  batch.start = table.position;
  const std::size_t end = batch.rows * kRowLength;
  writeRecords(table, bytesOfRows(batch, 0, end));
  if (takeIoError() != 0) {
    for (std::size_t row = 0; row < batch.rows; ++row) {
      std::size_t done = static_cast<std::size_t>(table.position - batch.start);
      std::size_t rowEnd = (row + 1) * kRowLength;
      if (rowEnd <= done) continue;
      writeRecords(table, bytesOfRows(batch, done, rowEnd));
      if (IoErrorCode code = takeIoError()) {
        showTitles(batch, row + 1);
        empty(batch);
        writeText("Error on output file - ");
        reportIoError(code);
      }
    }
  }
  showTitles(batch, batch.rows);
  empty(batch);
}

void storeRowsAtEnd(RowBatch& batch) {
  if (!batch.storing) return storeRows(batch);
  std::size_t stored = static_cast<std::size_t>(batch.table->position - batch.start);
  if (batch.lineOpen) {
    batch.lineOpen = false;
    endLine();
  }
  showTitles(batch, stored / kRowLength);
  empty(batch);
}

#ifdef REELOUT_TEST_HOOKS
void setGatherSize(std::size_t bytes) {
  std::size_t rows = bytes / kRowLength;
  capacity = rows == 0 ? 1 : rows < kBatchRows ? rows : kBatchRows;
}
#endif
