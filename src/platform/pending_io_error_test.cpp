#include "platform/pending_io_error.h"

#include <gtest/gtest.h>

#include "platform/record_file.h"
#include "tests/test_support.h"

namespace {

TEST(TakeIoError, TakeRules) {
  pendingIoError = 0;
  EXPECT_EQ(0, takeIoError());
  // A later failure replaces an earlier one.
  RecordFile unopened;
  readRecords(unopened, {});  // 103
  pendingIoError = 5;
  EXPECT_EQ(5, takeIoError());
  EXPECT_EQ(0, takeIoError());
  // Successes leave a pending failure alone.
  readRecords(unopened, {});
  ScratchDir dir;
  std::string path = dir / "f";
  writeFile(path, "abc");
  RecordFile file;
  bindPath(file, path);
  openExisting(file, 1);
  std::uint8_t byte[1];
  readRecords(file, byte);
  closeFile(file);
  EXPECT_EQ(103, takeIoError());
  EXPECT_EQ(0, takeIoError());
}

}  // namespace
