// Which program the end-to-end tests run, and how it is handed its paths. Shared by every host.
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "tests/test_support.h"

namespace fs = std::filesystem;

// The choice is made on the first call and kept for the whole process, so changing the environment
// later has no effect.
const ProgramUnderTest& programUnderTest() {
  static const ProgramUnderTest kProgram = [] {
    ProgramUnderTest p;
    const char* program = std::getenv("REELOUT_PROGRAM");
    const char* emulator = std::getenv("REELOUT_EMULATOR");
    const char* helper = std::getenv("REELOUT_WINDOWS_HELPER");
    // An empty variable counts as unset, so REELOUT_PROGRAM= still runs the built binary.
    p.program = program != nullptr && *program != 0 ? program : REELOUT_BINARY;
    p.emulator = emulator != nullptr ? emulator : "";
    std::string extension = fs::path(p.program).extension().string();
    // Lower-casing makes REELOUT.EXE count as Windows too; tolower is undefined for a negative
    // char, hence the unsigned cast.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    p.windows = extension == ".exe";
    p.windowsHelper =
        helper != nullptr && *helper != 0
            ? helper
            : (fs::path(p.program).parent_path() / "reelout_windows_helper.exe").string();
    return p;
  }();
  return kProgram;
}

std::string programPath(const std::string& path) {
  // /tmp/x becomes Z:\tmp\x, while /c has no second slash and stays as given.
  if (!underWindows() || path.size() < 2 || path[0] != '/' || path.find('/', 1) == path.npos) {
    return path;
  }
  std::string drive = "Z:" + path;
  for (char& c : drive)
    if (c == '/') c = '\\';
  return drive;
}

std::string programCommand() {
  std::string words;
  // An empty emulator must add no word: the shell would take '' as the command's name.
  for (const std::string& word : {programUnderTest().emulator, programUnderTest().program}) {
    if (word.empty()) continue;
    if (!words.empty()) words += ' ';
    words += "'" + word + "'";
  }
  return words;
}
