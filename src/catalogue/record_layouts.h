// The three kinds of 851-byte record of a catalogue file, held as their bytes: every field is read
// (and every code byte written) in place at its fixed offset. Multi-byte integers are
// little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

constexpr std::uint16_t kRecordSize = 851;

// A length byte (0 .. N) and exactly N bytes of storage. The storage past the length is kept as it
// is: the table takes it along.
template <std::size_t N>
struct CountedString {
  std::uint8_t length;
  std::uint8_t storage[N];
};

// Equal when the lengths and the first length characters are equal.
template <std::size_t N>
bool equals(const CountedString<N>& counted, std::string_view text) {
  return text.size() <= N && counted.length == text.size() &&
         std::memcmp(counted.storage, text.data(), text.size()) == 0;
}

struct Int16Le {
  std::uint8_t bytes[2];
  std::int16_t value() const { return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8)); }
  void set(std::uint16_t v) {
    bytes[0] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(v >> 8);
  }
};

// Record 0.
struct ControlRecord {
  std::uint8_t leading[6];    // not interpreted; preserved
  Int16Le storedRecordCount;  // records in the file, 0 and 1 included
  std::uint8_t rest[843];     // not interpreted; preserved
};

constexpr int kSeriesCount = 43;

// Record 1.
struct HeaderRecord {
  CountedString<5> versionTag;                  // "RX200" for version 2.0
  CountedString<18> seriesNames[kSeriesCount];  // entry k at 6 + 19 x (k - 1)
  std::uint8_t unused[28];
};

// Series entry k, k = 1 .. 43.
inline const CountedString<18>& seriesName(const HeaderRecord& header, int k) {
  return header.seriesNames[k - 1];
}

// Records 2 and up, one catalogue entry each.
struct MovieRecord {
  CountedString<50> sortTitle;
  CountedString<20> director;
  std::uint8_t seriesCode;  // entry 1 .. 43 of the header's series names
  Int16Le year;
  Int16Le runLength;
  CountedString<20> actors[10];
  std::uint8_t ratingCode;
  CountedString<4> tapeNumber;
  CountedString<70> description[7];  // line 1 also carries the deleted marker
  CountedString<50> title;
  std::uint8_t copyCode;
  std::uint8_t tapeFormatCode;
  std::uint8_t mpaaCode;
  std::uint8_t soundColourCode;  // low nibble fidelity, high nibble colour
  CountedString<5> counter;
};

inline std::uint8_t fidelityNibble(const MovieRecord& movie) {
  return movie.soundColourCode & 0x0F;
}
inline std::uint8_t colourNibble(const MovieRecord& movie) { return movie.soundColourCode >> 4; }

static_assert(sizeof(ControlRecord) == kRecordSize);
static_assert(offsetof(ControlRecord, storedRecordCount) == 6);
static_assert(sizeof(HeaderRecord) == kRecordSize);
static_assert(offsetof(HeaderRecord, seriesNames) == 6);
static_assert(offsetof(HeaderRecord, unused) == 6 + kSeriesCount * 19);
static_assert(sizeof(MovieRecord) == kRecordSize);
static_assert(offsetof(MovieRecord, director) == 51);
static_assert(offsetof(MovieRecord, seriesCode) == 72);
static_assert(offsetof(MovieRecord, year) == 73);
static_assert(offsetof(MovieRecord, runLength) == 75);
static_assert(offsetof(MovieRecord, actors) == 77);  // ten CountedString[20]
static_assert(offsetof(MovieRecord, ratingCode) == 77 + 10 * 21);
static_assert(offsetof(MovieRecord, tapeNumber) == 288);
static_assert(offsetof(MovieRecord, description) == 293);
static_assert(offsetof(MovieRecord, title) == 293 + 7 * 71);  // seven CountedString[70]
static_assert(offsetof(MovieRecord, copyCode) == 841);
static_assert(offsetof(MovieRecord, soundColourCode) == 844);
static_assert(offsetof(MovieRecord, counter) == 845);

// The version tag is "RX200" by length and content, case included.
inline bool isVersion2(const HeaderRecord& header) { return equals(header.versionTag, "RX200"); }

// Description line 1 is "deleted" by length and content; the storage after it is not looked at.
inline bool isDeleted(const MovieRecord& movie) { return equals(movie.description[0], "deleted"); }

// The 851 bytes of a record, for the file layer.
template <typename Record>
std::span<std::uint8_t, kRecordSize> recordBytes(Record& record) {
  static_assert(sizeof(Record) == kRecordSize);
  return std::span<std::uint8_t, kRecordSize>(reinterpret_cast<std::uint8_t*>(&record),
                                              kRecordSize);
}
