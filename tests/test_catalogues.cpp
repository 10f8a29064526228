// The catalogues, tables and console texts the tests expect, the same on every host.
#include <cstdlib>
#include <cstring>

#include "dbf/field_conversion.h"
#include "dbf/table_writer.h"
#include "platform/record_file.h"
#include "tests/test_support.h"

ControlRecord makeControl(std::uint16_t storedCount) {
  ControlRecord control;
  for (std::size_t i = 0; i < sizeof control; ++i)
    reinterpret_cast<std::uint8_t*>(&control)[i] = static_cast<std::uint8_t>(i * 7 + 3);
  control.storedRecordCount.set(storedCount);
  return control;
}

HeaderRecord makeHeader(const std::string& tag) {
  HeaderRecord header;
  std::memset(&header, 0xEE, sizeof header);
  setText(header.versionTag, tag);
  for (int k = 1; k <= kSeriesCount; ++k)
    setText(header.seriesNames[k - 1], "Series " + std::to_string(k));
  return header;
}

MovieRecord makeMovie(const std::string& sortTitle) {
  MovieRecord movie;
  std::memset(&movie, ' ', sizeof movie);
  setText(movie.sortTitle, sortTitle);
  setText(movie.title, sortTitle);
  setText(movie.director, "Director");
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
  catalogue[6] = static_cast<char>(count & 0xFF);
  catalogue[7] = static_cast<char>(count >> 8);
  return catalogue;
}

Bytes unfinished(Bytes table) {
  std::memset(table.data() + 4, 0, 4);
  return table;
}

Bytes completedConsole(const std::vector<std::string>& titles) {
  Bytes text = "\r\nBegin File Conversion\r\n\r\n";
  for (const std::string& title : titles) text += title + "\r\n";
  return text + "\r\nFile conversion completed\r\n\r\n";
}

Bytes expectedTable(std::vector<MovieRecord> exported, const HeaderRecord& header) {
  ScratchDir dir;
  std::string path = dir / "expected.dbf";
  RecordFile file;
  DbfWriter writer{file, {}};
  bindPath(file, path.c_str());
  createFile(file, 1);
  writeTableHeader(writer, 0);
  std::uint8_t row[kRowLength];
  for (MovieRecord& movie : exported) {
    convertMovieRecord(movie, header, rowColumns(row));
    writeRecords(file, row);
  }
  rewriteRowCount(writer, static_cast<std::uint32_t>(exported.size()));
  if (writeTableEnd(writer) != 0) std::abort();
  closeFile(file);
  if (takeIoError() != 0) std::abort();
  return readFile(path);
}
