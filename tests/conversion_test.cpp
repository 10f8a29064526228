// Whole conversions by the built program on real files: what the console, the table and the
// catalogue hold afterwards, for completed runs and for every stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/start_up.h"
#include "platform/record_file.h"
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

// Puts the text in description[0], the line that decides whether a movie counts as deleted. The
// title and the other fields stay as makeMovie sets them, so two such movies with the same title
// differ in that one line.
MovieRecord movieWithLine1(const std::string& title, const std::string& line1) {
  MovieRecord m = makeMovie(title);
  setText(m.description[0], line1);
  return m;
}

// The marker is the exact text "deleted" in the first description line. The near-miss case in
// CompletedRuns shows that another letter case, a trailing space or a missing last letter leaves
// the movie an ordinary one.
MovieRecord deletedMovie(const std::string& title) { return movieWithLine1(title, "deleted"); }

// GoogleTest builds a new fixture object for each test, so every test starts in a scratch
// directory of its own with neither file present. The tests write what they need at input and
// output and run the program on those paths.
class ConversionTest : public ::testing::Test {
 protected:
  // Must stay declared before input and output: members are initialised in declaration order, and
  // both paths are built from dir.
  ScratchDir dir;
  std::string input = dir / "MOVIE.DAT";
  std::string output = dir / "MOVIE.DBF";
};

// A completed run exits with 0, lists the exported titles, writes one row per exported movie and
// puts the right record count back into the catalogue. Each case checks all four results.
TEST_F(ConversionTest, CompletedRuns) {
  MovieRecord emptyTitle = makeMovie("");
  MovieRecord longTitle = makeMovie("Long");
  // A length of 60 on 50 bytes of storage takes in ten bytes more: the director's length byte and
  // nine bytes of its text. So longLine is 50 letters, one symbol for the byte 8, and "Director"
  // with the space after it: 50 + 1 + 9 = 60.
  longTitle.sortTitle.length = 60;  // runs on into the director's length byte and text
  std::memset(longTitle.sortTitle.storage, 'L', 50);
  Bytes longLine = Bytes(50, 'L') + "\xE2\x97\x98" + "Director ";  // length 8 shows as U+25D8
  // The movies put in and the movies expected out are listed apart, because a deleted record stays
  // in the catalogue and in its count but gives neither a row nor a console line.
  struct Case {
    const char* name;
    std::vector<MovieRecord> movies;
    std::vector<MovieRecord> exported;
    std::vector<std::string> titles;
    Bytes trailer;
  };
  // Records are numbered from 0 and the movies begin at record 2, so in the second case "Two" is
  // record 2 and the deleted "Three" is record 3.
  const Case kCases[] = {
      {"two records", {}, {}, {}, ""},
      {"record 3 deleted",
       {makeMovie("Two"), deletedMovie("Three"), makeMovie("Four")},
       {makeMovie("Two"), makeMovie("Four")},
       {"Two", "Four"},
       ""},
      {"near misses of the marker",
       {movieWithLine1("A", "Deleted"), movieWithLine1("B", "DELETED"),
        movieWithLine1("C", "deleted "), movieWithLine1("D", "delete")},
       {movieWithLine1("A", "Deleted"), movieWithLine1("B", "DELETED"),
        movieWithLine1("C", "deleted "), movieWithLine1("D", "delete")},
       {"A", "B", "C", "D"},
       ""},
      {"title lengths 0 and 60",
       {emptyTitle, longTitle},
       {emptyTitle, longTitle},
       {"", longLine},
       ""},
      {"a piece past the last record",
       {makeMovie("One")},
       {makeMovie("One")},
       {"One"},
       Bytes(100, 'p')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The stored count 1 is wrong for every case, since the two leading records alone make it 2.
    // That way a run that forgets to write the count back cannot pass.
    Bytes before = withCount(makeCatalogue(c.movies), 1) + c.trailer;
    writeFile(input, before);
    // 5000 bytes is more than the longest table here, 1026 + 4 * 883 = 4558 for four rows. Old
    // bytes left behind the new table would therefore show as a difference.
    writeFile(output, Bytes(5000, 'o'));  // an existing table is cut and written anew
    RunResult r = runReelout({input, output});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(completedConsole(c.titles), r.out);
    EXPECT_TRUE(expectedTable(c.exported) == readFile(output));
    // The count takes in the two leading records and the deleted ones: three movies with one
    // deleted still give 5. A piece shorter than a record is not counted, so one movie plus 100
    // stray bytes gives 3, and the stray bytes stay in the file.
    EXPECT_EQ(withCount(before, static_cast<std::uint16_t>(c.movies.size() + 2)), readFile(input));
  }
}

// The bundled sample against the table and log it gave when its rows were read back by hand and
// by the reader tests: any change to a byte of the output shows here.
TEST_F(ConversionTest, TheSampleCatalogueGivesItsGoldenTable) {
  // The run works on a copy at input, because a conversion opens the catalogue for writing and
  // must not touch the bundled example.
  Bytes sample = readFile(REELOUT_SOURCE_DIR "/examples/MOVIE.DAT");
  ASSERT_EQ(23u * 851, sample.size());
  writeFile(input, sample);
  RunResult r = runReelout({input, output});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(readFile(REELOUT_SOURCE_DIR "/tests/golden/MOVIE.log"), r.out);
  Bytes golden = readFile(REELOUT_SOURCE_DIR "/tests/golden/MOVIE.DBF");
  EXPECT_TRUE(golden == readFile(output));
  EXPECT_EQ(sample, readFile(input));  // its stored count is already right
  // The literal header the other tests expect is the one the readers took.
  EXPECT_TRUE(unfinished(golden).substr(0, 1025) == expectedTable({}).substr(0, 1025));
}

// Debian's interpreter, with nothing but its standard library.
constexpr const char* kPython = "/usr/bin/python3";

// Runs a script of tools/ on these paths; its exit status, or -1 if it did not end in 2 minutes.
int runTool(const std::string& script, const std::vector<std::string>& args) {
  // The command goes through the shell with each path in single quotes, so a path may hold spaces
  // but not a single quote. After 120 seconds timeout ends the script, and 5 seconds later it
  // kills one that is still running.
  std::string command =
      std::string("timeout -k 5 120 ") + kPython + " '" REELOUT_SOURCE_DIR "/tools/" + script + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  int status = std::system(command.c_str());
  // 124 is the status timeout itself gives when the time ran out, so it is turned into -1 and not
  // taken for the script's own. WIFEXITED is tested first because WEXITSTATUS means something only
  // after a normal exit.
  return WIFEXITED(status) && WEXITSTATUS(status) != 124 ? WEXITSTATUS(status) : -1;
}

// The program against tools/dbf_model.py, a model of the conversion written apart from it, on
// tools/make_catalogue.py's random catalogues: every code value, any bytes in the texts and past
// them, more rows than one gathered write holds, and titles whose length byte runs on into the
// fields after them (every byte value shown on the console).
TEST_F(ConversionTest, RandomCataloguesAgainstAnIndependentModel) {
  if (access(kPython, X_OK) != 0) {
    GTEST_SKIP() << kPython << " is missing (tools/install-deps check installs it)";
  }
  // The model is trusted as far as it gives the sample's golden table and log.
  ASSERT_EQ(0, runTool("dbf_model.py", {REELOUT_SOURCE_DIR "/examples/MOVIE.DAT", dir / "model.DBF",
                                        dir / "model.log"}));
  ASSERT_TRUE(readFile(REELOUT_SOURCE_DIR "/tests/golden/MOVIE.DBF") == readFile(dir / "model.DBF"))
      << "the model does not give the golden table";
  ASSERT_EQ(readFile(REELOUT_SOURCE_DIR "/tests/golden/MOVIE.log"), readFile(dir / "model.log"));
  // records is the size of the whole file in records, the two leading ones included. That is why
  // the count expected after the run is records itself, without the 2 added elsewhere.
  struct Case {
    int records;
    int seed;
  };
  for (const Case& c : {Case{1000, 1}, Case{1200, 2}}) {
    SCOPED_TRACE("random " + std::to_string(c.records) + " seed " + std::to_string(c.seed));
    ASSERT_EQ(0, runTool("make_catalogue.py", {"random", std::to_string(c.records),
                                               std::to_string(c.seed), dir / "random.DAT"}));
    Bytes catalogue = readFile(dir / "random.DAT");
    ASSERT_EQ(static_cast<std::size_t>(c.records) * 851, catalogue.size());
    // Gives records 5, 10, 15 and so on a first byte of 255, a title length far beyond the title's
    // own storage. With 1000 records the last one changed is 995, which makes 199 of them. Records
    // 0 and 1 are left as they are, so the catalogue is still accepted.
    for (int n = 5; n < c.records; n += 5) catalogue[static_cast<std::size_t>(n) * 851] = '\xFF';
    catalogue = withCount(catalogue, 7);  // a stale count, so the write-back shows
    writeFile(dir / "random.DAT", catalogue);
    // The model reads random.DAT while the program gets its own copy at input. The program's
    // write-back of the count therefore cannot change what the model sees.
    ASSERT_EQ(0,
              runTool("dbf_model.py", {dir / "random.DAT", dir / "model.DBF", dir / "model.log"}));
    writeFile(input, catalogue);
    RunResult r = runReelout({input, output});
    EXPECT_EQ(0, r.status);
    // Compared inside EXPECT_TRUE so that a mismatch prints one short message. EXPECT_EQ would
    // print both texts, here more than a thousand lines each.
    EXPECT_TRUE(readFile(dir / "model.log") == r.out) << "the console differs from the model's";
    EXPECT_TRUE(readFile(dir / "model.DBF") == readFile(output))
        << "the table differs from the model's";
    EXPECT_TRUE(withCount(catalogue, static_cast<std::uint16_t>(c.records)) == readFile(input));
  }
}

TEST_F(ConversionTest, OnATerminalTheRunIsYellowOnBlackAndResetAtTheEnd) {
  if (underWindows())
    GTEST_SKIP() << "a pty is a Unix terminal; a Windows console takes attributes, not sequences";
  writeFile(input, makeCatalogue({makeMovie("Tty")}));
  // The sequences are bright yellow text (93), black background (40) and the final reset (0).
  // Everything between them must be the same bytes that a redirected run writes.
  EXPECT_EQ("\x1b[93m\x1b[40m" + completedConsole({"Tty"}) + "\x1b[0m",
            onTerminal("'" + input + "' '" + output + "'", dir.path()));
  EXPECT_TRUE(expectedTable({makeMovie("Tty")}) == readFile(output));
}

// The space in one folder name and the long names in the other path would show a path that was
// split or cut on its way to the open call. The two size checks make sure the paths really are
// longer than 20 and 79 characters, wherever the scratch directory lies.
TEST_F(ConversionTest, PathsAreUsedWhole) {
  std::string spaced = dir / "My Movies";
  std::string deep = dir / (std::string(70, 'd'));
  ASSERT_EQ(0, mkdir(spaced.c_str(), 0755));
  ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
  std::string in = spaced + "/MOVIE.DAT";
  std::string out = deep + "/" + std::string(60, 't') + ".DBF";
  ASSERT_GT(in.size(), 20u);
  ASSERT_GT(out.size(), 79u);
  writeFile(in, makeCatalogue({makeMovie("Spaced")}));
  RunResult r = runReelout({in, out});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(completedConsole({"Spaced"}), r.out);
  EXPECT_TRUE(expectedTable({makeMovie("Spaced")}) == readFile(out));
}

// Every case must exit with 1, print exactly the expected text, leave no table at output and leave
// a catalogue written at input byte for byte as it was.
TEST_F(ConversionTest, EarlyStops) {
  std::string missingDir = dir / "none/MOVIE.DAT";
  // The stored count 9 is wrong on purpose: the catalogue in "two" has three records. A stop that
  // still wrote the count back would change the file and fail the comparison at the end of the
  // loop.
  Bytes one = withCount(makeCatalogue({}), 9).substr(0, 851);
  Bytes two = withCount(makeCatalogue({makeMovie("A")}), 9);
  struct Case {
    const char* name;
    Bytes catalogue;  // written at input unless inputPath is set
    std::string inputPath;
    std::string outputPath;
    std::string console;
    long tableSize;  // -1: no table
    bool unixOnly = false;
  };
  std::string start = kStartLines;
  std::string notVersion2 = start + "\r\nInput file is not a version 2.0 file!\r\n\r\n";
  // The start lines show how far a run got. A catalogue shorter than one record of 851 bytes stops
  // without them, and 850 bytes is the longest such file. With record 0 whole but record 1 missing
  // they come before the read error. An output that cannot be opened stops the run without them,
  // while /dev/full opens and fails only when written, after them.
  std::vector<Case> cases = {
      {"missing file", "", dir / "none.dat", output, inputError("File not found   Error 2"), -1},
      {"missing directory", "", missingDir, output, inputError("Path not found   Error 3"), -1},
      {"input a directory", "", dir.path(), output, inputError("File access denied   Error 5"), -1},
      {"empty file", "", "", output, inputError("Disk read error   Error 100"), -1},
      {"850 bytes", Bytes(850, 'x'), "", output, inputError("Disk read error   Error 100"), -1},
      {"one record", one, "", output, start + inputError("Disk read error   Error 100"), -1},
      {"output directory missing", two, "", dir / "none/OUT.DBF",
       outputError("Path not found   Error 3"), -1},
      {"output a directory", two, "", dir.path(), outputError("File access denied   Error 5"), -1},
      {"output on /dev/full", two, "", "/dev/full",
       start + outputError("Disk write error   Error 101"), -1, true},
  };
  // The tag must match exactly: these differ in letter case, in the last digit, by a character too
  // few or too many, by a space inside, or are empty, and each one gives the version message.
  for (const char* tag : {"rx200", "RX201", "RX20", "RX2000", "", "RX 20"}) {
    // A wrong stored count, so an unwanted write-back of record 0 would show.
    Bytes wrong = withCount(makeCatalogue({makeMovie("A")}, makeHeader(tag)), 9);
    cases.push_back({"wrong tag", wrong, "", output, notVersion2, -1});
  }
  for (const Case& c : cases) {
    if (c.unixOnly && underWindows()) continue;  // a Unix device
    SCOPED_TRACE(std::string(c.name) + " " + c.console.substr(0, 40));
    std::string in = c.inputPath.empty() ? input : c.inputPath;
    if (c.inputPath.empty()) writeFile(input, c.catalogue);
    // Removes a table left from before, so that its absence after the run can be put down to this
    // case.
    unlink(output.c_str());
    RunResult r = runReelout({in, c.outputPath});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.console, r.out);
    if (c.tableSize < 0) {
      // Looks at the usual output path even when the case names another one, so a run told to
      // write elsewhere must not have made a table here either.
      EXPECT_FALSE(fileExists(output));
    } else {
      Bytes table = readFile(output);
      EXPECT_EQ(static_cast<std::size_t>(c.tableSize), table.size());
      EXPECT_TRUE(expectedTable({}).substr(0, 1025) == table);
    }
    if (c.inputPath.empty()) {
      EXPECT_EQ(c.catalogue, readFile(input));
    }
  }
}

// The catalogue is judged before the output is created: with the arguments the wrong way round
// the output path is the user's catalogue, and a stop on the "catalogue" must leave it whole.
TEST_F(ConversionTest, AStopOnTheCatalogueLeavesTheOutputPathAlone) {
  const Bytes catalogue = makeCatalogue({makeMovie("Kept")});
  const Bytes notVersion2 = makeCatalogue({makeMovie("Kept")}, makeHeader("RX100"));
  const Bytes oneRecord = catalogue.substr(0, 851);
  const std::string versionStop =
      std::string(kStartLines) + "\r\nInput file is not a version 2.0 file!\r\n\r\n";
  const std::string missingDir = dir / "none/OUT.DBF";
  struct Case {
    const char* name;
    Bytes catalogue;
    const char* existing;  // at the output path before the run; nullptr: nothing there
    std::string outputPath;
    std::string console;
    bool readFault = false;  // record 1's own read fails in the file layer
  };
  // The two cases with a missing output folder fix the order of the checks. With a wrong version
  // the version message comes out, and with a good catalogue the path error does, so the catalogue
  // is judged before the output path is tried.
  const Case kCases[] = {
      {"not version 2.0", notVersion2, "precious", output, versionStop},
      {"one record", oneRecord, "precious", output,
       std::string(kStartLines) + inputError("Disk read error   Error 100")},
      {"not version 2.0, output folder missing", notVersion2, nullptr, missingDir, versionStop},
      {"version 2.0, output folder missing", catalogue, nullptr, missingDir,
       outputError("Path not found   Error 3")},
      {"record 1 unreadable", catalogue, "precious", output,
       std::string(kStartLines) + inputError("Disk hardware failure.   Error 162"), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.readFault && underWindows()) continue;  // the fault layer is this host's
    // Input is written anew for each case. At the output path a file is made only if the case
    // names its contents, since nothing can be created inside the missing folder.
    writeFile(input, c.catalogue);
    unlink(output.c_str());
    if (c.existing != nullptr) writeFile(c.outputPath, c.existing);
    RunResult r;
    if (c.readFault) {
      // The second pread is the one that fails. With the read-ahead cut to one record, the first
      // call brings record 0 and the second record 1, so the start lines are already due when EIO
      // arrives and is shown as error 162.
      ScopedFault fault(SysCall::pread, 2, EIO, true);
      // The fault is set in the test's own process, so this case calls startProgram in a child of
      // it and does not start the built program, which would know nothing of the fault.
      r = runInChild([&] {
        setReadAheadSize(kRecordSize);  // record 1 gets a read of its own
        char* argv[] = {const_cast<char*>("reelout"), input.data(),
                        const_cast<char*>(c.outputPath.c_str()), nullptr};
        startProgram(3, argv);
      });
      // Without this check the case could pass for another reason, for example if the reads were
      // grouped differently and the chosen call never came.
      EXPECT_TRUE(fault.fired());
    } else {
      r = runReelout({input, c.outputPath});
    }
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.console, r.out);
    if (c.existing != nullptr) {
      EXPECT_EQ(c.existing, readFile(c.outputPath));
    } else {
      EXPECT_FALSE(fileExists(c.outputPath));
    }
    EXPECT_EQ(c.catalogue, readFile(input));
  }
}

// The table of two rows is 1026 + 2 * 883 = 2792 bytes, more than two records of 851, so it is
// long enough to be read as a catalogue. What stops the second run is its version tag, and the
// real catalogue, now in the output's place, keeps its contents.
TEST_F(ConversionTest, ArgumentsTheWrongWayRoundAfterAFirstRun) {
  writeFile(input, makeCatalogue({makeMovie("First"), makeMovie("Second")}));
  ASSERT_EQ(0, runReelout({input, output}).status);
  const Bytes catalogue = readFile(input);
  const Bytes table = readFile(output);
  RunResult r = runReelout({output, input});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string(kStartLines) + "\r\nInput file is not a version 2.0 file!\r\n\r\n", r.out);
  EXPECT_EQ(catalogue, readFile(input));
  EXPECT_TRUE(table == readFile(output));
}

// `reelout *.DAT` in a folder of two catalogues names the second as the output. A catalogue there
// is never replaced; a table of an earlier run, or a file with another version tag, is.
TEST_F(ConversionTest, AnOutputThatIsACatalogueIsNeverReplaced) {
  const Bytes first = makeCatalogue({makeMovie("First"), makeMovie("Second")});
  const Bytes second = makeCatalogue({makeMovie("Other")});
  const Bytes notVersion2 = makeCatalogue({makeMovie("Old")}, makeHeader("RX100"));
  const std::string refused = "\r\nOutput file is a catalogue - not replaced!\r\n\r\n";
  const std::string versionStop =
      std::string(kStartLines) + "\r\nInput file is not a version 2.0 file!\r\n\r\n";
  // The link's name ends in .DBF and its target's in .DAT. The refusal must come from what the
  // opened file holds, since the name given as the output says nothing of a catalogue.
  const std::string link = dir / "LINK.DBF";
  const std::string other = dir / "B.DAT";
  const Bytes earlierTable = expectedTable({makeMovie("First"), makeMovie("Second")});
  struct Case {
    const char* name;
    Bytes catalogue;
    Bytes atOutput;
    bool throughLink;  // the output path is a symbolic link to B.DAT, which holds atOutput
    int status;
    std::string console;
  };
  // The last case is 2 * 851 - 1 = 1701 bytes, one short of records 0 and 1 whole. Such a piece is
  // not taken for a catalogue even though its tag is right, and it is replaced like any other
  // file.
  const Case kCases[] = {
      {"a second catalogue", first, second, false, 1, refused},
      {"a link to a second catalogue", first, second, true, 1, refused},
      {"not version 2.0, with a catalogue as its output: the first stop wins", notVersion2, second,
       false, 1, versionStop},
      {"a table of an earlier run", first, unfinished(earlierTable), false, 0,
       completedConsole({"First", "Second"})},
      {"a file with another version tag", first, notVersion2, false, 0,
       completedConsole({"First", "Second"})},
      {"a file as short as record 1", first, second.substr(0, 2 * kRecordSize - 1), false, 0,
       completedConsole({"First", "Second"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(input, c.catalogue);
    unlink(output.c_str());
    // Removes the link itself and not B.DAT behind it. symlink fails if the name already exists,
    // so this must come before it.
    unlink(link.c_str());
    std::string outputPath = output;
    if (c.throughLink) {
      writeFile(other, c.atOutput);
      ASSERT_EQ(0, symlink(other.c_str(), link.c_str()));
      outputPath = link;
    } else {
      writeFile(output, c.atOutput);
    }
    RunResult r = runReelout({input, outputPath});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.console, r.out);
    ASSERT_TRUE(fileExists(outputPath));
    if (c.status == 0) {
      EXPECT_TRUE(earlierTable == readFile(outputPath));
      // Two movies and the two leading records make 4. The refused runs below must leave the input
      // without any change, count included.
      EXPECT_EQ(withCount(c.catalogue, 4), readFile(input));
    } else {
      EXPECT_TRUE(c.atOutput == readFile(outputPath));
      EXPECT_EQ(c.catalogue, readFile(input));
    }
  }
  unlink(link.c_str());
}

// The shell hands `reelout *.DAT` two catalogues; the second is refused, and both are kept.
TEST_F(ConversionTest, TwoCataloguesThroughAShellPattern) {
  if (underWindows()) GTEST_SKIP() << "no Windows shell expands a pattern for its program";
  const Bytes a = makeCatalogue({makeMovie("From A")});
  const Bytes b = makeCatalogue({makeMovie("From B"), makeMovie("And more")});
  writeFile(dir / "A.DAT", a);
  writeFile(dir / "B.DAT", b);
  // The pattern expands in sorted order, so A.DAT becomes the input and B.DAT the output. With
  // exec the program takes the shell's place, and the status read here is the program's own.
  RunResult r = runProgram(
      "/bin/sh", {"-c", "cd '" + dir.path() + "' && exec " + programCommand() + " *.DAT"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\r\nOutput file is a catalogue - not replaced!\r\n\r\n", r.out);
  EXPECT_EQ(a, readFile(dir / "A.DAT"));
  EXPECT_EQ(b, readFile(dir / "B.DAT"));
}

// The catalogue is opened before the output is touched, so a mistyped input name costs the user
// nothing at the output path.
TEST_F(ConversionTest, AnExistingTableIsLeftAloneWhenTheCatalogueCannotBeOpened) {
  writeFile(output, "precious");
  RunResult r = runReelout({dir / "none.dat", output});
  EXPECT_EQ(inputError("File not found   Error 2"), r.out);
  EXPECT_EQ("precious", readFile(output));
}

TEST_F(ConversionTest, ACatalogueAnOrdinaryUserMayNotWrite) {
  if (underWindows()) {
    GTEST_SKIP() << "Wine runs only as its prefix's owner; WindowsConversion.AReadOnlyCatalogue is "
                    "the Windows case";
  }
  // Root may write a file whatever its mode, so the refusal can be seen only by a run under
  // another user. Making that switch takes root in turn.
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the run is made as another user (nobody)";
  std::string why = whyNobodyCannotReach(dir.path());
  if (!why.empty()) {
    GTEST_SKIP() << "nobody cannot reach the scratch directory " << dir.path() << " (" << why
                 << "): TMPDIR lies under a directory closed to others";
  }
  Bytes before = makeCatalogue({makeMovie("A")});
  writeFile(input, before);
  chmod(dir.path().c_str(), 0777);  // the table may be created, the catalogue (root's) not written
  RunResult r = runReelout({input, output}, {.unprivileged = true});
  EXPECT_EQ(1, r.status);
  // The refusal comes at the start and not when the count is written back at the end: the message
  // is the only output and no table has been created.
  EXPECT_EQ(inputError("File access denied   Error 5"), r.out);
  EXPECT_EQ(before, readFile(input));
  EXPECT_FALSE(fileExists(output));
}

// A new table gets 0666 less the umask, as any file a program makes; an existing one keeps its
// mode. Root ignores modes, so they are read, not tried.
TEST_F(ConversionTest, TheTablesMode) {
  if (underWindows()) GTEST_SKIP() << "Unix permission bits";
  std::string probe = dir / "probe";
  writeFile(probe, "");
  struct stat info;
  // Tries whether a mode such as 0604 can be set and read back. Some file systems accept chmod
  // without keeping the bits, and the modes checked below would then say nothing about the
  // program.
  if (chmod(probe.c_str(), 0604) != 0 || stat(probe.c_str(), &info) != 0 ||
      (info.st_mode & 07777) != 0604) {
    GTEST_SKIP() << "the file system of " << dir.path() << " does not keep Unix modes";
  }
  unlink(probe.c_str());
  // Called with no buffer and size 0, getxattr only reports whether the attribute is there: a
  // result of 0 or more means that it is.
  if (getxattr(dir.path().c_str(), "system.posix_acl_default", nullptr, 0) >= 0) {
    GTEST_SKIP() << dir.path()
                 << " has a default ACL, which decides new modes instead of the umask";
  }
  struct Case {
    const char* name;
    int existingMode;  // -1: no table before the run
    int mask;
    mode_t mode;
  };
  // A new file's mode is 0666 with the umask's bits taken away: 0666 & ~022 = 0644, and 0666 &
  // ~0222 = 0444. In the 0444 case the run still completes, because the mode is checked when a
  // file is opened and not on writes through the descriptor that created it.
  const Case kCases[] = {
      {"new, umask 022", -1, 022, 0644},
      {"new, umask 077", -1, 077, 0600},
      {"new, umask 0", -1, 0, 0666},
      {"new, umask 0222: read-only, and still written", -1, 0222, 0444},
      {"existing 0640, umask 0", 0640, 0, 0640},
      {"existing 0604, umask 077", 0604, 077, 0604},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(input, makeCatalogue({makeMovie("Mode")}));
    unlink(output.c_str());
    if (c.existingMode >= 0) {
      writeFile(output, "an older table");
      ASSERT_EQ(0, chmod(output.c_str(), static_cast<mode_t>(c.existingMode)));
    }
    RunResult r = runReelout({input, output}, {.creationMask = c.mask});
    EXPECT_EQ(0, r.status);
    ASSERT_EQ(0, stat(output.c_str(), &info));
    EXPECT_EQ(c.mode, info.st_mode & 07777) << std::oct << (info.st_mode & 07777);
    EXPECT_TRUE(expectedTable({makeMovie("Mode")}) == readFile(output));
  }
}

TEST_F(ConversionTest, TheOutputMayNotBeTheCatalogue) {
  Bytes before = makeCatalogue({makeMovie("A")});
  writeFile(input, before);
  ASSERT_EQ(0, symlink(input.c_str(), (dir / "link.dbf").c_str()));
  ASSERT_EQ(0, link(input.c_str(), (dir / "hard.dbf").c_str()));
  // The same file under four names: its own path, a symbolic link, a hard link and a path with
  // "/./" in it. Only the first is equal as text, so comparing the two arguments as strings would
  // let the other three through and the catalogue would be overwritten.
  const std::vector<std::string> kOutputs = {input, dir / "link.dbf", dir / "hard.dbf",
                                             dir.path() + "/./MOVIE.DAT"};
  for (const std::string& out : kOutputs) {
    SCOPED_TRACE(out);
    RunResult r = runReelout({input, out});
    EXPECT_EQ(1, r.status);
    // The same file is reported as an access error and not with the "not replaced" message that a
    // different catalogue at the output path gets.
    EXPECT_EQ(outputError("File access denied   Error 5"), r.out);
    EXPECT_EQ(before, readFile(input));
  }
}

// The table's header is rewritten once the rows are out, which needs a seek back to the start. A
// FIFO takes the rows but cannot seek, so the run ends with error 156 and leaves the catalogue's
// count alone.
TEST_F(ConversionTest, AnOutputThatCannotBeRewrittenInPlace) {
  if (underWindows()) GTEST_SKIP() << "a FIFO is a Unix file";
  std::vector<MovieRecord> movies = {makeMovie("One"), makeMovie("Two")};
  Bytes before = makeCatalogue(movies);
  writeFile(input, before);
  std::string fifo = dir / "pipe";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  // Opened before the run and never waited on: the table (under 3 KiB) fits in the pipe, and a
  // program that never opens the FIFO leaves nothing to block on.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RunResult r = finish(startReelout({input, fifo}), std::chrono::seconds(10));
  Bytes received;
  char chunk[4096];
  // The program has ended and closed its side by now, so read gives the bytes held in the pipe and
  // then 0, in spite of O_NONBLOCK.
  for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
    received.append(chunk, static_cast<std::size_t>(n));
  close(reader);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      std::string(kStartLines) + "One\r\nTwo\r\n" + outputError("Disk seek error.   Error 156"),
      r.out);
  // 1025 + 2 * 883 = 2791 bytes arrive: the header as first written and both rows. The end byte is
  // missing because the seek for the header comes before it.
  EXPECT_TRUE(unfinished(expectedTable(movies)).substr(0, 1025 + 2 * 883) == received)
      << received.size();
  EXPECT_EQ(before, readFile(input));
}

// A write beyond RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. The status 1
// and the disk write message expected here mean that the program has to get an ordinary write
// error instead.
TEST_F(ConversionTest, FileSizeLimits) {
  if (underWindows()) {
    GTEST_SKIP() << "RLIMIT_FSIZE (ulimit -f) ends Wine itself; WindowsConversion.AFullDisk is the "
                    "Windows case";
  }
  std::vector<MovieRecord> movies = {makeMovie("One"), makeMovie("Two"), makeMovie("Three")};
  Bytes before = makeCatalogue(movies);
  const Bytes complete = expectedTable(movies);
  const Bytes incomplete = unfinished(complete);
  struct Case {
    const char* where;
    long limit;
    std::vector<std::string> titles;
    // Refers to complete or incomplete above, which must outlive the cases.
    const Bytes& table;
  };
  // The header is 1025 bytes with its terminator as the last, and each row is 883. At 1025 + 3 *
  // 883 = 3674 bytes only the end byte fails, and by then the header has already been rewritten,
  // so the expected bytes come from the complete table. At every smaller limit the header is still
  // the unfinished one.
  const Case kCases[] = {
      {"inside the header", 500, {}, incomplete},
      {"the terminator", 1024, {}, incomplete},
      {"inside the first row", 1025 + 400, {"One"}, incomplete},
      {"inside a later row", 1025 + 883 + 500, {"One", "Two"}, incomplete},
      {"inside the last row", 1025 + 2 * 883 + 10, {"One", "Two", "Three"}, incomplete},
      {"the end byte", 1025 + 3 * 883, {"One", "Two", "Three"}, complete},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.where);
    writeFile(input, before);
    RunResult r = runReelout({input, output}, {.fileSizeLimit = c.limit});
    EXPECT_EQ(1, r.status);
    std::string console = kStartLines;
    // The title of the row that was cut short is shown too: at 1025 + 400 bytes the first row is
    // incomplete and "One" still appears. A keyboard break differs, as it shows only the titles of
    // stored rows.
    for (const std::string& t : c.titles) console += t + "\r\n";
    EXPECT_EQ(console + outputError("Disk write error   Error 101"), r.out);
    EXPECT_TRUE(c.table.substr(0, static_cast<std::size_t>(c.limit)) == readFile(output));
    EXPECT_EQ(before, readFile(input));
  }
}

TEST_F(ConversionTest, LargeCatalogues) {
  Bytes head = makeCatalogue({});
  writeFile(input, head);
  // truncate lengthens the file with zero bytes, so 32769 records take no effort to build: the two
  // leading ones and 32767 movies, each with a title length of 0.
  ASSERT_EQ(0, truncate(input.c_str(), 32769L * 851));  // movies of zero bytes: empty titles
  RunResult r = runReelout({input, output}, {.stdoutPath = dir / "console"});
  EXPECT_EQ(0, r.status);
  struct stat info;
  ASSERT_EQ(0, stat(output.c_str(), &info));
  EXPECT_EQ(1026 + 883L * 32767, info.st_size);
  Bytes table = readFile(output);
  // The row count lies at bytes 4 to 7 of the header, lowest byte first: FF 7F 00 00 is 0x7FFF, or
  // 32767.
  EXPECT_EQ(Bytes("\xFF\x7F\0\0", 4), table.substr(4, 4));
  EXPECT_EQ(withCount(head, 32769), readFile(input).substr(0, head.size()));
  Bytes console = readFile(dir / "console");
  // An empty title still takes its CR and LF, hence two bytes for each of the 32767 movies.
  EXPECT_EQ(std::string(kStartLines).size() + 2 * 32767 + 31, console.size());

  unlink(output.c_str());
  writeFile(input, head);
  // One record more than a 16-bit count can hold: 65536 would wrap to 0. The run has to refuse
  // before it creates a table or changes the catalogue, and the checks after it look at both.
  ASSERT_EQ(0, truncate(input.c_str(), 65536L * 851));
  r = runReelout({input, output});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\r\nInput file has too many records!\r\n\r\n", r.out);
  EXPECT_FALSE(fileExists(output));
  ASSERT_EQ(0, stat(input.c_str(), &info));
  EXPECT_EQ(65536L * 851, info.st_size);
  EXPECT_EQ(head, readFile(input).substr(0, head.size()));
}

TEST_F(ConversionTest, AConsoleThatCannotBeWrittenDoesNotStopTheRun) {
  std::vector<MovieRecord> movies = {makeMovie("One"), makeMovie("Two")};
  struct Case {
    const char* name;
    RunOptions options;
  };
  // The first case runs with standard output closed. In the second each write to /dev/full fails
  // for lack of space. Lost console text must not cost the user the table or the updated count, so
  // both runs still exit with 0.
  const Case kCases[] = {{"closed", {.closeStdout = true}}, {"full", {.stdoutPath = "/dev/full"}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(input, makeCatalogue(movies));
    RunResult r = runReelout({input, output}, c.options);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(expectedTable(movies) == readFile(output));
    EXPECT_EQ(withCount(makeCatalogue(movies), 4), readFile(input));
  }
}

TEST_F(ConversionTest, AKeyboardBreakWhileTheConsoleIsBlocked) {
  if (underWindows()) GTEST_SKIP() << "SIGINT sent with kill is a Unix keyboard break";
  std::vector<MovieRecord> movies;
  // Each title is 48 letters plus CR LF, so 3000 of them make 150000 bytes, well over the 65536 a
  // Linux pipe holds by default. The letter changes from movie to movie, which makes a lost or
  // repeated title visible.
  for (int i = 0; i < 3000; ++i) movies.push_back(makeMovie(std::string(48, 'a' + i % 26)));
  Bytes before = makeCatalogue(movies);
  writeFile(input, before);
  Started run = startReelout({input, output});
  // Nobody reads yet: the program fills the pipe and blocks in a console write.
  ::testing::AssertionResult blocked = blockedIn(run.pid, Blocking::write, run.out);
  // ASSERT_TRUE leaves the test at once, so a run that never blocked has to be killed first or it
  // would outlive the test.
  if (!blocked) kill(run.pid, SIGKILL);
  ASSERT_TRUE(blocked);
  kill(run.pid, SIGINT);
  RunResult r = finish(run, std::chrono::seconds(10), "the break to end a blocked console write");
  const Bytes& out = r.out;
  EXPECT_TRUE(endedByBreak(r));
  Bytes table = readFile(output);
  ASSERT_GT(table.size(), 1025u);
  // Works the number of rows back from the size, since the moment of the break is not fixed: 3674
  // bytes would be (3674 - 1025) / 883 = 3 rows. A remainder of 0 means that no row was cut and no
  // end byte was written.
  std::size_t rows = (table.size() - 1025) / 883;
  EXPECT_EQ(0u, (table.size() - 1025) % 883);
  EXPECT_LT(rows, movies.size());
  std::vector<MovieRecord> written(movies.begin(), movies.begin() + static_cast<long>(rows));
  // The header must still be the unfinished one, because the break comes before the rewrite that
  // follows the last row.
  EXPECT_TRUE(unfinished(expectedTable(written)).substr(0, table.size()) == table);
  // The titles of the rows stored and not one more, even one already converted.
  std::string shown = kStartLines;
  for (std::size_t i = 0; i < rows; ++i) shown += std::string(48, 'a' + i % 26) + "\r\n";
  EXPECT_EQ(shown + "^C\r\n", out);
  EXPECT_EQ(before, readFile(input));
}

TEST_F(ConversionTest, AKeyboardBreakWhileBlockedOnAPipeNobodyReads) {
  if (underWindows()) GTEST_SKIP() << "a FIFO and SIGINT sent with kill are Unix";
  Bytes before = makeCatalogue({makeMovie("One")});
  writeFile(input, before);
  std::string fifo = dir / "pipe";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  // Opening a FIFO for writing waits until somebody opens it for reading, and nobody does here.
  // The program hangs inside open, before any table byte or console line.
  Started run = startReelout({input, fifo});
  ::testing::AssertionResult blocked = blockedIn(run.pid, Blocking::open);  // opening the pipe
  if (!blocked) kill(run.pid, SIGKILL);
  ASSERT_TRUE(blocked);
  kill(run.pid, SIGINT);
  RunResult r = finish(run, std::chrono::seconds(10), "Ctrl-C to end a run blocked on a pipe");
  EXPECT_TRUE(endedByBreak(r));
  // Only the break mark is shown. The start lines come after the output is opened, and this run
  // never got that far.
  EXPECT_EQ("^C\r\n", r.out);
  EXPECT_EQ(before, readFile(input));
}

// What only a Windows host does to the program: run against reelout.exe under Wine.
class WindowsConversion : public ConversionTest {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests below need no check of their
  // own.
  void SetUp() override {
    if (!underWindows()) GTEST_SKIP() << "the program under test is not a Windows program";
  }
};

// The helper's first line, once it is ready.
void awaitLine(const Started& helper, const std::string& line) {
  // Reads as many bytes as the line has and no more, going on after a short read and stopping at
  // end of input. What the helper prints later stays in the pipe for finish. ASSERT_EQ leaves only
  // this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  std::string got(line.size(), '\0');
  std::size_t have = 0;
  for (ssize_t n = 1; n > 0 && have < got.size(); have += static_cast<std::size_t>(n))
    n = read(helper.out, got.data() + have, got.size() - have);
  ASSERT_EQ(line, got.substr(0, have));
}

TEST_F(WindowsConversion, AFileAnotherProgramHoldsWithoutSharing) {
  Bytes before = makeCatalogue({makeMovie("A")});
  struct Case {
    const char* name;
    std::string held;
    std::string console;
  };
  const Case kCases[] = {
      {"the table", output, outputError("File access denied   Error 5")},
      {"the catalogue", input, inputError("File access denied   Error 5")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(input, before);
    writeFile(output, "an old table");
    Started holder =
        startProgram(programUnderTest().windowsHelper, {"hold", c.held}, {.stdinPipe = true});
    // The run may start only once the helper reports that it holds the file. Otherwise the program
    // could open it first and the case would prove nothing.
    ASSERT_NO_FATAL_FAILURE(awaitLine(holder, "held\r\n"));
    RunResult r = runReelout({input, output});
    // The helper is finished after the run, so the file is held for the whole conversion. The
    // contents are read back only when the hold is over.
    RunResult h = finish(holder);
    EXPECT_EQ(0, h.status) << h.out;
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.console, r.out);
    EXPECT_EQ(before, readFile(input));
    EXPECT_EQ("an old table", readFile(output));
  }
}

// Wine keeps the read-only attribute as the Unix mode, which root does not obey: as root the runs
// go as nobody, in a prefix of nobody's own, on a copy of the program in this test's directory
// (the build may lie where nobody can reach it).
TEST_F(WindowsConversion, AReadOnlyCatalogue) {
  RunOptions as;
  // Its destructor ends nobody's Wine session however the test is left, a failed ASSERT or a skip
  // included, and before the fixture's scratch directory goes. With an empty command, as in a run
  // without root, it does nothing.
  struct EndSession {
    std::string command;
    ~EndSession() {
      if (!command.empty() && std::system(command.c_str()) != 0) std::abort();
    }
  } endSession;
  std::string program = dir / "reelout.exe";
  std::filesystem::copy_file(programUnderTest().program, program);
  ASSERT_EQ(0, chmod(program.c_str(), 0755));
  if (geteuid() == 0) {
    std::string why = whyNobodyCannotReach(dir.path());
    if (!why.empty()) {
      GTEST_SKIP() << "nobody cannot reach the scratch directory " << dir.path() << " (" << why
                   << "): TMPDIR lies under a directory closed to others";
    }
    // Wine's server keeps its socket under TMPDIR: nobody's own, inside this test's directory.
    ASSERT_EQ(0, mkdir((dir / "tmp").c_str(), 0700));
    ASSERT_EQ(0, chown((dir / "tmp").c_str(), 65534, 65534));
    ASSERT_EQ(0, chown(dir.path().c_str(), 65534, 65534));
    as = {.unprivileged = true,
          .environment = {"HOME=" + dir.path(), "WINEPREFIX=" + (dir / "prefix"),
                          "TMPDIR=" + (dir / "tmp")}};
    // The shell commands get the same user, home, prefix and temporary directory as the options in
    // "as". If the two drifted apart, the program would run in another prefix than the one the
    // session prepared.
    std::string asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME='" +
                         dir.path() + "' WINEPREFIX='" + (dir / "prefix") + "' TMPDIR='" +
                         (dir / "tmp") + "' ";
    // The session's own script makes nobody's prefix, where there is room for it.
    std::string session = dir / "wine_session.sh";
    std::filesystem::copy_file(REELOUT_SOURCE_DIR "/tests/wine_session.sh", session);
    ASSERT_EQ(0, chmod(session.c_str(), 0755));
    // Set before the session is started, so that a start that fails halfway is ended too. Because
    // of "|| true" an unsuccessful end does not reach the abort in the destructor.
    endSession.command = asUser + "'" + session + "' end </dev/null >/dev/null 2>&1 || true";
    // A hang still ends here, with its own message.
    std::string start = asUser + "timeout -k 5 240 '" + session + "' start </dev/null >'" +
                        (dir / "session.log") + "' 2>&1";
    ASSERT_EQ(0, std::system(start.c_str()))
        << "Wine did not make nobody's prefix (or took over 240 s):\n"
        << readFile(dir / "session.log");
  }

  Bytes before = makeCatalogue({makeMovie("A")});
  writeFile(input, before);
  if (geteuid() == 0) {
    // Root wrote the file, but only its owner or root may change a file's mode, so nobody has to
    // own it before attrib can set the attribute.
    ASSERT_EQ(0, chown(input.c_str(), 65534, 65534));
  }
  RunResult attrib = runProgram("cmd", {"/c", "attrib", "+r", input}, as);
  ASSERT_EQ(0, attrib.status) << attrib.out;
  struct stat info;
  ASSERT_EQ(0, stat(input.c_str(), &info));
  // Makes sure that all three write bits are gone. Otherwise a file that was still writable would
  // look like a fault of the program under test.
  ASSERT_EQ(0u, info.st_mode & 0222) << "attrib +r did not reach the file: " << attrib.out;
  RunResult r = runProgram(program, {input, output}, as);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(inputError("File access denied   Error 5"), r.out);
  EXPECT_EQ(before, readFile(input));
  EXPECT_FALSE(fileExists(output));

  // Cleared as the README says, the same catalogue converts.
  attrib = runProgram("cmd", {"/c", "attrib", "-r", input}, as);
  ASSERT_EQ(0, attrib.status) << attrib.out;
  r = runProgram(program, {input, output}, as);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(completedConsole({"A"}), r.out);
  EXPECT_TRUE(expectedTable({makeMovie("A")}) == readFile(output));
  EXPECT_EQ(withCount(before, 3), readFile(input));
}

TEST_F(WindowsConversion, ANamedPipeAsTheOutputCannotBeRewrittenInPlace) {
  std::vector<MovieRecord> movies = {makeMovie("One"), makeMovie("Two")};
  Bytes before = makeCatalogue(movies);
  writeFile(input, before);
  // Pipe names are shared by the whole Windows session and do not lie in a folder, so the scratch
  // directory's own name keeps this pipe apart from another test's.
  std::string name = std::filesystem::path(dir.path()).filename().string();
  Started server = startProgram(programUnderTest().windowsHelper, {"pipe", name, dir / "received"});
  ASSERT_NO_FATAL_FAILURE(awaitLine(server, "ready\r\n"));
  RunResult r = runReelout({input, "\\\\.\\pipe\\" + name});
  RunResult s = finish(server);
  EXPECT_EQ(0, s.status) << s.out;
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      std::string(kStartLines) + "One\r\nTwo\r\n" + outputError("Disk seek error.   Error 156"),
      r.out);
  Bytes received = readFile(dir / "received");
  // As with the FIFO, the bytes that got through are the first header and both rows, 2791 in all,
  // without the end byte.
  EXPECT_TRUE(unfinished(expectedTable(movies)).substr(0, 1025 + 2 * 883) == received)
      << received.size();
  EXPECT_EQ(before, readFile(input));
}

TEST_F(WindowsConversion, TheNullDeviceAsTheOutput) {
  Bytes sample = readFile(REELOUT_SOURCE_DIR "/examples/MOVIE.DAT");
  // The device name holds in either letter case and in its full form. Unlike a pipe it does not
  // stop the rewrite of the header, so the run completes with the usual log.
  for (const char* device : {"NUL", "nul", "\\\\.\\NUL"}) {
    SCOPED_TRACE(device);
    writeFile(input, sample);
    RunResult r = runReelout({input, device});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(readFile(REELOUT_SOURCE_DIR "/tests/golden/MOVIE.log"), r.out);
    EXPECT_EQ(sample, readFile(input));
  }
}

TEST_F(WindowsConversion, UnicodeAndLongPaths) {
  struct Case {
    const char* name;
    std::string folder;  // under the scratch directory
    std::string in;
    std::string out;
    // 0 makes the check below hold for any path. In the long case the folders and the file name
    // alone are 100 + 1 + 100 + 1 + 84 = 286 characters, over 260 even before the scratch
    // directory is added.
    std::size_t longerThan;  // the input's whole path, as the program is handed it
  };
  const Case kCases[] = {
      {"Unicode", "\xD0\xA4\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBC\xD1\x8B",            // Фильмы
       "\xE6\x98\xA0\xE7\x94\xBB \xC2\xBD.DAT",                                  // 映画 ½.DAT
       "\xD0\x9A\xD0\xB0\xD1\x82\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB3 \xC2\xBD.DBF",  // Каталог ½.DBF
       0},
      {"over 260 characters", std::string(100, 'd') + "/" + std::string(100, 'e'),
       std::string(80, 'f') + ".DAT", std::string(80, 't') + ".DBF", 260},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir / c.folder);
    std::string in = dir / (c.folder + "/" + c.in);
    std::string out = dir / (c.folder + "/" + c.out);
    ASSERT_GT(programPath(in).size(), c.longerThan);
    Bytes before = makeCatalogue({makeMovie("Far")});
    writeFile(in, before);
    RunResult r = runReelout({in, out});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(completedConsole({"Far"}), r.out);
    EXPECT_TRUE(expectedTable({makeMovie("Far")}) == readFile(out));
    EXPECT_EQ(before, readFile(in));
  }
}

TEST_F(WindowsConversion, TheCatalogueSpelledAnotherWayIsStillTheCatalogue) {
  Bytes before = makeCatalogue({makeMovie("A")});
  writeFile(input, before);
  // Windows drops a dot or a space at the end of a name, ignores letter case and resolves
  // "none/.." as text even though there is no such folder. All five therefore lead to the
  // catalogue.
  const std::string kOutputs[] = {dir / "MOVIE.DAT.", dir / "movie.dat", dir / "Movie.Dat",
                                  dir / "MOVIE.DAT ", dir / "none/../MOVIE.DAT"};
  for (const std::string& out : kOutputs) {
    SCOPED_TRACE(out);
    RunResult r = runReelout({input, out});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(outputError("File access denied   Error 5"), r.out);
    EXPECT_EQ(before, readFile(input));
    // The host's file system may tell these spellings apart, so the directory is listed to show
    // that no second file was created under one of them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"MOVIE.DAT"}, names);
  }
}

// Wine dies under ulimit -f, so the disk that fills is a small tmpfs.
TEST_F(WindowsConversion, AFullDisk) {
  std::string small = dir / "small";
  ASSERT_EQ(0, mkdir(small.c_str(), 0755));
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root (CAP_SYS_ADMIN): " << std::strerror(errno);
  }
  // Detaches the small disk however the test ends, before the scratch directory that holds its
  // mount point is removed. MNT_DETACH works even if a file on it is still open.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  std::vector<MovieRecord> movies;
  std::vector<std::string> titles;
  // Twenty rows would need 1026 + 20 * 883 = 18686 bytes, more than twice the 8192 the disk has,
  // so it fills in the middle of the rows.
  for (int i = 1; i <= 20; ++i) {
    titles.push_back("Movie " + std::to_string(i));
    movies.push_back(makeMovie(titles.back()));
  }
  Bytes before = makeCatalogue(movies);
  writeFile(input, before);
  std::string table = small + "/MOVIE.DBF";
  RunResult r = runReelout({input, table});
  EXPECT_EQ(1, r.status);
  // 8192 = 1025 + 8 * 883 + 103: the ninth row is the one cut short.
  std::string console = kStartLines;
  // Nine titles for eight whole rows: the one cut short is shown as well, as in FileSizeLimits.
  for (int i = 0; i < 9; ++i) console += titles[static_cast<std::size_t>(i)] + "\r\n";
  EXPECT_EQ(console + outputError("Disk write error   Error 101"), r.out);
  Bytes written = readFile(table);
  EXPECT_EQ(8192u, written.size());
  // The bytes that fitted are kept and still carry the first header, since the run stopped before
  // the rewrite. The catalogue's count is not written back either.
  EXPECT_TRUE(unfinished(expectedTable(movies)).substr(0, 8192) == written);
  EXPECT_EQ(before, readFile(input));
}

}  // namespace
