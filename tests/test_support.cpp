#include "tests/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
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

int exitStatusWithin10s(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}
