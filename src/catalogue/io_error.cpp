/*
 * Builds one error line from a prefix, the code's text and its number, and ends the process with
 * it. The text comes from a linear search of a fixed table, and the line is put together in a
 * stack buffer without allocation.
 */
#include "catalogue/io_error.h"

#include <algorithm>
#include <cstring>

#include "platform/process.h"

namespace {

struct MessageRow {
  IoErrorCode code;
  const char* text;
};

constexpr MessageRow kMessages[] = {
    {1, "Invalid DOS function code"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {8, "Not enough memory"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write protected."},
    {152, "Drive not ready."},
    {154, "CRC error in data."},
    {156, "Disk seek error."},
    {157, "Unknown media type."},
    {158, "Sector not found."},
    {162, "Disk hardware failure."},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {203, "Heap overflow error"},
    {204, "Invalid pointer operation"},
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == 30);

}  // namespace

// A code with no row, such as 7, gives nullptr; the report then goes from the prefix straight to "
// Error 7".
const char* ioErrorText(IoErrorCode code) {
  for (const MessageRow& row : kMessages) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

void reportIoError(std::string_view prefix, IoErrorCode code) {
  // The longest: a prefix of 23, a text of 31, "   Error " and "-32768".
  char line[96];
  std::size_t length = 0;
  auto append = [&](std::string_view part) {
    // Copies no more than the space left, so a longer prefix would be cut off rather than overrun
    // the buffer.
    std::size_t n = std::min(part.size(), sizeof line - length);
    std::memcpy(line + length, part.data(), n);
    length += n;
  };
  append(prefix);
  if (const char* text = ioErrorText(code)) append(text);
  append("   Error ");
  char digits[8];  // "-32768"
  char* end = digits + sizeof digits;
  char* p = end;
  // Widened to int before the sign is turned, so -32768 becomes 32768.
  int value = code < 0 ? -static_cast<int>(code) : code;
  // Digits come out lowest first and are stored backwards from the end: 162 is written as 2, 6, 1.
  // Testing after the first pass gives 0 a digit too.
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (code < 0) *--p = '-';
  append({p, static_cast<std::size_t>(end - p)});
  endProcess(kExitFailure, {line, length});
}
