#include <emscripten.h>

#include <cstdint>

#include "platform/console.h"

// For the page's CSV and preview: a table value as a code page 437 reader reads it. The program's
// table gives the characters of 0x80-0xFF; below that a reader takes the bytes as ASCII, where the
// console shows 0x00-0x1F and 0x7F as glyphs instead. Writes the UTF-8 form to out; returns its
// length (1-3).
extern "C" EMSCRIPTEN_KEEPALIVE int readerUtf8ForCp437(std::uint8_t byte, char* out) {
  if (byte < 0x80) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  char utf8[3];
  int length = cp437ToUtf8(byte, utf8);
  for (int i = 0; i < length; ++i) out[i] = utf8[i];
  return length;
}
