// The host half of the record files: each call does one thing on the host and returns 0 or the
// IoErrorCode its failure maps to. The shared half (record_file.cpp) does positions and reading
// ahead on top.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/record_file.h"

// Opens an existing file for reading and writing.
IoErrorCode hostOpenExisting(const char* path, HostHandle& handle, FileIdentity& identity);
// Opens the file for writing, creating it when missing; created says whether this call did.
// isNonEmptyRegular tells whether it is a disk file with bytes in it, to be cut.
IoErrorCode hostOpenForCreate(const char* path, HostHandle& handle, FileIdentity& identity,
                              bool& created, bool& isNonEmptyRegular);
// Opens an existing file for reading only; a pipe or a device is opened without waiting for its
// other end.
IoErrorCode hostOpenForReading(const char* path, HostHandle& handle, FileIdentity& identity);
IoErrorCode hostTruncate(HostHandle handle);
// Removes a file this process created; failures are not reported.
void hostRemoveCreated(const char* path);
// Reads up to count bytes at offset: got is what arrived (less only at end of file).
IoErrorCode hostReadAt(HostHandle handle, std::uint8_t* buffer, std::size_t count,
                       std::uint64_t offset, std::size_t& got);
// Moves the OS offset of the handle, for the writes that follow; 156 where a file cannot move.
IoErrorCode hostSeek(HostHandle handle, std::uint64_t offset);
// One write at the OS offset: stored is what the host took (it may be less than count, and is 0
// with a failure). Returns 0 with stored < count for a short write that reported no error.
IoErrorCode hostWrite(HostHandle handle, const std::uint8_t* bytes, std::size_t count,
                      std::size_t& stored);
IoErrorCode hostSize(HostHandle handle, std::uint64_t& bytes);
IoErrorCode hostClose(HostHandle handle);
// Closes without a report.
void hostCloseQuietly(HostHandle handle);
