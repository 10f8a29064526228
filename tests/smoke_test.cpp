/*
 * Converts a two-movie catalogue end to end.
 */
#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(Smoke, ConvertsTwoMovies) {
  ScratchDir dir;
  writeFile(dir / "MOVIE.DAT", makeCatalogue({makeMovie("Alpha"), makeMovie("Beta")}));
  RunResult r = runReelout({dir / "MOVIE.DAT", dir / "MOVIE.DBF"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(completedConsole({"Alpha", "Beta"}), r.out);
  // 1025 header bytes, two 883-byte rows and the end byte 0x1A: 2792.
  EXPECT_EQ(1026u + 2 * 883, readFile(dir / "MOVIE.DBF").size());
}
