// Converted rows on their way to the table, each with the sort title the console shows for it.
// A write call costs far more than the bytes it carries, so rows go out together, up to about
// 1 MiB in one write; a title shows only once its row is stored, and everything a user sees is
// what one write per row would have given: the same titles, the same failing row, the same line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "dbf/columns.h"
#include "platform/record_file.h"

constexpr std::size_t kGatherSize = 1024 * 1024;
constexpr std::size_t kBatchRows = kGatherSize / kRowLength;
// Titles are copied (the record they come from is read over); long ones fill this before the rows
// fill theirs.
constexpr std::size_t kBatchTitleBytes = 64 * 1024;
// A title up to this long is copied as this many bytes, whatever its length: one copy of a size
// known when compiling costs a fraction of an exact one.
constexpr std::size_t kTitleCopySize = 64;

struct RowBatch {
  RecordFile* table = nullptr;
  std::size_t rows = 0;
  std::uint32_t titleEnds[kBatchRows];  // in titles, of each row's title
  std::uint8_t titles[kBatchTitleBytes + kTitleCopySize];  // room for the last one's whole copy
  std::uint8_t bytes[kBatchRows * kRowLength];
};

void startBatch(RowBatch& batch, RecordFile& table);
// Whether a row with a title of this size goes in without a store first.
bool hasRoom(const RowBatch& batch, std::size_t titleSize);
// The place of the next row, after its title: the first titleSize bytes of text, which may run on
// past them (what lies there may be copied too); there must be room (hasRoom).
std::span<std::uint8_t, kRowLength> addRow(RowBatch& batch, std::span<const std::uint8_t> text,
                                           std::size_t titleSize);
// Writes the rows, then shows their titles, and empties the batch. A row that cannot be stored is
// reported as its own failure: the titles up to and including its own, then "Error on output
// file - " and its code; that does not return. A failure with a keyboard break pending came after
// the break, as one write per row would have seen it: nothing more is written, the titles of the
// rows stored whole are shown, and the end that follows is the break's.
void storeRows(RowBatch& batch);

#ifdef REELOUT_TEST_HOOKS
// Batches of fewer bytes than kGatherSize (whole rows, at least one), so tests reach every
// boundary with small files.
void setGatherSize(std::size_t bytes);
#endif
