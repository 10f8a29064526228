// The catalogues, tables and console texts the tests expect, the same on every host.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/test_support.h"

// Byte i of the record starts as i * 7 + 3 modulo 256 (3, 10, 17, ...), so neighbouring bytes
// differ and a byte that a run moves or overwrites shows up in a comparison.
ControlRecord makeControl(std::uint16_t storedCount) {
  ControlRecord control;
  for (std::size_t i = 0; i < sizeof control; ++i)
    reinterpret_cast<std::uint8_t*>(&control)[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // Set after the fill, which would otherwise overwrite the count.
  control.storedRecordCount.set(storedCount);
  return control;
}

HeaderRecord makeHeader(const std::string& tag) {
  HeaderRecord header;
  std::memset(&header, 0xEE, sizeof header);
  setText(header.versionTag, tag);
  // Series k is stored at index k - 1, so makeMovie's seriesCode 1 comes out as "Series 1" in
  // fixtureRow.
  for (int k = 1; k <= kSeriesCount; ++k)
    setText(header.seriesNames[k - 1], "Series " + std::to_string(k));
  return header;
}

MovieRecord makeMovie(const std::string& sortTitle) {
  MovieRecord movie;
  // Gives every byte a known value first, so that bytesOf yields the same bytes for equal movies
  // and isFixture can compare them.
  std::memset(&movie, ' ', sizeof movie);
  setText(movie.sortTitle, sortTitle);
  setText(movie.title, sortTitle);
  setText(movie.director, "Director");
  // fixtureRow repeats the values from here on as literals. Change both together: isFixture
  // compares against makeMovie itself and would not notice a difference between the two.
  movie.seriesCode = 1;
  movie.year.set(1988);
  movie.runLength.set(95);
  for (auto& actor : movie.actors) setText(actor, "");
  setText(movie.actors[0], "Actor One");
  movie.ratingCode = 9;
  setText(movie.tapeNumber, "T1");
  for (auto& line : movie.description) setText(line, "");
  setText(movie.description[0], "A line of description");
  movie.copyCode = 2;
  movie.tapeFormatCode = 2;
  movie.mpaaCode = 4;
  movie.soundColourCode = 0x23;
  setText(movie.counter, "0123");
  return movie;
}

Bytes makeCatalogue(const std::vector<MovieRecord>& movies, const HeaderRecord& header) {
  // The stored count is two more than the number of movies: 300 movies give 302.
  Bytes bytes = bytesOf(makeControl(static_cast<std::uint16_t>(movies.size() + 2)));
  bytes += bytesOf(header);
  for (const MovieRecord& movie : movies) bytes += bytesOf(movie);
  return bytes;
}

std::string inputError(const char* rest) {
  return std::string("Error on input file - ") + rest + "\r\n";
}

std::string outputError(const char* rest) {
  return std::string("Error on output file - ") + rest + "\r\n";
}

Bytes withCount(Bytes catalogue, std::uint16_t count) {
  // Low byte first: 302 is 0x012E, stored as 2E 01. The catalogue must hold at least eight bytes.
  catalogue[6] = static_cast<char>(count & 0xFF);
  catalogue[7] = static_cast<char>(count >> 8);
  return catalogue;
}

Bytes unfinished(Bytes table) {
  // Bytes 4-7 are where tableHeader puts the row count.
  std::memset(table.data() + 4, 0, 4);
  return table;
}

Bytes completedConsole(const std::vector<std::string>& titles) {
  Bytes text = "\r\nBegin File Conversion\r\n\r\n";
  for (const std::string& title : titles) text += title + "\r\n";
  return text + "\r\nFile conversion completed\r\n\r\n";
}

// The widths add up to 882; with the one byte that opens each row this makes the row length of
// 883.
const ExpectedColumn kExpectedColumns[31] = {
    {"TITLE", 50},      {"SORT-TITLE", 50}, {"DIRECTOR", 20},   {"SERIES", 18},
    {"YEAR", 4},        {"RUNLEN", 3},      {"ACTOR1", 20},     {"ACTOR2", 20},
    {"ACTOR3", 20},     {"ACTOR4", 20},     {"ACTOR5", 20},     {"ACTOR6", 20},
    {"ACTOR7", 20},     {"ACTOR8", 20},     {"ACTOR9", 20},     {"ACTOR10", 20},
    {"RATING", 5},      {"MPAA-RATNG", 5},  {"TAPENUMBER", 4},  {"COUNTER", 5},
    {"TAPEFORMAT", 5},  {"COPY/ORIG", 8},   {"FIDELITY", 6},    {"COLOR", 9},
    {"DESC-LINE1", 70}, {"DESC-LINE2", 70}, {"DESC-LINE3", 70}, {"DESC-LINE4", 70},
    {"DESC-LINE5", 70}, {"DESC-LINE6", 70}, {"DESC-LINE7", 70},
};

namespace {

// Lowest byte first: littleEndian(300, 4) gives 2C 01 00 00.
Bytes littleEndian(std::uint32_t value, int bytes) {
  Bytes out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Version 3, the date 88-10-22, the count, the header length 1025 and the row length 883.
Bytes tableHeader(std::uint32_t rows) {
  // This part is 32 bytes: 4 + 4 + 4 + 20. With 31 column entries of 32 bytes and the closing 0x0D
  // the header comes to 32 + 992 + 1 = 1025, the length written here as 01 04.
  Bytes header = "\x03\x58\x0A\x16" + littleEndian(rows, 4) + "\x01\x04\x73\x03" + Bytes(20, '\0');
  for (const ExpectedColumn& column : kExpectedColumns) {
    Bytes name = column.name;
    // Each entry is 11 + 1 + 4 + 1 + 15 = 32 bytes. A name may have at most 11 characters, or the
    // padding length wraps round to a huge number.
    header += name + Bytes(11 - name.size(), '\0') + "C" + Bytes(4, '\0') +
              static_cast<char>(column.width) + Bytes(15, '\0');
  }
  return header + "\x0D";
}

// The text must not be longer than the width: the unsigned subtraction would wrap and the string
// constructor would throw.
Bytes padded(const std::string& text, std::size_t width) {
  return text + Bytes(width - text.size(), ' ');
}

template <std::size_t N>
Bytes storageOf(const CountedString<N>& field) {
  // Takes all N stored bytes whatever the length field says; setText has already filled the rest
  // with spaces.
  return Bytes(reinterpret_cast<const char*>(field.storage), N);
}

// makeMovie's row, but for its three texts: every other column is a literal of what makeMovie
// stores there (series 1, year 1988, 95 minutes, rating 9, MPAA 4, VHS, original, sound 0x23).
Bytes fixtureRow(const MovieRecord& movie) {
  // The leading space belongs to no column. The title comes before the sort title, as in
  // kExpectedColumns, and the run length is right-aligned in its three bytes.
  Bytes row = " " + storageOf(movie.title) + storageOf(movie.sortTitle) + padded("Director", 20) +
              padded("Series 1", 18) + "1988" + " 95" + padded("Actor One", 20) +
              Bytes(9 * 20, ' ') + "***  " + "PG   " + "T1  " + "0123 " + "VHS  " + "Original" +
              "Stereo" + "Color    " + storageOf(movie.description[0]) + Bytes(6 * 70, ' ');
  // Catches a literal above that was edited to the wrong width, which would shift every column
  // after it.
  if (row.size() != 883) std::abort();
  return row;
}

// The fixture with its three texts and their lengths set as makeMovie("") has them: anything
// else that differs is a field the literal row does not know.
bool isFixture(MovieRecord movie) {
  MovieRecord plain = makeMovie("");
  movie.sortTitle = plain.sortTitle;
  movie.title = plain.title;
  movie.description[0] = plain.description[0];
  return bytesOf(movie) == bytesOf(plain);
}

}  // namespace

// With no movies the result is still 1026 bytes: the header and the end byte.
Bytes expectedTable(const std::vector<MovieRecord>& exported) {
  Bytes table = tableHeader(static_cast<std::uint32_t>(exported.size()));
  for (const MovieRecord& movie : exported) {
    // An unknown movie ends the test process rather than being compared with a row that was never
    // worked out for it.
    if (!isFixture(movie)) {
      std::fprintf(stderr, "expectedTable: a movie unlike makeMovie's; its row is not known\n");
      std::abort();
    }
    table += fixtureRow(movie);
  }
  return table + "\x1A";
}
