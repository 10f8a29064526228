#include "tests/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "catalogue/io_error.h"
#include "dbf/field_conversion.h"
#include "dbf/table_writer.h"
#include "platform/record_file.h"

namespace {

// Taken once, before any test moves into its own directory, so a relative TMPDIR stays put.
const std::filesystem::path& tempRoot() {
  static const std::filesystem::path root = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::filesystem::absolute(dir != nullptr && *dir != '\0' ? dir : "/tmp");
  }();
  return root;
}

std::string makeTempDir(const char* kind) {
  std::string pattern = (tempRoot() / (std::string("reelout-") + kind + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  return pattern;
}

void removeTempDir(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) ADD_FAILURE() << "cannot remove " << path << ": " << error.message();
}

// Each test runs in a fresh directory of its own, so a file written through a bad relative path
// lands there, never in the tree the tests were started from, and is reported.
class OwnWorkingDirectory : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    home_ = std::filesystem::current_path();
    dir_ = makeTempDir("cwd");
    std::filesystem::current_path(dir_);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::string left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, error))
      left += " '" + entry.path().filename().string() + "'";
    std::filesystem::current_path(home_);
    removeTempDir(dir_);
    if (!left.empty()) ADD_FAILURE() << "the test left files in its working directory:" << left;
  }

  std::filesystem::path home_;
  std::string dir_;
};

// End events reach the listeners last added first, so a failure raised here is still printed
// with its test.
const bool ownWorkingDirectories = [] {
  tempRoot();
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnWorkingDirectory);
  return true;
}();

}  // namespace

ScratchDir::ScratchDir() : path_(makeTempDir("test")) {
  chmod(path_.c_str(), 0755);  // an unprivileged child must reach its files
}

ScratchDir::~ScratchDir() { removeTempDir(path_); }

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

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
  std::uint8_t row[kRowWidth];
  for (MovieRecord& movie : exported) {
    convertMovieRecord(movie, header, row);
    writeRow(writer, row);
  }
  rewriteRowCount(writer, static_cast<std::uint32_t>(exported.size()));
  if (writeTableEnd(writer) != 0) std::abort();
  closeFile(file);
  if (takeIoError() != 0) std::abort();
  return readFile(path);
}

bool waitUntilBlockedIn(pid_t pid, const std::string& waitName) {
  std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  for (int i = 0; i < 2000; ++i) {
    if (readFile(wchan).find(waitName) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

Bytes onTerminal(const std::string& arguments, const std::string& scratchDir) {
  std::string typescript = scratchDir + "/typescript";
  std::string command = "script -qec \"stty -opost; " + programCommand() + " " + arguments +
                        "\" /dev/null > '" + typescript + "' 2>&1 < /dev/null";
  if (std::system(command.c_str()) != 0) return "script(1) failed";
  return readFile(typescript);
}
