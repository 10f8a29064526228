// Record-oriented files. Positions and counts are in records of the size given at open or create.
// Every failure leaves its IoErrorCode in pendingIoError; success leaves the slot alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "catalogue/io_error.h"

// Writes are gathered and handed to the OS at every takeIoError and every process end, so the
// file seen from outside is the same as with one system call per byte.
constexpr std::size_t kGatherSize = 8192;
// Reads fetch this much ahead; a block that fails falls back to the record asked for.
constexpr std::size_t kReadAheadSize = 64 * 1024;

struct RecordFile {
  const char* path = nullptr;  // held whole, never cut
  int fd = -1;
  std::uint64_t device = 0;  // identity of the open file
  std::uint64_t inode = 0;
  std::uint16_t recordSize = 0;
  std::uint64_t position = 0;  // byte offset of the next read or write
  bool osOffsetKnown = true;   // false after a move: the next OS write seeks first
  std::uint64_t gatherStart = 0;
  std::size_t gathered = 0;
  std::uint64_t aheadStart = 0;
  std::size_t aheadLength = 0;
  unsigned char gatherBuffer[kGatherSize];
  unsigned char aheadBuffer[kReadAheadSize];
};

// No disk access; never fails.
void bindPath(RecordFile& file, const char* path);
// Opens the existing file for reading and writing. 102 when no path is bound.
void openExisting(RecordFile& file, std::uint16_t recordSize);
// Creates the file or cuts an existing one to length 0, for writing. A file that this program
// already holds open is never cut: that fails with 5.
void createFile(RecordFile& file, std::uint16_t recordSize);
void moveToRecord(RecordFile& file, std::uint64_t record);
// A read that moves fewer whole records than asked leaves 100.
void readRecords(RecordFile& file, void* buffer, std::size_t count);
// A write that stores fewer bytes than asked leaves 101.
void writeRecords(RecordFile& file, const void* buffer, std::size_t count);
// The length in whole records, the remainder dropped; 0 after a failure.
std::uint64_t sizeInRecords(RecordFile& file);
void closeFile(RecordFile& file);

// Ignores SIGXFSZ, so a file-size limit shows as a write failure rather than a crash.
void startRecordFiles();

// Hands the gathered writes of every open file to the OS.
void handOverGatheredWrites();

// Closes every open file without a report, as the end of a process would.
void closeAllFiles();

// The IoErrorCode of a host failure (errno). The path is the one the failed call named, if any.
IoErrorCode ioCodeForErrno(int error, const char* path, bool duringMove);
