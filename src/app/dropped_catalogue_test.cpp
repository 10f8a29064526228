#include "app/dropped_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DroppedCatalogue, TheTableIsBesideItWithTheExtensionOfItsLastPartReplaced) {
  struct Case {
    const char* catalogue;
    const char* table;
  };
  const Case kCases[] = {
      {"C:\\MOVIE\\MOVIE.DAT", "C:\\MOVIE\\MOVIE.DBF"},
      {"C:\\Filmy\\Kolekcja \xC5\x82\xC3\xB3" "d\xC5\xBA.DAT",
       "C:\\Filmy\\Kolekcja \xC5\x82\xC3\xB3" "d\xC5\xBA.DBF"},
      {"C:\\MOVIE\\movie.dat", "C:\\MOVIE\\movie.DBF"},
      // No extension: .DBF is added, and a dot in a folder's name is not the file's.
      {"C:\\MOVIE\\MOVIE", "C:\\MOVIE\\MOVIE.DBF"},
      {"C:\\Old.Films\\MOVIE", "C:\\Old.Films\\MOVIE.DBF"},
      {"C:/Old.Films/MOVIE", "C:/Old.Films/MOVIE.DBF"},
      {"\\\\server\\share.v2\\MOVIE", "\\\\server\\share.v2\\MOVIE.DBF"},
      // Only the last dot starts the extension.
      {"C:\\MOVIE\\MOVIE.2024.DAT", "C:\\MOVIE\\MOVIE.2024.DBF"},
      {"C:\\MOVIE\\MOVIE.", "C:\\MOVIE\\MOVIE.DBF"},
      {"MOVIE.DAT", "MOVIE.DBF"},
      {"MOVIE", "MOVIE.DBF"},
      // A table dropped on it names itself: the run then stops on its version, as for two.
      {"C:\\MOVIE\\MOVIE.DBF", "C:\\MOVIE\\MOVIE.DBF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.catalogue);
    const char* table = tableBeside(c.catalogue);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(std::string(c.table), table);
  }
}

TEST(DroppedCatalogue, APathOfTheLongestCommandTextFitsWhole) {
  std::string longest(3 * 32767, 'a');
  longest.replace(longest.size() - 4, 4, ".DAT");
  const char* table = tableBeside(longest.c_str());
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(longest.substr(0, longest.size() - 4) + ".DBF", table);
  EXPECT_EQ(nullptr, tableBeside((longest + "x").c_str()));
}

}  // namespace
