// The program's start on a host that cannot give it a safe standard descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "app/start_up.h"
#include "tests/fault_injection.h"
#include "tests/test_support.h"

namespace {

// Without the null device no number is safe to leave closed: the program ends before it opens
// the catalogue or creates the table, and writes nothing.
TEST(StartUpPosix, NoNullDeviceEndsTheProgramBeforeAnyFile) {
  ScratchDir dir;
  std::string input = dir / "MOVIE.DAT";
  std::string output = dir / "MOVIE.DBF";
  const Bytes catalogue = makeCatalogue({makeMovie("Kept")});
  writeFile(input, catalogue);
  ScopedFault fault(SysCall::open, 1, ENFILE);
  RunResult r = runInChild([&] {
    close(0);
    char* argv[] = {const_cast<char*>("reelout"), input.data(), output.data(), nullptr};
    startProgram(3, argv);
  });
  EXPECT_TRUE(fault.fired());
  EXPECT_EQ(1, fault.calls());  // the null device's open, and no other
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_FALSE(fileExists(output));
  EXPECT_EQ(catalogue, readFile(input));
}

}  // namespace
