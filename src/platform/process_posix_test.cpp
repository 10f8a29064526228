// Start-up on a host that gave the program fewer standard descriptors than it should have.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/test_support.h"

namespace {

bool isNullDevice(int fd) {
  struct stat opened, null;
  return fstat(fd, &opened) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(opened.st_mode) &&
         opened.st_rdev == null.st_rdev;
}

// Each closed one is on the null device once the platform is up, and the others are left as they
// were (here standard output is the test's pipe, never the null device).
TEST(ProcessPosix, EachClosedStandardDescriptorIsOpenedOnTheNullDevice) {
  for (int fd : {0, 2}) {
    SCOPED_TRACE(fd);
    RunResult r = runInChild([&] {
      close(fd);
      char* argv[] = {const_cast<char*>("reelout"), nullptr};
      startPlatform(1, argv);
      _exit(isNullDevice(fd) && !isNullDevice(1) ? 0 : 1);
    });
    EXPECT_EQ(0, r.status);
  }
}

}  // namespace
