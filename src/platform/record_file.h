// Record-oriented files. Positions and counts are in records of the size given at open or create.
// Every failure leaves its IoErrorCode in pendingIoError; success leaves the slot alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/pending_io_error.h"

// Writes are gathered on write-call boundaries and handed to the OS at every takeIoError and every
// process end, so the file seen from outside is the same as with one system call per write call.
// A file that holds rows keeps them across takes, up to this much (see holdRows).
constexpr std::size_t kGatherSize = 1024 * 1024;
constexpr std::size_t kMaxGatheredWrites = 2048;
// Reads fetch this much ahead; a block that fails falls back to the record asked for.
constexpr std::size_t kReadAheadSize = 64 * 1024;
// The longest path held, in UTF-8 bytes: a Windows long path of 32767 UTF-16 units. A longer one
// fails at open with 3, as a host fails a name too long.
constexpr std::size_t kMaxPathBytes = 3 * 32767 + 1;

using HostHandle = std::intptr_t;  // a descriptor, or a Windows HANDLE
constexpr HostHandle kNoHandle = -1;

// What file an open handle is: device and inode, or volume serial and file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Called when a held row cannot be stored: it writes the line of the file's side and ends the
// process. It is the row's own report, in place of whatever check or stop came later.
using HeldRowFailure = void (*)(IoErrorCode code);

struct GatheredWrite {
  std::uint32_t end;          // offset in the gather buffer just past this write's bytes
  std::uint64_t consoleMark;  // console text up to here may show once this write is stored
};

struct RecordFile {
  // The buffers are left as they are: each is written before it is read, and zeroing them would
  // make every file cost its full size in memory.
  // cppcheck-suppress uninitMemberVar
  RecordFile() {}
  ~RecordFile();  // an open file leaves the open-file list
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  HostHandle handle = kNoHandle;
  FileIdentity identity;
  std::size_t pathLength = 0;
  std::uint64_t position = 0;                 // byte offset of the next read or write
  HeldRowFailure onHeldRowFailure = nullptr;  // set while the file holds rows
  std::uint64_t storedMark = 0;               // console text of the rows stored so far ends here
  std::uint64_t gatherStart = 0;
  std::size_t gathered = 0;
  std::size_t writes = 0;  // write calls in the gather buffer
  std::uint64_t aheadStart = 0;
  std::size_t aheadLength = 0;
  std::uint16_t recordSize = 0;
  bool pathBound = false;
  bool osOffsetKnown = true;  // false after a move: the next OS write moves first
  bool handingOver = false;
  bool writeFailed = false;  // until the next take, later writes are not made
  char path[kMaxPathBytes];  // held whole, never cut
  GatheredWrite gatheredWrites[kMaxGatheredWrites];
  std::uint8_t gatherBuffer[kGatherSize];
  std::uint8_t aheadBuffer[kReadAheadSize];
};

// No disk access; never fails. The path is copied.
void bindPath(RecordFile& file, std::string_view path);
// Opens the existing file for reading and writing. 102 when no path is bound; 12 for a record size
// of 0.
void openExisting(RecordFile& file, std::uint16_t recordSize);
// Creates the file or cuts an existing one to length 0, for writing. A file that this program
// already holds open is never cut: that fails with 5. A file this call created and then could not
// use is removed again.
void createFile(RecordFile& file, std::uint16_t recordSize);
void moveToRecord(RecordFile& file, std::uint64_t record);
// The buffer holds whole records. A read that moves fewer whole records than asked leaves 100.
void readRecords(RecordFile& file, std::span<std::uint8_t> buffer);
// The buffer holds whole records. A write that stores fewer bytes than asked leaves 101.
void writeRecords(RecordFile& file, std::span<const std::uint8_t> buffer);
// The length in whole records, the remainder dropped; 0 after a failure.
std::uint64_t sizeInRecords(RecordFile& file);
void closeFile(RecordFile& file);

// From here on the file's writes are kept across takes, up to kGatherSize, and console text is
// held back until the write that follows it is stored (a title shows once its row is in the
// file): what a user sees stays that of one write per call. A held write that cannot be stored
// goes to onFailure.
void holdRows(RecordFile& file, HeldRowFailure onFailure);
// Hands the held writes over and ends holding; a failure is pending, as for any write.
void endHoldingRows(RecordFile& file);

// Hands the gathered writes of every open file to the OS; a held row that fails goes to its
// file's handler.
void handOverGatheredWrites();
// The same for every file that does not hold rows: what a take does.
void handOverUnheldWrites();

#ifdef REELOUT_TEST_HOOKS
// Closes every open file without a report, as the end of a process would.
void closeAllFiles();
// A read-ahead block smaller than kReadAheadSize, so tests reach every record's own read.
void setReadAheadSize(std::size_t bytes);
// Gathered writes smaller than kGatherSize, so tests reach every boundary with small files.
void setGatherSize(std::size_t bytes);
#endif
