/*
 * Converts text between UTF-16 units and WTF-8 bytes, one character at a time, without allocating
 * or keeping state. wideToUtf8 joins surrogate pairs and gives a surrogate left alone three bytes
 * of its own. utf8ToWidePath goes the other way: utf8SequenceLength sizes a sequence from its
 * first byte, decodeUtf8 checks it and yields the code point, and codePointToWide stores that as
 * units.
 */
#include "platform/wide_text_win32.h"

#include <cstring>

std::size_t wideToUtf8(const wchar_t* text, std::size_t units, char* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each surrogate carries ten bits: D83C DFAC gives 0x10000 + (0x3C << 10) + 0x3AC =
        // 0x1F3AC.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out[n++] = static_cast<char>(0xE0 | (c >> 12));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xF0 | (c >> 18));
      out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return n;
}

int utf8SequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong ASCII, and F5 upwards would pass U+10FFFF.
  if (lead >= 0xC2 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF5) return 4;
  return 0;
}

std::int32_t decodeUtf8(const char* text, int length) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(text);
  constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  std::uint32_t c = length == 1 ? b[0] : b[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((b[i] & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b[i] & 0x3F);
  }
  // The length is tested before it indexes kMinimum, which rejects overlong forms: E0 80 AF
  // decodes to 0x2F, below 0x800. Surrogate values pass, so lone ones survive the round trip.
  if (length < 1 || length > 4 || c < kMinimum[length] || c > 0x10FFFF) return -1;
  return static_cast<std::int32_t>(c);
}

int codePointToWide(std::uint32_t codePoint, wchar_t* out) {
  if (codePoint < 0x10000) {
    out[0] = static_cast<wchar_t>(codePoint);
    return 1;
  }
  codePoint -= 0x10000;
  out[0] = static_cast<wchar_t>(0xD800 + (codePoint >> 10));
  out[1] = static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
  return 2;
}

bool utf8ToWidePath(const char* path, wchar_t* out, std::size_t capacity) {
  std::size_t length = std::strlen(path);
  std::size_t units = 0;
  for (std::size_t i = 0; i < length;) {
    int n = utf8SequenceLength(static_cast<std::uint8_t>(path[i]));
    if (n == 0 || i + static_cast<std::size_t>(n) > length) return false;
    std::int32_t c = decodeUtf8(path + i, n);
    if (c < 0 || units + 3 > capacity) return false;
    units += static_cast<std::size_t>(codePointToWide(static_cast<std::uint32_t>(c), out + units));
    i += static_cast<std::size_t>(n);
  }
  out[units] = L'\0';
  return true;
}
