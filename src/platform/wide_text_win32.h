// UTF-16, as Windows hands and takes text, and the program's UTF-8. Arguments are converted as
// WTF-8: an unpaired surrogate, which a Windows file name may hold, becomes its own three bytes
// and comes back unchanged, so a path is never turned into the name of another file.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the WTF-8 form of units UTF-16 units to out (at most 3 bytes a unit); returns its length.
std::size_t wideToUtf8(const wchar_t* text, std::size_t units, char* out);

// The length of the sequence that starts with this byte: 1-4, or 0 for a byte that cannot start
// one.
int utf8SequenceLength(std::uint8_t lead);

// Decodes the sequence of the given length at text (as utf8SequenceLength gave it): the code
// point, or -1 when the bytes are not a sequence of WTF-8.
std::int32_t decodeUtf8(const char* text, int length);

// Writes the UTF-16 form of a code point to out (1 or 2 units); returns the count.
int codePointToWide(std::uint32_t codePoint, wchar_t* out);

// The UTF-16 form of a WTF-8 path, NUL-terminated, in out of capacity units. False when the bytes
// are not WTF-8 or do not fit.
bool utf8ToWidePath(const char* path, wchar_t* out, std::size_t capacity);
