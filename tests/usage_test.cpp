// The usage screen, as a user sees it through a pipe and on a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/test_support.h"

namespace {

// Runs the program under test and compares everything it prints, byte for byte, with text written
// out here. The usage screen below is the shared expectation: it must appear alone on a pipe,
// wrapped in escape sequences on a terminal, and again for Windows command lines whose quoting
// does not leave exactly two arguments. Marker files and checks for an output table show whether a
// run that should only print also converted something. The Windows cases run through a helper
// program and skip themselves when the program under test is not a Windows one.
const char kUsage[] =
    "REELOUT - Ver 2.0   Convert to DBASE\r\n"
    "\r\n"
    "  This utility is provided to convert the main data file in REELDEX\r\n"
    "to a file that is DBASE III compatible.  This can be useful if special\r\n"
    "reports or labels are needed that REELDEX does not support.  Once\r\n"
    "converted, many other programs allow importing of DBASE compatible files.\r\n"
    "\r\n"
    "Usage: REELOUT  [input file path and name]  [output file path and name]\r\n"
    "\r\n"
    "Example: REELOUT  MOVIE.DAT  MOVIE.DBF\r\n"
    "         REELOUT  C:\\MOVIE\\MOVIE.DAT  C:\\DBASE\\MOVIE.DBF\r\n"
    "\r\n"
    "Note: Please include file extensions for each file.\r\n"
    "      REELDEX uses MOVIE.DAT as its data file.\r\n"
    "      The DBASE file should be given an extension of .DBF\r\n"
    "\r\n"
    "REELDEX is a product of its publisher (c)\r\n"
    "DBASE III is a registered trademark of Ashton Tate (c)\r\n"
    "\r\n";

TEST(UsageScreen, AnyCountButTwoShowsItPlainWhenPiped) {
  ScratchDir dir;
  writeFile(dir / "MOVIE.DAT", makeCatalogue({makeMovie("A")}));
  // The three-argument row names a real catalogue and a usable output path, so a program that
  // ignored the extra "x" would convert and leave OUT.DBF behind. The option-like words get no
  // special treatment: each is simply one argument.
  const std::vector<std::vector<std::string>> kArgs = {
      {},         {dir / "MOVIE.DAT"}, {dir / "MOVIE.DAT", dir / "OUT.DBF", "x"},
      {"--help"}, {"--version"},       {"-h"}};
  for (const auto& args : kArgs) {
    SCOPED_TRACE(args.size());
    RunResult r = runReelout(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kUsage, r.out);
    EXPECT_FALSE(fileExists(dir / "OUT.DBF"));
  }
}

TEST(UsageScreen, OneQuotedPathWithASpaceIsOneArgument) {
  ScratchDir dir;
  writeFile(dir / "old", "keep");
  writeFile(dir / "movie.dat", "keep");
  // Split at the space, this would become two arguments, the existing file old and a relative
  // movie.dat, and so a conversion instead of the usage screen.
  RunResult r = runReelout({dir / "old movie.dat"});
  EXPECT_EQ(kUsage, r.out);
  EXPECT_EQ("keep", readFile(dir / "old"));
  EXPECT_EQ("keep", readFile(dir / "movie.dat"));
}

#ifndef _WIN32  // a pty and script(1)
TEST(UsageScreen, OnATerminalItClearsSetsColoursAndResets) {
  if (underWindows())
    GTEST_SKIP() << "a pty is a Unix terminal; a Windows console takes attributes, not sequences";
  ScratchDir dir;
  // In order: bright yellow on black, the same two colours again in reverse order, clear screen,
  // cursor home, the screen text, then attributes reset. The comparison is exact, so even the
  // repeated colour sequences must stay.
  std::string expected =
      std::string("\x1b[93m\x1b[40m") + "\x1b[40m\x1b[93m\x1b[2J\x1b[H" + kUsage + "\x1b[0m";
  EXPECT_EQ(expected, onTerminal("a b c", dir.path()));
}
#endif

#ifndef _WIN32
// Explorer's Properties > Details of reelout.exe, read through the Windows calls Explorer uses: the
// project's version, and the licence's copyright line.
TEST(WindowsCommandLine, TheProgramCarriesTheProjectsVersion) {
  if (!underWindows()) GTEST_SKIP() << "the program under test is not a Windows program";
  Bytes licence = readFile(std::string(REELOUT_SOURCE_DIR) + "/LICENSE");
  // A licence lacking this word, or a line end after it, makes substr or erase throw
  // std::out_of_range, so the test fails instead of comparing with a wrong line.
  std::string copyright = licence.substr(licence.find("Copyright "));
  copyright.erase(copyright.find('\n'));
  const std::string version = REELOUT_VERSION;
  RunResult r = runProgram(programUnderTest().windowsHelper, {"version", programUnderTest().program});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("file " + version + ".0\r\nproduct " + version +
                ".0\r\nProductName=reelout\r\nProductVersion=" + version +
                "\r\nFileVersion=" + version +
                "\r\nFileDescription=Converts a REELDEX movie catalogue to a dBASE III table\r\n"
                "LegalCopyright=" + copyright + "\r\nOriginalFilename=reelout.exe\r\n",
            r.out);
}

// Command lines as a Windows user types them, started exactly as written: the program splits them
// the Windows way, so quotes group and only quotes. The Linux test binary runs it against
// reelout.exe under Wine.
TEST(WindowsCommandLine, QuotesMakeOneArgument) {
  if (!underWindows()) GTEST_SKIP() << "the program under test is not a Windows program";
  ScratchDir dir;
  ASSERT_EQ(0, mkdir((dir / "My Movies").c_str(), 0755));
  std::string exe = "\"";
  exe.append(programPath(programUnderTest().program)).append("\" ");
  const std::string at = programPath(dir.path()) + "\\";
  Bytes catalogue = makeCatalogue({makeMovie("Quoted")});
  Bytes converted = completedConsole({"Quoted"});
  struct Case {
    std::string arguments;
    Bytes console;
    std::string table;  // under the scratch directory; empty: none is written
  };
  // Quotes around a whole path, then quotes around just the space inside a word, both leave two
  // arguments. The third line is one argument; in the last, the empty pair of quotes counts as a
  // third.
  const Case kCases[] = {
      {"\"" + at + "My Movies\\MOVIE.DAT\" \"" + at + "My Movies\\OUT.DBF\"", converted,
       "My Movies/OUT.DBF"},
      {at + "My\" \"Movies\\MOVIE.DAT " + at + "OUT.DBF", converted, "OUT.DBF"},
      {"\"" + at + "old movie.dat\"", kUsage, ""},
      {"\"" + at + "My Movies\\MOVIE.DAT\" \"" + at + "OUT.DBF\" \"\"", kUsage, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    writeFile(dir / "My Movies/MOVIE.DAT", catalogue);
    writeFile(dir / "old", "keep");
    writeFile(dir / "movie.dat", "keep");
    // Passing the line in a file means runProgram is handed only the file's path, never the quotes
    // being tested.
    writeFile(dir / "command", exe + c.arguments);
    RunResult r = runProgram(programUnderTest().windowsHelper, {"run", dir / "command"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.console, r.out);
    EXPECT_EQ("keep", readFile(dir / "old"));
    EXPECT_EQ("keep", readFile(dir / "movie.dat"));
    for (const char* table : {"OUT.DBF", "My Movies/OUT.DBF"}) {
      // An empty c.table equals neither name, so both tables must then be absent.
      EXPECT_EQ(c.table == table, fileExists(dir / table)) << table;
      // Without this, the first case's table would still be there when the second expects only
      // OUT.DBF.
      std::remove((dir / table).c_str());
    }
  }
}
#endif

}  // namespace
