#include "tests/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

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

namespace {

[[noreturn]] void execReelout(int binary, const std::vector<std::string>& args) {
  std::string program = REELOUT_BINARY;
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  fexecve(binary, argv.data(), environ);
  _exit(98);
}

RunResult collect(pid_t child, int readEnd) {
  RunResult result;
  if (readEnd >= 0) result.out = readToEnd(readEnd);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult runReelout(const std::vector<std::string>& args, const RunOptions& options) {
  int pipeEnds[2] = {-1, -1};
  bool piped = options.stdoutPath.empty() && !options.closeStdout;
  if (piped && pipe(pipeEnds) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    if (options.closeStdout) {
      close(1);
    } else if (piped) {
      dup2(pipeEnds[1], 1);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
    } else {
      int fd = open(options.stdoutPath.c_str(), O_WRONLY);
      if (fd < 0) fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      close(fd);
    }
    if (options.fileSizeLimit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                             static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Opened while still root: the build may lie where nobody can reach it by path.
    int binary = open(REELOUT_BINARY, O_RDONLY | O_CLOEXEC);
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(99);
    }
    execReelout(binary, args);
  }
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  return collect(child, pipeEnds[0]);
}

Started startInChild(const std::function<void()>& body) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    body();
    _exit(97);
  }
  close(ends[1]);
  return {child, ends[0]};
}

RunResult runInChild(const std::function<void()>& body) {
  Started child = startInChild(body);
  return collect(child.pid, child.out);
}

Bytes readToEnd(int fd) {
  Bytes bytes;
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

Started startReelout(const std::vector<std::string>& args) {
  return startInChild([&] { execReelout(open(REELOUT_BINARY, O_RDONLY | O_CLOEXEC), args); });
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
