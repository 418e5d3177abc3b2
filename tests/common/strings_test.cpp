/*
 * Tests the string helpers: wiping a string's whole buffer in place, case-insensitive ordinal
 * comparison with its equality, prefix and suffix forms, and shell-style wildcard masks. Each
 * comparison case is checked against every related helper, so the helpers have to agree with one
 * another.
 */
#include "ls/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Strings, WipeOverwritesTheWholeBuffer) {
  std::wstring wide(100, L'S');
  // Shrinking keeps the capacity, so ninety old characters still lie beyond the new end; the check
  // below reads the full capacity to show those are zeroed too.
  wide.resize(10);  // the rest of the buffer still holds the old content
  const wchar_t* wideBuffer = wide.data();
  const size_t wideCapacity = wide.capacity();
  LSWipeString(wide);
  EXPECT_TRUE(wide.empty());
  // The wipe has to clear the storage it already has rather than move to new storage; this assert
  // also stops the next line from reading a buffer the string no longer owns.
  ASSERT_EQ(wide.data(), wideBuffer);
  EXPECT_EQ(std::wstring(wideBuffer, wideCapacity), std::wstring(wideCapacity, L'\0'));

  std::string narrow = "a secret password of some length";
  const char* narrowBuffer = narrow.data();
  const size_t narrowSize = narrow.size();
  LSWipeString(narrow);
  EXPECT_TRUE(narrow.empty());
  EXPECT_EQ(std::string(narrowBuffer, narrowSize), std::string(narrowSize, '\0'));
}

TEST(Strings, CaseInsensitiveOrdinalComparison) {
  struct Case {
    std::wstring a, b;
    int order;  // sign of the comparison
    bool starts, ends;
  };
  const Case cases[] = {
      {L"Ambrel.AMB", L"ambrel.amb", 0, true, true},
      {L"Grüße Ω", L"GRÜSSE Ω", 1, false, false},  // ordinal: ß is not "SS"
      {L"äöü", L"ÄÖÜ", 0, true, true},
      {L"file.txt.amb", L".AMB", 1, false, true},
      {L"C:\\Box\\DATABOX", L"c:\\box", 1, true, false},
      {L"a", L"b", -1, false, false},
      {L"", L"", 0, true, true},
      {L"x", L"", 1, true, true},
      {L"ab", L"abc", -1, false, false},
  };
  // Only the sign counts, so any negative or positive return passes; swapping the arguments must
  // flip it, and zero must go with LSEqualNoCase being true.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(sign(LSCompareNoCase(c.a, c.b)), c.order);
    EXPECT_EQ(sign(LSCompareNoCase(c.b, c.a)), -c.order);
    EXPECT_EQ(LSEqualNoCase(c.a, c.b), c.order == 0);
    EXPECT_EQ(LSStartsWithNoCase(c.a, c.b), c.starts);
    EXPECT_EQ(LSEndsWithNoCase(c.a, c.b), c.ends);
  }
}

TEST(Strings, MasksMatchAsTheShellsDo) {
  struct Case {
    std::wstring name, mask;
    bool matches;
  };
  const Case cases[] = {
      {L"a.txt", L"*", true},
      {L"noext", L"*.*", true},
      {L"a.txt", L"*.*", true},
      {L"x.crp", L"*.crp", true},
      {L"X.CRP", L"*.crp", true},
      {L"x.crpx", L"*.crp", false},
      {L"x.cr2", L"*.CR*", true},
      {L"x.txt.crp", L"*.crp", true},
      {L"crp", L"*.crp", false},
      {L"a.txt", L"?.txt", true},
      {L"ab.txt", L"?.txt", false},
      {L"Grüße.TXT", L"GRÜßE.*", true},
      {L"aaa.b", L"*a*a*.b", true},
      {L"ab", L"*a*a*", false},
      {L"Ambrel-12.log", L"Ambrel-*.log", true},
      {L"Ambrel-12.log.old", L"Ambrel-*.log", false},
      {L"", L"*", true},
      {L"x", L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LSMatchesMask(c.name, c.mask), c.matches) << c.name << L" ~ " << c.mask;
  }
}

}  // namespace
