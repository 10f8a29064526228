#include "platform/record_file.h"

#include <algorithm>
#include <cstring>

#include "platform/file_host.h"
#include "platform/keyboard_break.h"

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

// Open files, so that a create can tell a file this program already holds. A file leaves the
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

// Reads count bytes at offset into buffer; got is what arrived before end of file.
IoErrorCode readAt(HostHandle handle, std::uint8_t* buffer, std::size_t count, std::uint64_t offset,
                   std::size_t& got) {
  got = 0;
  while (got < count) {
    std::size_t part = 0;
    if (IoErrorCode code = hostReadAt(handle, buffer + got, count - got, offset + got, part))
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
  file.aheadLength = 0;
  file.created = false;
  file.oldBytes = false;
  file.oldBytesReadable = false;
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

void readAheadInto(RecordFile& file, std::span<std::uint8_t, kReadAheadSize> block) {
  file.ahead = block.data();
  file.aheadLength = 0;
}

void openExisting(RecordFile& file, std::uint16_t recordSize) {
  if (!prepareOpen(file, recordSize)) return;
  HostHandle handle = kNoHandle;
  FileIdentity identity;
  if (IoErrorCode code = hostOpenExisting(file.path, handle, identity)) return fail(code);
  adopt(file, handle, identity, recordSize);
}

void openForReplace(RecordFile& file, std::uint16_t recordSize) {
  if (!prepareOpen(file, recordSize)) return;
  HostHandle handle = kNoHandle;
  FileIdentity identity;
  bool created = false;
  bool nonEmptyRegular = false;
  bool readable = false;
  if (IoErrorCode code =
          hostOpenForCreate(file.path, handle, identity, created, nonEmptyRegular, readable))
    return fail(code);
  for (const RecordFile* other : openFiles) {
    if (other != nullptr && other->identity == identity) {
      hostCloseQuietly(handle);
      return fail(kAccessDenied);
    }
  }
  if (!adopt(file, handle, identity, recordSize)) {
    if (created) hostRemoveCreated(file.path);
    return;
  }
  file.created = created;
  file.oldBytes = nonEmptyRegular;
  file.oldBytesReadable = readable;
}

bool holdsOldBytes(const RecordFile& file) { return isOpen(file) && file.oldBytesReadable; }

bool readOldRecords(RecordFile& file, std::uint64_t record, std::span<std::uint8_t> buffer) {
  if (!holdsOldBytes(file)) {
    fail(kNotOpen);
    return false;
  }
  std::size_t length = buffer.size() - buffer.size() % file.recordSize;
  std::uint64_t offset = record * file.recordSize;
  std::uint64_t size = 0;
  if (IoErrorCode code = hostSize(file.handle, size)) {
    fail(code);
    return false;
  }
  if (size < offset + length) return false;
  std::size_t got = 0;
  // The file's position stays at 0 for the table; a Windows read at an offset moves the OS's, so
  // the next write moves first.
  file.osOffsetKnown = false;
  if (IoErrorCode code = readAt(file.handle, buffer.data(), length, offset, got)) {
    fail(code);
    return false;
  }
  if (got < length) fail(kReadShort);
  return got == length;
}

void cutOldBytes(RecordFile& file) {
  if (!isOpen(file)) return fail(kNotOpen);
  if (file.oldBytes) {
    if (IoErrorCode code = hostTruncate(file.handle)) return fail(code);
    file.oldBytes = false;
    file.oldBytesReadable = false;
  }
  file.created = false;  // the table's now, even if nothing follows
  file.position = 0;
}

void abandonFile(RecordFile& file) {
  if (!isOpen(file)) return;
  unregister(file);
  hostCloseQuietly(file.handle);
  file.handle = kNoHandle;
  if (file.created) hostRemoveCreated(file.path);
  file.created = false;
}

void createFile(RecordFile& file, std::uint16_t recordSize) {
  openForReplace(file, recordSize);
  if (pendingIoError != 0 || !isOpen(file)) return;
  cutOldBytes(file);
  if (pendingIoError != 0) {
    // Cut or not, the file cannot be used: closed, as a failed open leaves it.
    abandonFile(file);
  }
}

void moveToRecord(RecordFile& file, std::uint64_t record) {
  if (!isOpen(file)) return fail(kNotOpen);
  file.position = record * file.recordSize;
  file.osOffsetKnown = false;
}

void readRecords(RecordFile& file, std::span<std::uint8_t> buffer) {
  if (!isOpen(file)) return fail(kNotOpen);
  // Reads are positional, or move the OS offset past a block: the next write moves first.
  file.osOffsetKnown = false;
  std::uint8_t* out = buffer.data();
  std::size_t length = buffer.size() - buffer.size() % file.recordSize;
  std::uint64_t start = file.position;
  if (file.aheadLength != 0 && start >= file.aheadStart &&
      start + length <= file.aheadStart + file.aheadLength) {
    std::memcpy(out, file.ahead + (start - file.aheadStart), length);
    file.position += length;
    return;
  }
  std::size_t got = 0;
  IoErrorCode code = kReadShort;
  std::size_t block = readAheadSize - readAheadSize % file.recordSize;
  if (file.ahead != nullptr && length < block) {
    code = readAt(file.handle, file.ahead, block, start, got);
    file.aheadStart = start;
    file.aheadLength = code != 0 ? 0 : got;
    std::memcpy(out, file.ahead, std::min(file.aheadLength, length));
  }
  // A block that failed may have failed past this record: only the record itself decides.
  if (code != 0) code = readAt(file.handle, out, length, start, got);
  if (code != 0) return fail(code);
  if (got < length) {
    file.position += got - got % file.recordSize;
    return fail(kReadShort);
  }
  file.position += length;
}

std::uint8_t* readRecordInPlace(RecordFile& file, std::span<std::uint8_t> buffer) {
  const std::size_t length = buffer.size();
  const std::uint64_t start = file.position;
  if (isOpen(file) && length == file.recordSize && file.aheadLength != 0 &&
      start >= file.aheadStart && start + length <= file.aheadStart + file.aheadLength) {
    file.osOffsetKnown = false;
    file.position += length;
    return file.ahead + (start - file.aheadStart);
  }
  readRecords(file, buffer);
  return buffer.data();
}

void writeRecords(RecordFile& file, std::span<const std::uint8_t> buffer) {
  if (!isOpen(file)) return fail(kNotOpen);
  file.aheadLength = 0;
  if (!file.osOffsetKnown) {
    if (IoErrorCode code = hostSeek(file.handle, file.position)) return fail(code);
    file.osOffsetKnown = true;
  }
  const std::uint8_t* bytes = buffer.data();
  std::size_t left = buffer.size() - buffer.size() % file.recordSize;
  while (left > 0) {
    std::size_t stored = 0;
    IoErrorCode code = hostWrite(file.handle, bytes, left, stored);
    file.position += stored;
    if (stored == 0) return fail(code != 0 ? code : kWriteShort);
    bytes += stored;
    left -= stored;
    // A write cut short may have a keyboard break behind it, as an interrupted one has: it fails
    // as short, and the end that follows is the break's.
    if (left > 0 && keyboardBreakPending()) return fail(kWriteShort);
  }
}

std::uint64_t sizeInRecords(RecordFile& file) {
  if (!isOpen(file)) {
    fail(kNotOpen);
    return 0;
  }
  std::uint64_t bytes = 0;
  if (IoErrorCode code = hostSize(file.handle, bytes)) {
    fail(code);
    return 0;
  }
  return bytes / file.recordSize;
}

void closeFile(RecordFile& file) {
  if (!isOpen(file)) return fail(kNotOpen);
  unregister(file);
  HostHandle handle = file.handle;
  file.handle = kNoHandle;
  file.aheadLength = 0;
  if (IoErrorCode code = hostClose(handle)) fail(code);
}

#ifdef REELOUT_TEST_HOOKS
void closeAllFiles() {
  for (RecordFile*& slot : openFiles) {
    if (slot == nullptr) continue;
    hostCloseQuietly(slot->handle);
    slot->handle = kNoHandle;
    slot->aheadLength = 0;
    slot = nullptr;
  }
}

void setReadAheadSize(std::size_t bytes) { readAheadSize = std::min(bytes, kReadAheadSize); }
#endif
