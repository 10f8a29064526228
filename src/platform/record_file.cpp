#include "platform/record_file.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/file_host.h"

namespace {

constexpr IoErrorCode kPathNotFound = 3;
constexpr IoErrorCode kTooManyOpen = 4;
constexpr IoErrorCode kAccessDenied = 5;
constexpr IoErrorCode kInvalidAccess = 12;
constexpr IoErrorCode kReadShort = 100;
constexpr IoErrorCode kWriteShort = 101;
constexpr IoErrorCode kNotAssigned = 102;
constexpr IoErrorCode kNotOpen = 103;

std::size_t readAheadSize = kReadAheadSize;
std::size_t gatherSize = kGatherSize;

// Open files, so a take and a process end can hand over their gathered writes. A file leaves the
// list when it is closed or destroyed, so no entry outlives its file.
constexpr int kMaxOpen = 8;
RecordFile* openFiles[kMaxOpen] = {};

void fail(IoErrorCode code) { pendingIoError = code; }

bool isOpen(const RecordFile& file) { return file.handle != kNoHandle; }

bool registerOpen(RecordFile& file) {
  for (RecordFile*& slot : openFiles) {
    if (slot == nullptr) {
      slot = &file;
      return true;
    }
  }
  return false;
}

void unregister(RecordFile& file) {
  for (RecordFile*& slot : openFiles) {
    if (slot == &file) slot = nullptr;
  }
}

bool holds(const RecordFile& file) { return file.onHeldRowFailure != nullptr; }

// The console may show the text of the gathered writes stored so far, and a keyboard break now
// would show just that: a title waits until its row is stored.
void holdConsoleFor(RecordFile& file, std::size_t stored) {
  if (!holds(file)) return;
  for (std::size_t w = 0; w < file.writes && file.gatheredWrites[w].end <= stored; ++w)
    file.storedMark = file.gatheredWrites[w].consoleMark;
  holdConsoleAfter(file.storedMark);
}

// A break while a held write waits on a slow reader (a pipe) is taken as soon as the write
// returns, with the rows stored so far.
void takeBreakDuringHandOver() {
  if (keyboardBreakPending()) honourKeyboardBreak();
}

// Stores bytes [done, end) with as many OS writes as it takes, as one write call of the program
// would. False when a write stored nothing: its code (or 101) is pending.
bool storeOneWrite(RecordFile& file, const std::uint8_t* base, std::size_t& done, std::size_t end) {
  while (done < end) {
    std::size_t stored = 0;
    IoErrorCode code = hostWrite(file.handle, base + done, end - done, stored);
    if (stored == 0) {
      fail(code != 0 ? code : kWriteShort);
      return false;
    }
    done += stored;
    holdConsoleFor(file, done);
    takeBreakDuringHandOver();
  }
  return true;
}

// Why the gathered writes are indistinguishable from one OS write per write call:
// - one OS write carries them all (a single one is simply made); what it stores is a prefix,
//   exactly what that many calls would have stored;
// - what it did not store is written again one write call at a time from the first byte not
//   stored, so the first of those that fails is the call that fails, with its own code, and the
//   file holds what one call each would have left;
// - a held file's console text past the first write not yet stored waits (holdConsoleFor), and
//   on a failure is dropped after the failing write's own title, so the console reads as if that
//   call had failed at its check; nothing after it is written.
bool writeGathered(RecordFile& file) {
  std::size_t done = 0;
  if (!file.osOffsetKnown) {
    if (IoErrorCode code = hostSeek(file.handle, file.gatherStart)) {
      fail(code);
      file.position = file.gatherStart;
      if (holds(file)) dropConsoleAfter(file.gatheredWrites[0].consoleMark);
      return false;
    }
    file.osOffsetKnown = true;
  }
  // One write call gathered is simply made; more go out together first.
  if (file.writes > 1) {
    std::size_t stored = 0;
    hostWrite(file.handle, file.gatherBuffer, file.gathered, stored);
    done = stored;
    holdConsoleFor(file, done);
    takeBreakDuringHandOver();
  }
  for (std::size_t w = 0; w < file.writes; ++w) {
    const GatheredWrite& write = file.gatheredWrites[w];
    if (write.end <= done) continue;
    if (!storeOneWrite(file, file.gatherBuffer, done, write.end)) {
      file.position = file.gatherStart + done;
      if (holds(file)) dropConsoleAfter(write.consoleMark);
      return false;
    }
  }
  return true;
}

// False after a failure; the gathered writes are gone either way.
bool handOver(RecordFile& file) {
  if (file.gathered == 0 || file.handingOver) return true;
  file.handingOver = true;
  bool stored = writeGathered(file);
  file.handingOver = false;
  file.gathered = 0;
  file.writes = 0;
  if (!stored) file.writeFailed = true;
  return stored;
}

// Reads count bytes at offset into buffer; got is what arrived before end of file.
IoErrorCode readAt(RecordFile& file, std::uint8_t* buffer, std::size_t count, std::uint64_t offset,
                   std::size_t& got) {
  got = 0;
  while (got < count) {
    std::size_t part = 0;
    if (IoErrorCode code = hostReadAt(file.handle, buffer + got, count - got, offset + got, part))
      return code;
    if (part == 0) break;
    got += part;
  }
  return 0;
}

// Closes what is open and checks what an open needs; false with the failure pending.
bool prepareOpen(RecordFile& file, std::uint16_t recordSize) {
  if (!file.pathBound) {
    fail(kNotAssigned);
    return false;
  }
  if (recordSize == 0) {
    fail(kInvalidAccess);
    return false;
  }
  if (isOpen(file)) closeFile(file);
  if (file.pathLength >= kMaxPathBytes) {
    fail(kPathNotFound);
    return false;
  }
  return true;
}

// Makes an open handle the file's, at position 0.
bool adopt(RecordFile& file, HostHandle handle, const FileIdentity& identity,
           std::uint16_t recordSize) {
  if (!registerOpen(file)) {
    hostCloseQuietly(handle);
    fail(kTooManyOpen);
    return false;
  }
  file.handle = handle;
  file.identity = identity;
  file.recordSize = recordSize;
  file.position = 0;
  file.osOffsetKnown = true;
  file.onHeldRowFailure = nullptr;
  file.writeFailed = false;
  file.gathered = 0;
  file.writes = 0;
  file.aheadLength = 0;
  return true;
}

}  // namespace

RecordFile::~RecordFile() {
  if (isOpen(*this)) hostCloseQuietly(handle);
  unregister(*this);
}

void bindPath(RecordFile& file, std::string_view path) {
  file.pathBound = true;
  file.pathLength = path.size();
  if (path.size() >= kMaxPathBytes) return;
  std::memcpy(file.path, path.data(), path.size());
  file.path[path.size()] = '\0';
}

void openExisting(RecordFile& file, std::uint16_t recordSize) {
  if (!prepareOpen(file, recordSize)) return;
  HostHandle handle = kNoHandle;
  FileIdentity identity;
  if (IoErrorCode code = hostOpenExisting(file.path, handle, identity)) return fail(code);
  adopt(file, handle, identity, recordSize);
}

void createFile(RecordFile& file, std::uint16_t recordSize) {
  if (!prepareOpen(file, recordSize)) return;
  HostHandle handle = kNoHandle;
  FileIdentity identity;
  bool created = false;
  bool nonEmptyRegular = false;
  // Opened without cutting: the file is cut only once it is known not to be one held open here.
  if (IoErrorCode code = hostOpenForCreate(file.path, handle, identity, created, nonEmptyRegular))
    return fail(code);
  for (const RecordFile* other : openFiles) {
    if (other != nullptr && other->identity == identity) {
      hostCloseQuietly(handle);
      return fail(kAccessDenied);
    }
  }
  if (nonEmptyRegular) {
    if (IoErrorCode code = hostTruncate(handle)) {
      hostCloseQuietly(handle);
      return fail(code);
    }
  }
  if (!adopt(file, handle, identity, recordSize) && created) hostRemoveCreated(file.path);
}

void moveToRecord(RecordFile& file, std::uint64_t record) {
  if (!isOpen(file)) return fail(kNotOpen);
  handOver(file);
  file.position = record * file.recordSize;
  file.osOffsetKnown = false;
}

void readRecords(RecordFile& file, std::span<std::uint8_t> buffer) {
  if (!isOpen(file)) return fail(kNotOpen);
  handOver(file);
  // The position moves past what is read; the OS offset the writes use does not (a positional
  // read) or moves elsewhere (past a read-ahead block): the next write moves there first.
  file.osOffsetKnown = false;
  std::uint8_t* out = buffer.data();
  std::size_t length = buffer.size() - buffer.size() % file.recordSize;
  std::uint64_t start = file.position;
  if (start >= file.aheadStart && start + length <= file.aheadStart + file.aheadLength) {
    std::memcpy(out, file.aheadBuffer + (start - file.aheadStart), length);
    file.position += length;
    return;
  }
  std::size_t got = 0;
  IoErrorCode code = kReadShort;
  std::size_t block = readAheadSize - readAheadSize % file.recordSize;
  if (length < block) {
    code = readAt(file, file.aheadBuffer, block, start, got);
    file.aheadStart = start;
    file.aheadLength = code != 0 ? 0 : got;
    std::memcpy(out, file.aheadBuffer, std::min(file.aheadLength, length));
  }
  // A block that failed may have failed past this record: only the record itself decides.
  if (code != 0) code = readAt(file, out, length, start, got);
  if (code != 0) return fail(code);
  if (got < length) {
    file.position += got - got % file.recordSize;
    return fail(kReadShort);
  }
  file.position += length;
}

void writeRecords(RecordFile& file, std::span<const std::uint8_t> buffer) {
  if (!isOpen(file)) return fail(kNotOpen);
  if (file.writeFailed) return;
  file.aheadLength = 0;
  std::size_t length = buffer.size() - buffer.size() % file.recordSize;
  bool full = file.gathered + length > gatherSize || file.writes == kMaxGatheredWrites ||
              (holds(file) && heldConsoleBytes() > kHeldConsoleLimit);
  if (full && !handOver(file)) return;
  if (length > kGatherSize) {
    if (!file.osOffsetKnown) {
      if (IoErrorCode code = hostSeek(file.handle, file.position)) return fail(code);
      file.osOffsetKnown = true;
    }
    std::size_t done = 0;
    if (!storeOneWrite(file, buffer.data(), done, length)) file.writeFailed = true;
    file.position += done;
    return;
  }
  if (file.gathered == 0) file.gatherStart = file.position;
  std::memcpy(file.gatherBuffer + file.gathered, buffer.data(), length);
  file.gathered += length;
  file.position += length;
  file.gatheredWrites[file.writes++] = {static_cast<std::uint32_t>(file.gathered), consoleMark()};
}

std::uint64_t sizeInRecords(RecordFile& file) {
  if (!isOpen(file)) {
    fail(kNotOpen);
    return 0;
  }
  handOver(file);
  std::uint64_t bytes = 0;
  if (IoErrorCode code = hostSize(file.handle, bytes)) {
    fail(code);
    return 0;
  }
  return bytes / file.recordSize;
}

void closeFile(RecordFile& file) {
  if (!isOpen(file)) return fail(kNotOpen);
  handOver(file);
  unregister(file);
  HostHandle handle = file.handle;
  file.handle = kNoHandle;
  file.aheadLength = 0;
  if (holds(file)) releaseConsole();
  file.onHeldRowFailure = nullptr;
  if (IoErrorCode code = hostClose(handle)) fail(code);
}

void holdRows(RecordFile& file, HeldRowFailure onFailure) {
  handOver(file);
  file.onHeldRowFailure = onFailure;
  file.storedMark = consoleMark();
  holdConsoleAfter(file.storedMark);
}

void endHoldingRows(RecordFile& file) {
  handOver(file);
  if (holds(file)) releaseConsole();
  file.onHeldRowFailure = nullptr;
}

void handOverGatheredWrites() {
  for (RecordFile* file : openFiles) {
    if (file == nullptr) continue;
    HeldRowFailure onFailure = file->onHeldRowFailure;
    if (!handOver(*file) && onFailure != nullptr) {
      file->onHeldRowFailure = nullptr;
      IoErrorCode code = pendingIoError;
      pendingIoError = 0;
      onFailure(code);
    }
  }
}

void handOverUnheldWrites() {
  for (RecordFile* file : openFiles) {
    if (file == nullptr) continue;
    if (!holds(*file)) handOver(*file);
    // This take reports the failure, a hand-over's just now included: later writes go ahead.
    file->writeFailed = false;
  }
}

#ifdef REELOUT_TEST_HOOKS
void closeAllFiles() {
  for (RecordFile*& slot : openFiles) {
    if (slot == nullptr) continue;
    hostCloseQuietly(slot->handle);
    slot->handle = kNoHandle;
    slot->gathered = 0;
    slot->writes = 0;
    slot->aheadLength = 0;
    slot->onHeldRowFailure = nullptr;
    slot = nullptr;
  }
  releaseConsole();
}

void setReadAheadSize(std::size_t bytes) { readAheadSize = std::min(bytes, kReadAheadSize); }

void setGatherSize(std::size_t bytes) { gatherSize = std::min(bytes, kGatherSize); }
#endif
