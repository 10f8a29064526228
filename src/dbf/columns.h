// The 31 columns of the table, in table order. All are of character type.
#pragma once
#include <cstddef>
#include <cstdint>

struct FieldSpec {
  char name[11];  // 10 characters, filled on the right with spaces, and a terminator
  std::uint8_t width;
};

// Column numbers, in table order: the field conversion writes each column by its number, so its
// width and place come from the list below and nowhere else.
enum Column : int {
  kTitleColumn,
  kSortTitleColumn,
  kDirectorColumn,
  kSeriesColumn,
  kYearColumn,
  kRunLengthColumn,
  kActor1Column,
  kRatingColumn = kActor1Column + 10,
  kMpaaColumn,
  kTapeNumberColumn,
  kCounterColumn,
  kTapeFormatColumn,
  kCopyColumn,
  kFidelityColumn,
  kColourColumn,
  kDescriptionLine1Column,
  kColumnCount = kDescriptionLine1Column + 7,
};
static_assert(kColumnCount == 31);

constexpr FieldSpec dbfColumns[kColumnCount] = {
    {"TITLE     ", 50}, {"SORT-TITLE", 50}, {"DIRECTOR  ", 20}, {"SERIES    ", 18},
    {"YEAR      ", 4},  {"RUNLEN    ", 3},  {"ACTOR1    ", 20}, {"ACTOR2    ", 20},
    {"ACTOR3    ", 20}, {"ACTOR4    ", 20}, {"ACTOR5    ", 20}, {"ACTOR6    ", 20},
    {"ACTOR7    ", 20}, {"ACTOR8    ", 20}, {"ACTOR9    ", 20}, {"ACTOR10   ", 20},
    {"RATING    ", 5},  {"MPAA-RATNG", 5},  {"TAPENUMBER", 4},  {"COUNTER   ", 5},
    {"TAPEFORMAT", 5},  {"COPY/ORIG ", 8},  {"FIDELITY  ", 6},  {"COLOR     ", 9},
    {"DESC-LINE1", 70}, {"DESC-LINE2", 70}, {"DESC-LINE3", 70}, {"DESC-LINE4", 70},
    {"DESC-LINE5", 70}, {"DESC-LINE6", 70}, {"DESC-LINE7", 70},
};

constexpr std::size_t columnWidth(int column) { return dbfColumns[column].width; }

// Where the column's bytes start in a row's 882 column bytes.
constexpr std::size_t columnOffset(int column) {
  std::size_t offset = 0;
  for (int c = 0; c < column; ++c) offset += dbfColumns[c].width;
  return offset;
}

constexpr int kRowWidth = 882;  // the column bytes of one row
static_assert(columnOffset(kColumnCount) == kRowWidth);
constexpr int kRowLength = 1 + kRowWidth;                  // deletion flag and columns
constexpr int kHeaderLength = 32 + kColumnCount * 32 + 1;  // header, descriptors, terminator
static_assert(kHeaderLength == 1025 && kRowLength == 883);
