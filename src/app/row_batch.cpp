#include "app/row_batch.h"

#include <cstring>

#include "catalogue/io_error.h"
#include "platform/console.h"
#include "platform/keyboard_break.h"

namespace {

std::size_t capacity = kBatchRows;

std::span<const std::uint8_t> bytesOfRows(const RowBatch& batch, std::size_t from, std::size_t to) {
  return {batch.bytes + from, to - from};
}

std::size_t titleBytes(const RowBatch& batch) {
  return batch.rows == 0 ? 0 : batch.titleEnds[batch.rows - 1];
}

// Titles of rows stored are shown whatever comes: a break noted meanwhile is the run's to see.
void showTitles(const RowBatch& batch, std::size_t upTo) {
  for (std::size_t title = 0; title < upTo; ++title) {
    std::size_t from = title == 0 ? 0 : batch.titleEnds[title - 1];
    writeCatalogueText({batch.titles + from, batch.titleEnds[title] - from});
    endLine();
  }
}

}  // namespace

void startBatch(RowBatch& batch, RecordFile& table) {
  batch.table = &table;
  batch.rows = 0;
}

bool hasRoom(const RowBatch& batch, std::size_t titleSize) {
  return batch.rows < capacity && titleBytes(batch) + titleSize <= kBatchTitleBytes;
}

std::span<std::uint8_t, kRowLength> addRow(RowBatch& batch, std::span<const std::uint8_t> title) {
  std::size_t from = titleBytes(batch);
  std::memcpy(batch.titles + from, title.data(), title.size());
  batch.titleEnds[batch.rows] = static_cast<std::uint32_t>(from + title.size());
  return std::span<std::uint8_t, kRowLength>(batch.bytes + batch.rows++ * kRowLength, kRowLength);
}

// One write for all; when it stops short, what it did not store goes again one row per write, so
// the first write that fails is the failing row's, and a failure that clears is none.
bool storeRows(RowBatch& batch) {
  if (batch.rows == 0) return true;
  RecordFile& table = *batch.table;
  const std::uint64_t start = table.position;
  const std::size_t rows = batch.rows;
  batch.rows = 0;
  auto stored = [&] { return static_cast<std::size_t>(table.position - start); };
  writeRecords(table, bytesOfRows(batch, 0, rows * kRowLength));
  IoErrorCode code = takeIoError();
  if (code != 0 && code != kBreakCode) {
    code = 0;
    for (std::size_t row = 0; row < rows && code == 0; ++row) {
      std::size_t rowEnd = (row + 1) * kRowLength;
      if (rowEnd <= stored()) continue;
      writeRecords(table, bytesOfRows(batch, stored(), rowEnd));
      code = takeIoError();
      // A break noted meanwhile came first, as one write per row would have taken it.
      if (code != 0 && keyboardBreakPending()) code = kBreakCode;
      if (code != 0 && code != kBreakCode) {
        showTitles(batch, row + 1);
        reportIoError("Error on output file - ", code);
      }
    }
  }
  if (code == kBreakCode) {
    showTitles(batch, stored() / kRowLength);
    return false;
  }
  showTitles(batch, rows);
  // A break noted while the titles went out (a console that waited) ends the run here, before
  // another row is converted.
  return !keyboardBreakPending();
}

#ifdef REELOUT_TEST_HOOKS
void setGatherSize(std::size_t bytes) {
  std::size_t rows = bytes / kRowLength;
  capacity = rows == 0 ? 1 : rows < kBatchRows ? rows : kBatchRows;
}
#endif
