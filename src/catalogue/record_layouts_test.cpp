/*
 * Lays known bytes at literal offsets of an 851-byte record, copies them into the record structs
 * and checks that the fields read back, so a field that has moved shows as a mismatch. recordOf
 * puts the pieces over a filler and fromBytes copies the result into a struct; counted and whole
 * then bring the expected and the actual field to the same form, a length byte plus storage. The
 * later tests cover the two-byte integer and the exact match of the version tag and the deleted
 * marker, on records from the shared test support.
 */
#include "catalogue/record_layouts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace {

// A counted text as it lies in a record: the length byte, the text, then fill up to capacity.
Bytes counted(std::uint8_t length, const std::string& text, std::size_t capacity, char fill) {
  // The text may not exceed the capacity: the subtraction is unsigned and would wrap to a huge
  // fill count. The length byte is taken as given, not checked against the text.
  return Bytes(1, static_cast<char>(length)) + text + Bytes(capacity - text.size(), fill);
}

// A field as the record type reads it: the length byte and every storage byte.
template <std::size_t N>
Bytes whole(const CountedString<N>& field) {
  // Includes the storage past the length, so a comparison also catches a field that starts in the
  // right place but has the wrong capacity.
  return Bytes(1, static_cast<char>(field.length)) +
         Bytes(reinterpret_cast<const char*>(field.storage), N);
}

// 851 bytes with the pieces at their offsets of the byte layout.
Bytes recordOf(const std::vector<std::pair<std::size_t, Bytes>>& pieces) {
  // Bytes that no piece covers stay 0xEE, so a field read from the wrong place does not pass by
  // meeting zeros.
  Bytes bytes(kRecordSize, '\xEE');
  for (const auto& [at, piece] : pieces) bytes.replace(at, piece.size(), piece);
  // replace lengthens the string when a piece reaches past the end, so a changed size gives that
  // piece away.
  EXPECT_EQ(kRecordSize, bytes.size()) << "a piece runs past the record";
  return bytes;
}

template <typename Record>
Record fromBytes(const Bytes& bytes) {
  // recordBytes refuses at compile time a Record that is not 851 bytes; the source must hold as
  // many, since memcpy does not check.
  Record record;
  std::memcpy(recordBytes(record).data(), bytes.data(), kRecordSize);
  return record;
}

std::string actorName(int k) { return "Actor " + std::to_string(k); }
std::string lineText(int k) { return "Description line " + std::to_string(k); }

TEST(RecordLayouts, MovieFieldsReadFromTheirBytes) {
  // The offsets are plain numbers, not offsetof, so the expected bytes do not move along with the
  // struct.
  std::vector<std::pair<std::size_t, Bytes>> pieces = {
      {0, counted(10, "Sort title", 50, 's')},
      {51, counted(8, "Director", 20, 'd')},
      {72, "\x07"},      // series code
      {73, "\xC4\x07"},  // year 1988
      {75, "\x2C\x01"},  // run length 300
      {287, "\x09"},     // rating code
      {288, counted(4, "T-12", 4, 'x')},
      {790, counted(9, "The title", 50, 't')},
      {841, "\x02"},  // copy
      {842, "\x03"},  // tape format
      {843, "\x04"},  // MPAA
      {844, "\x5A"},  // sound/colour: fidelity 0xA, colour 0x5
      {845, counted(4, "0417", 5, 'c')},
  };
  // Actor 10 starts at 77 + 21 x 9 = 266 and ends at 286, just before the rating code. The fill
  // letter changes with k, so a shifted entry cannot match.
  for (int k = 1; k <= 10; ++k)
    pieces.push_back({77 + 21 * (k - 1), counted(7, actorName(k), 20, static_cast<char>('a' + k))});
  for (int k = 1; k <= 7; ++k)
    pieces.push_back(
        {293 + 71 * (k - 1), counted(18, lineText(k), 70, static_cast<char>('0' + k))});
  const Bytes bytes = recordOf(pieces);
  const MovieRecord m = fromBytes<MovieRecord>(bytes);

  EXPECT_EQ(counted(10, "Sort title", 50, 's'), whole(m.sortTitle));
  EXPECT_EQ(counted(8, "Director", 20, 'd'), whole(m.director));
  EXPECT_EQ(7, m.seriesCode);
  // 0xC4 + 256 x 0x07 is 196 + 1792 = 1988.
  EXPECT_EQ(1988, m.year.value());
  EXPECT_EQ(300, m.runLength.value());
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(counted(7, actorName(k), 20, static_cast<char>('a' + k)), whole(m.actors[k - 1]))
        << "actor " << k;
  }
  EXPECT_EQ(9, m.ratingCode);
  EXPECT_EQ(counted(4, "T-12", 4, 'x'), whole(m.tapeNumber));
  for (int k = 1; k <= 7; ++k) {
    EXPECT_EQ(counted(18, lineText(k), 70, static_cast<char>('0' + k)), whole(m.description[k - 1]))
        << "line " << k;
  }
  EXPECT_EQ(counted(9, "The title", 50, 't'), whole(m.title));
  EXPECT_EQ(2, m.copyCode);
  EXPECT_EQ(3, m.tapeFormatCode);
  EXPECT_EQ(4, m.mpaaCode);
  EXPECT_EQ(0x5A, m.soundColourCode);
  // The two nibbles of 0x5A differ, so swapped helpers would fail here.
  EXPECT_EQ(0x0A, fidelityNibble(m));
  EXPECT_EQ(0x05, colourNibble(m));
  EXPECT_EQ(counted(4, "0417", 5, 'c'), whole(m.counter));
}

TEST(RecordLayouts, HeaderAndControlFieldsReadFromTheirBytes) {
  std::vector<std::pair<std::size_t, Bytes>> pieces = {{0, counted(5, "RX200", 5, '?')}};
  // Entry 43 starts at 6 + 19 x 42 = 804 and ends at 822; the 28 bytes after it keep the filler.
  for (int k = 1; k <= 43; ++k) {
    std::string name = "Series " + std::to_string(k);
    pieces.push_back({6 + 19 * (k - 1), counted(static_cast<std::uint8_t>(name.size()), name, 18,
                                                static_cast<char>('A' + k % 26))});
  }
  const HeaderRecord h = fromBytes<HeaderRecord>(recordOf(pieces));
  EXPECT_EQ(counted(5, "RX200", 5, '?'), whole(h.versionTag));
  EXPECT_TRUE(isVersion2(h));
  for (int k = 1; k <= 43; ++k) {
    std::string name = "Series " + std::to_string(k);
    EXPECT_EQ(
        counted(static_cast<std::uint8_t>(name.size()), name, 18, static_cast<char>('A' + k % 26)),
        whole(seriesName(h, k)))
        << "series " << k;
  }

  // Reading the high byte first would give 0x3412 instead.
  const ControlRecord control = fromBytes<ControlRecord>(recordOf({{6, "\x34\x12"}}));
  EXPECT_EQ(0x1234, control.storedRecordCount.value());
}

TEST(RecordLayouts, Int16LittleEndian) {
  Int16Le n;
  n.set(1988);
  EXPECT_EQ(0xC4, n.bytes[0]);
  EXPECT_EQ(0x07, n.bytes[1]);
  // As an unsigned value -1 is 65535, and the cast in value() turns it back.
  n.set(static_cast<std::uint16_t>(-1));
  EXPECT_EQ(0xFF, n.bytes[0]);
  EXPECT_EQ(0xFF, n.bytes[1]);
  EXPECT_EQ(-1, n.value());
  // The sign bit is in the second byte: 0x8000 is the smallest value.
  n.bytes[0] = 0x00;
  n.bytes[1] = 0x80;
  EXPECT_EQ(-32768, n.value());
}

TEST(RecordLayouts, VersionTag) {
  struct Case {
    std::string tag;
    std::uint8_t length;
    bool version2;
  };
  const Case kCases[] = {
      {"RX200", 5, true}, {"rx200", 5, false}, {"RX201", 5, false},
      {"RX20", 4, false}, {"RX200", 4, false}, {"", 0, false},
  };
  for (const Case& c : kCases) {
    HeaderRecord h = makeHeader(c.tag);
    // Replaces the length makeHeader set, so that length and characters vary separately: RX200
    // with length 4 must fail although its characters are right.
    h.versionTag.length = c.length;
    EXPECT_EQ(c.version2, isVersion2(h)) << c.tag << "/" << int(c.length);
  }
  HeaderRecord six = makeHeader("RX200");
  six.versionTag.length = 6;  // a sixth character past the storage is no tag of five
  EXPECT_FALSE(isVersion2(six));
}

TEST(RecordLayouts, DeletedMarker) {
  struct Case {
    std::string line;
    bool deleted;
  };
  const Case kCases[] = {{"deleted", true},   {"Deleted", false}, {"DELETED", false},
                         {"deleted ", false}, {"delete", false},  {"", false}};
  for (const Case& c : kCases) {
    MovieRecord m = makeMovie("x");
    setText(m.description[0], c.line);
    EXPECT_EQ(c.deleted, isDeleted(m)) << '"' << c.line << '"';
  }
  MovieRecord garbage = makeMovie("x");
  setText(garbage.description[0], "deleted");
  // Starts right after the seven marker characters and leaves the length alone. The cast keeps the
  // low byte, so index 7 gives 259 - 256 = 3.
  for (int i = 7; i < 70; ++i)
    garbage.description[0].storage[i] = static_cast<std::uint8_t>(i * 37);
  EXPECT_TRUE(isDeleted(garbage));
}

}  // namespace
