// A whole conversion of arbitrary catalogue bytes, checked for what must always hold: status 0 or
// 1, a completed table of exactly 1026 + 883 x rows bytes, and a catalogue that differs from the
// input in bytes 6-7 of record 0 at most.
#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/conversion_run.h"
#include "catalogue/io_error.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "platform/sys_calls.h"

namespace {

jmp_buf runEnded;
int endStatus = -1;

[[noreturn]] void onProcessEnd(int status) {
  endStatus = status;
  longjmp(runEnded, 1);
}

ssize_t discardConsole(int, const void*, size_t count) { return static_cast<ssize_t>(count); }

std::string readAll(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
  }
  return bytes;
}

void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::string directory = [] {
    char pattern[] = "/tmp/reelout-fuzz-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  static std::string input = directory + "/MOVIE.DAT";
  static std::string output = directory + "/MOVIE.DBF";
  std::string before(reinterpret_cast<const char*>(data), size);
  if (FILE* f = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  unlink(output.c_str());

  processEndHook = onProcessEnd;
  sys.consoleWrite = discardConsole;
  endStatus = -1;
  if (setjmp(runEnded) == 0) {
    runConversion(input.c_str(), output.c_str());
    endProcess(0);
  }
  closeAllFiles();
  pendingIoError = 0;

  if (endStatus != 0 && endStatus != 1) fail("status is neither 0 nor 1");
  std::string after = readAll(input);
  if (after.size() != before.size()) fail("the catalogue changed size");
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i] && i != 6 && i != 7) fail("a catalogue byte other than 6-7 changed");
  }
  if (endStatus == 0) {
    std::string table = readAll(output);
    if (table.size() < 1026) fail("a completed table is shorter than its header");
    std::uint32_t rows = 0;
    std::memcpy(&rows, table.data() + 4, 4);
    if (table.size() != 1026 + 883ull * rows)
      fail("a completed table's size does not match its rows");
    if (table.back() != 0x1A) fail("a completed table does not end with 0x1A");
  }
  return 0;
}
