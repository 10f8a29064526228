#include "catalogue/record_layouts.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

template <typename Record, typename Field>
std::size_t offsetIn(const Record& record, const Field& field) {
  return static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(&field) -
                                  reinterpret_cast<const std::uint8_t*>(&record));
}

TEST(RecordLayouts, FieldOffsets) {
  MovieRecord m;
  HeaderRecord h;
  struct Case {
    const char* field;
    std::size_t offset;
    std::size_t expected;
  };
  const Case kCases[] = {
      {"sortTitle", offsetIn(m, m.sortTitle), 0},
      {"director", offsetIn(m, m.director), 51},
      {"seriesCode", offsetIn(m, m.seriesCode), 72},
      {"year", offsetIn(m, m.year), 73},
      {"runLength", offsetIn(m, m.runLength), 75},
      {"actor 1", offsetIn(m, m.actors[0]), 77},
      {"actor 10", offsetIn(m, m.actors[9]), 77 + 9 * 21},
      {"ratingCode", offsetIn(m, m.ratingCode), 287},
      {"tapeNumber", offsetIn(m, m.tapeNumber), 288},
      {"description 1", offsetIn(m, m.description[0]), 293},
      {"description 7", offsetIn(m, m.description[6]), 719},
      {"title", offsetIn(m, m.title), 790},
      {"copyCode", offsetIn(m, m.copyCode), 841},
      {"tapeFormatCode", offsetIn(m, m.tapeFormatCode), 842},
      {"mpaaCode", offsetIn(m, m.mpaaCode), 843},
      {"soundColourCode", offsetIn(m, m.soundColourCode), 844},
      {"counter", offsetIn(m, m.counter), 845},
      {"versionTag", offsetIn(h, h.versionTag), 0},
      {"series 1", offsetIn(h, seriesName(h, 1)), 6},
      {"series 43", offsetIn(h, seriesName(h, 43)), 804},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.expected, c.offset) << c.field;
}

TEST(RecordLayouts, IntegersAndNibbles) {
  MovieRecord m = makeMovie("x");
  m.year.set(1988);
  EXPECT_EQ(0xC4, m.year.bytes[0]);
  EXPECT_EQ(0x07, m.year.bytes[1]);
  m.year.set(static_cast<std::uint16_t>(-1));
  EXPECT_EQ(-1, m.year.value());
  m.soundColourCode = 0x23;
  EXPECT_EQ(3, fidelityNibble(m));
  EXPECT_EQ(2, colourNibble(m));
  EXPECT_EQ(0x23, m.soundColourCode);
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
  for (int i = 7; i < 70; ++i)
    garbage.description[0].storage[i] = static_cast<std::uint8_t>(i * 37);
  EXPECT_TRUE(isDeleted(garbage));
}

}  // namespace
