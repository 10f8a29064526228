#include "app/row_batch.h"

#include <cassert>
#include <cstring>

#include "catalogue/io_error.h"
#include "platform/console.h"
#include "platform/keyboard_break.h"
#include "platform/process.h"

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
    writeCatalogueLine({batch.titles + from, batch.titleEnds[title] - from});
  }
}

std::size_t storedSince(const RowBatch& batch, std::uint64_t start) {
  return static_cast<std::size_t>(batch.table->position - start);
}

// What a failed write did not store goes again one row per write, from its first byte not stored,
// so the first write that fails is the failing row's, and a failure that clears is none. A break
// behind a failure came in the row under way, as it would have in that row's own write: that row
// is written again only when none of it is stored (its own write would have gone through), and
// no row after it.
void storeOneByOne(RowBatch& batch, std::size_t rows, std::uint64_t start) {
  for (std::size_t row = storedSince(batch, start) / kRowLength; row < rows; ++row) {
    if (keyboardBreakPending() && storedSince(batch, start) % kRowLength != 0) return;
    writeRecords(*batch.table,
                 bytesOfRows(batch, storedSince(batch, start), (row + 1) * kRowLength));
    IoErrorCode code = takeIoError();
    if (code != 0 && !keyboardBreakPending()) {
      showTitles(batch, row + 1);
      reportIoError("Error on output file - ", code);
    }
    if (keyboardBreakPending()) return;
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

std::span<std::uint8_t, kRowLength> addRow(RowBatch& batch, std::span<const std::uint8_t> text,
                                           std::size_t titleSize) {
  assert(hasRoom(batch, titleSize) && titleSize <= text.size());
  std::size_t from = titleBytes(batch);
  if (titleSize <= kTitleCopySize && text.size() >= kTitleCopySize) {
    std::memcpy(batch.titles + from, text.data(), kTitleCopySize);
  } else {
    std::memcpy(batch.titles + from, text.data(), titleSize);
  }
  batch.titleEnds[batch.rows] = static_cast<std::uint32_t>(from + titleSize);
  return std::span<std::uint8_t, kRowLength>(batch.bytes + batch.rows++ * kRowLength, kRowLength);
}

// One write for all: a write call costs far more than the bytes it carries.
void storeRows(RowBatch& batch) {
  if (batch.rows == 0) return;
  const std::uint64_t start = batch.table->position;
  const std::size_t rows = batch.rows;
  batch.rows = 0;
  writeRecords(*batch.table, bytesOfRows(batch, 0, rows * kRowLength));
  if (takeIoError() != 0) storeOneByOne(batch, rows, start);
  showTitles(batch, storedSince(batch, start) / kRowLength);
  // Rows not stored are those a break came before.
  if (storedSince(batch, start) != rows * kRowLength) endOnKeyboardBreak();
}

#ifdef REELOUT_TEST_HOOKS
void setGatherSize(std::size_t bytes) {
  std::size_t rows = bytes / kRowLength;
  capacity = rows == 0 ? 1 : rows < kBatchRows ? rows : kBatchRows;
}
#endif
