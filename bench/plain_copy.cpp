// The floor under any converter: the catalogue's bytes read in 64 KiB blocks, each copied once in
// memory, and written in 1 MiB writes, as the program reads and writes. No conversion, no console.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kGather = 1024 * 1024;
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
  if (argc != 3) return 2;
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  std::size_t used = 0;
  for (;;) {
    ssize_t got = read(in, block, kBlock);
    if (got < 0) return 1;
    if (got == 0) break;
    std::size_t size = static_cast<std::size_t>(got);
    if (used + size > kGather) {
      if (!writeAll(out, gathered, used)) return 1;
      used = 0;
    }
    std::memcpy(gathered + used, block, size);
    used += size;
  }
  if (!writeAll(out, gathered, used)) return 1;
  return close(out) == 0 && close(in) == 0 ? 0 : 1;
}
