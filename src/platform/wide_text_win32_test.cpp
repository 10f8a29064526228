/*
 * Checks that paths survive the trip from UTF-16 to WTF-8 and back, and that malformed bytes are
 * refused. toWide turns a refusal into a marker string, so both tests compare plain strings.
 */
#include "platform/wide_text_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string toUtf8(const std::wstring& text) {
  // Three bytes a unit is the worst case; the string is then cut to what was written.
  std::string out(3 * text.size(), '\0');
  out.resize(wideToUtf8(text.data(), text.size(), out.data()));
  return out;
}

std::wstring toWide(const std::string& path) {
  wchar_t out[64];
  if (!utf8ToWidePath(path.c_str(), out, 64)) return L"<refused>";
  return out;
}

TEST(WideText, PathsComeBackUnitForUnit) {
  const std::wstring kPaths[] = {L"C:\\MOVIE\\MOVIE.DAT",
                                 L"\u00c4rger \u6620\u753b.dat",
                                 L"\U0001F3AC.dbf",
                                 L"lone \xD800 high",
                                 L"lone \xDFFF low",
                                 L"\xDC00\xD800 reversed",
                                 L"end \xD83C"};
  for (const std::wstring& path : kPaths) {
    SCOPED_TRACE(testing::PrintToString(path));
    EXPECT_EQ(path, toWide(toUtf8(path)));
  }
  EXPECT_EQ("\xED\xA0\x80", toUtf8(L"\xD800"));
  EXPECT_EQ("\xF0\x9F\x8E\xAC", toUtf8(L"\U0001F3AC"));
}

TEST(WideText, BytesThatNameNoPathAreRefused) {
  // A stray continuation byte, a sequence cut off by the end, two overlong forms of '/', a value
  // above U+10FFFF, a byte that starts nothing, and lead bytes with no continuation.
  const std::string kBytes[] = {"\x80",
                                "a\xC3",
                                "\xC0\xAF",
                                "\xE0\x80\xAF",
                                "\xF4\x90\x80\x80",
                                "\xFF",
                                std::string(30, '\xE2')};
  for (const std::string& bytes : kBytes) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(L"<refused>", toWide(bytes));
  }
  EXPECT_EQ(L"<refused>", toWide(std::string(64, 'x')));  // does not fit
  EXPECT_EQ(std::wstring(63, L'x'), toWide(std::string(63, 'x')));
}

}  // namespace
