/*
 * Checks the complete error line and exit status for codes that have a text and for codes that
 * have none. Each report runs in a child process, since reportIoError ends the process that calls
 * it, and the parent compares the child's status and output.
 */
#include "catalogue/io_error.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/record_file.h"
#include "tests/test_support.h"

namespace {

TEST(ReportIoError, EveryTextedCodeAndCodesWithout) {
  struct Case {
    IoErrorCode code;
    const char* line;
  };
  // The first 30 rows repeat the message table, so a changed text must be changed here as well.
  // The last six have no text: 7, 151 and 160 fall in gaps between listed codes, and -32768 gives
  // the longest number.
  const Case kCases[] = {
      {1, "Invalid DOS function code   Error 1"},
      {2, "File not found   Error 2"},
      {3, "Path not found   Error 3"},
      {4, "Too many open files   Error 4"},
      {5, "File access denied   Error 5"},
      {6, "Invalid file handle   Error 6"},
      {8, "Not enough memory   Error 8"},
      {12, "Invalid file access code   Error 12"},
      {15, "Invalid drive number   Error 15"},
      {16, "Cannot remove current directory   Error 16"},
      {17, "Cannot rename across drives   Error 17"},
      {100, "Disk read error   Error 100"},
      {101, "Disk write error   Error 101"},
      {102, "File not assigned   Error 102"},
      {103, "File not open   Error 103"},
      {104, "File not open for input   Error 104"},
      {105, "File not open for output   Error 105"},
      {106, "Invalid numeric format   Error 106"},
      {150, "Disk is write protected.   Error 150"},
      {152, "Drive not ready.   Error 152"},
      {154, "CRC error in data.   Error 154"},
      {156, "Disk seek error.   Error 156"},
      {157, "Unknown media type.   Error 157"},
      {158, "Sector not found.   Error 158"},
      {162, "Disk hardware failure.   Error 162"},
      {200, "Division by zero   Error 200"},
      {201, "Range check error   Error 201"},
      {202, "Stack overflow error   Error 202"},
      {203, "Heap overflow error   Error 203"},
      {204, "Invalid pointer operation   Error 204"},
      {7, "   Error 7"},
      {32, "   Error 32"},
      {151, "   Error 151"},
      {160, "   Error 160"},
      {-1, "   Error -1"},
      {-32768, "   Error -32768"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    RunResult r = runInChild([&] { reportIoError("Error on output file - ", c.code); });
    EXPECT_EQ(1, r.status);
    // The expected line is prefix, row and a closing line end; the line end is not part of what
    // reportIoError builds, but appears once endProcess has announced it.
    EXPECT_EQ(std::string("Error on output file - ") + c.line + "\r\n", r.out);
  }
}

}  // namespace
