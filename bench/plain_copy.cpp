// The floor under any converter: the catalogue's bytes read in 64 KiB blocks, each copied once in
// memory, and written in 1 MiB writes, as the program reads and writes. No conversion, no console.
// With --rows the same bytes go out where a table's writes end: 1025 bytes (the header), then
// 1187 x 883 bytes at a time (the rows of a gathered write), so that no write but the first ends
// on a page boundary. Only where the writes end differs from the plain copy.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kGather = 1024 * 1024;
constexpr std::size_t kHeader = 1025;
constexpr std::size_t kRows = kGather / 883 * 883;
unsigned char block[kBlock];
unsigned char gathered[kGather];

bool writeAll(int fd, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t stored = write(fd, bytes, count);
    if (stored <= 0) return false;
    bytes += stored;
    count -= static_cast<std::size_t>(stored);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rows = argc == 4 && std::strcmp(argv[1], "--rows") == 0;
  if (argc != 3 && !rows) return 2;
  int in = open(argv[argc - 2], O_RDONLY);
  int out = open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  std::size_t used = 0;
  std::size_t limit = rows ? kHeader : kGather;  // the size of the next write
  for (;;) {
    ssize_t got = read(in, block, kBlock);
    if (got < 0) return 1;
    if (got == 0) break;
    std::size_t size = static_cast<std::size_t>(got);
    for (const unsigned char* next = block; size > 0;) {
      std::size_t part = size < limit - used ? size : limit - used;
      std::memcpy(gathered + used, next, part);
      used += part;
      next += part;
      size -= part;
      if (used == limit) {
        if (!writeAll(out, gathered, used)) return 1;
        used = 0;
        limit = rows ? kRows : kGather;
      }
    }
  }
  if (!writeAll(out, gathered, used)) return 1;
  return close(out) == 0 && close(in) == 0 ? 0 : 1;
}
