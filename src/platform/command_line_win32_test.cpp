#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"

namespace {

std::vector<std::string> split(const wchar_t* commandText) {
  startCommandLineFrom(commandText);
  std::vector<std::string> arguments;
  for (int n = 1; n <= argumentCount(); ++n) arguments.emplace_back(argument(n));
  return arguments;
}

using Arguments = std::vector<std::string>;

TEST(CommandLine, SplitByTheWindowsRules) {
  struct Case {
    const wchar_t* text;
    Arguments arguments;
  };
  const Case kCases[] = {
      {L"reelout.exe", {}},
      {L"reelout MOVIE.DAT MOVIE.DBF", {"MOVIE.DAT", "MOVIE.DBF"}},
      {L"reelout   MOVIE.DAT\t MOVIE.DBF  ", {"MOVIE.DAT", "MOVIE.DBF"}},
      // Quotes group: one path with a space is one argument, never cut at the space.
      {L"reelout \"My Movies\\MOVIE.DAT\" out.dbf", {"My Movies\\MOVIE.DAT", "out.dbf"}},
      {L"reelout \"old movie.dat\"", {"old movie.dat"}},
      // A backslash before a quote makes it a quote of the text: the path and the rest are one.
      {L"reelout \"C:\\My Movies\\\" out.dbf", {"C:\\My Movies\" out.dbf"}},
      {L"\"C:\\Program Files\\reelout.exe\" a b c", {"a", "b", "c"}},
      // Backslashes are doubled only before a quote.
      {L"reelout a\\\\\\\"b c\\\\", {"a\\\"b", "c\\\\"}},
      {L"reelout \"\"", {""}},
      // UTF-16 to UTF-8, characters beyond the first plane included.
      {L"reelout \u00c4rger.dat \u6620\u753b.dbf",
       {"\xC3\x84rger.dat", "\xE6\x98\xA0\xE7\x94\xBB.dbf"}},
      {L"reelout \U0001F3AC.dat x", {"\xF0\x9F\x8E\xAC.dat", "x"}},
      // A file name may hold an unpaired surrogate: its bytes bring back the same unit.
      {L"reelout a\xD800z.dat b", {"a\xED\xA0\x80z.dat", "b"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(c.arguments, split(c.text));
  }
}

}  // namespace
