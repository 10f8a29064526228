// Record-oriented files. Positions and counts are in records of the size given at open or create.
// Every failure leaves its IoErrorCode in pendingIoError; success leaves the slot alone. Each
// write call is handed to the OS at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/pending_io_error.h"

// Reads fetch up to this much ahead into a buffer the file's owner gives (readAheadInto); a block
// that fails falls back to the record asked for.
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

struct RecordFile {
  // The path is written before it is read, and zeroing it would make every file cost its full
  // size in memory.
  // cppcheck-suppress uninitMemberVar
  RecordFile() {}
  ~RecordFile();  // an open file leaves the open-file list
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  HostHandle handle = kNoHandle;
  FileIdentity identity;
  std::size_t pathLength = 0;
  std::uint64_t position = 0;     // byte offset of the next read or write
  std::uint8_t* ahead = nullptr;  // the read-ahead block, when the owner gave one
  std::uint64_t aheadStart = 0;
  std::size_t aheadLength = 0;
  std::uint16_t recordSize = 0;
  bool pathBound = false;
  bool created = false;           // by openForReplace: removed again when abandoned
  bool oldBytes = false;          // an existing disk file with bytes, which cutOldBytes cuts
  bool oldBytesReadable = false;  // and the handle reads them
  bool osOffsetKnown = true;      // false after a move or a read: the next OS write moves first
  char path[kMaxPathBytes];       // held whole, never cut
};

// No disk access; never fails. The path is copied.
void bindPath(RecordFile& file, std::string_view path);
// Reads go through this block of kReadAheadSize bytes, which must outlive the file's use.
void readAheadInto(RecordFile& file, std::span<std::uint8_t, kReadAheadSize> block);
// Opens the existing file for reading and writing. 102 when no path is bound; 12 for a record size
// of 0.
void openExisting(RecordFile& file, std::uint16_t recordSize);
// Opens the file for writing, creating it when missing, and cuts nothing yet: the bytes of an
// existing file can be judged first (readOldRecords). A file that this program already holds open
// is never opened here: that fails with 5. A file this call created and then could not use is
// removed again.
void openForReplace(RecordFile& file, std::uint16_t recordSize);
// Whether openForReplace found an existing disk file with bytes in it that its handle can read.
// Only such a file is ever read before it is cut: a pipe or a device would be consumed, or block.
// One this user may write but not read is replaced unjudged, as any file.
bool holdsOldBytes(const RecordFile& file);
// Reads whole records of those bytes through the handle that will cut them, leaving the file's
// position alone. False, with nothing pending, when the file is too short to hold them; a read
// that stops short of bytes the file holds leaves 100, and a failure the host's code.
bool readOldRecords(RecordFile& file, std::uint64_t record, std::span<std::uint8_t> buffer);
// Cuts those bytes to length 0, or does nothing when there are none; the position is 0.
void cutOldBytes(RecordFile& file);
// Closes a file that openForReplace opened, removing it again when that call made it, so the
// path is as it was before. Never fails.
void abandonFile(RecordFile& file);
// openForReplace, then cutOldBytes: a new, empty file for writing.
void createFile(RecordFile& file, std::uint16_t recordSize);
void moveToRecord(RecordFile& file, std::uint64_t record);
// The buffer holds whole records. A read that moves fewer whole records than asked leaves 100.
void readRecords(RecordFile& file, std::span<std::uint8_t> buffer);
// As readRecords for a buffer of one record, but its bytes are left where they are: in the
// read-ahead block when it holds them already, where the caller may change them until the next
// call on the file; otherwise they are read into the buffer as readRecords reads them. Gives where
// they are.
std::uint8_t* readRecordInPlace(RecordFile& file, std::span<std::uint8_t> buffer);
// The buffer holds whole records; the OS is asked until it has stored them all or a call stores
// nothing. One that stores fewer bytes than asked leaves 101 (or the OS's code). The position is
// past what was stored, at every moment.
void writeRecords(RecordFile& file, std::span<const std::uint8_t> buffer);
// The length in whole records, the remainder dropped; 0 after a failure.
std::uint64_t sizeInRecords(RecordFile& file);
void closeFile(RecordFile& file);

#ifdef REELOUT_TEST_HOOKS
// Closes every open file without a report, as the end of a process would.
void closeAllFiles();
// A read-ahead block smaller than kReadAheadSize, so tests reach every record's own read.
void setReadAheadSize(std::size_t bytes);
#endif
