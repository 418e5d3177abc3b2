/*
 * Table-driven tests of path string helpers: joining, trailing separators, splitting into folder,
 * name and extension, the long-path prefix, containment and equality, and resolving against the
 * current folder. Each row holds an input and its expected results, and the streamed text names
 * the row that failed. Across the tables, a root such as "C:\\", "\\", "\\\\?\\C:\\" or
 * "\\\\server\\share\\" keeps its separator, and both '/' and '\\' count as separators.
 */
#include "ls/path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Path, JoinAndTrailingSeparators) {
  struct Case {
    std::wstring folder, name, joined;
  };
  // Exactly one separator ends up between the parts: leading separators of the name are dropped,
  // an empty side gives back the other side, and a name made only of separators adds nothing.
  const Case joins[] = {
      {L"C:\\a", L"b.txt", L"C:\\a\\b.txt"},
      {L"C:\\a\\", L"b.txt", L"C:\\a\\b.txt"},
      {L"C:\\", L"\\b", L"C:\\b"},
      {L"C:/a/", L"b", L"C:/a/b"},
      {L"\\\\?\\C:\\a", L"Grüße Ω", L"\\\\?\\C:\\a\\Grüße Ω"},
      {L"", L"b", L"b"},
      {L"C:\\a", L"", L"C:\\a"},
      {L"C:\\a", L"\\\\", L"C:\\a"},
  };
  for (const auto& c : joins) {
    EXPECT_EQ(LSJoinPath(c.folder, c.name), c.joined) << c.folder << L" + " << c.name;
  }

  struct Trail {
    std::wstring path, without, with;
  };
  // Remove strips every trailing separator ("C:\\a\\\\" becomes "C:\\a"), but Add leaves an
  // existing run alone. Roots are left as they are, "C:" gains a separator, and an empty path
  // stays empty.
  const Trail trails[] = {
      {L"C:\\a\\\\", L"C:\\a", L"C:\\a\\\\"},
      {L"C:\\a", L"C:\\a", L"C:\\a\\"},
      {L"C:/a/", L"C:/a", L"C:/a/"},
      {L"C:\\", L"C:\\", L"C:\\"},
      {L"C:", L"C:", L"C:\\"},
      {L"\\", L"\\", L"\\"},
      {L"\\\\?\\C:\\", L"\\\\?\\C:\\", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\", L"\\\\server\\share\\", L"\\\\server\\share\\"},
      {L"\\\\server\\share\\x\\", L"\\\\server\\share\\x", L"\\\\server\\share\\x\\"},
      {L"\\\\?\\UNC\\server\\share\\x\\", L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x\\"},
      {L"", L"", L""},
  };
  for (const auto& c : trails) {
    EXPECT_EQ(LSRemoveTrailingSeparator(c.path), c.without) << c.path;
    EXPECT_EQ(LSAddTrailingSeparator(c.path), c.with) << c.path;
  }
}

TEST(Path, SplitGivesThePathBack) {
  struct Case {
    std::wstring path, folder, name, extension;
  };
  // The extension starts at the last dot of the last component: a dot in the folder does not
  // count, and ".profile" is all extension with an empty name.
  const Case cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a", L"b", L".txt"},
      {L"C:\\a\\b.txt.amb", L"C:\\a", L"b.txt", L".amb"},
      {L"C:\\b.txt", L"C:\\", L"b", L".txt"},
      {L"C:/a/Grüße Ω", L"C:/a", L"Grüße Ω", L""},
      {L"b", L"", L"b", L""},
      {L"C:b.txt", L"C:", L"b", L".txt"},
      {L"C:\\a.d\\b", L"C:\\a.d", L"b", L""},
      {L"C:\\a\\.profile", L"C:\\a", L"", L".profile"},
      {L"\\\\server\\share\\f.doc", L"\\\\server\\share\\", L"f", L".doc"},
      {L"\\\\?\\UNC\\server\\share\\d\\f.doc", L"\\\\?\\UNC\\server\\share\\d", L"f", L".doc"},
      {L"\\\\?\\C:\\f.doc", L"\\\\?\\C:\\", L"f", L".doc"},
      {L"\\f", L"\\", L"f", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path);
    const TLSPathParts parts = LSSplitPath(c.path);
    EXPECT_EQ(parts.folder, c.folder);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.extension, c.extension);
    EXPECT_EQ(LSFileName(c.path), c.name + c.extension);
    // A trailing separator does not change the file name.
    EXPECT_EQ(LSFileName(c.path + L"\\"), c.name + c.extension);
    // Joins use "\\"; a drive-relative path has no separator to give back.
    if (c.path.find(L'/') == std::wstring::npos && c.path != L"C:b.txt") {
      EXPECT_EQ(LSJoinPath(parts.folder, parts.name + parts.extension), c.path);
    }
  }
}

TEST(Path, LongAndNormalForms) {
  struct Case {
    std::wstring path, longForm, normal;
  };
  // The long form adds "\\\\?\\" to drive paths, turns UNC paths into "\\\\?\\UNC\\…" and turns
  // '/' and doubled separators into single backslashes. Already prefixed paths, device paths and
  // relative paths come back unchanged. Stripping the prefix touches only the prefix, not the
  // separators.
  const Case cases[] = {
      {L"C:\\a\\b", L"\\\\?\\C:\\a\\b", L"C:\\a\\b"},
      {L"c:/a//b", L"\\\\?\\c:\\a\\b", L"c:/a//b"},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"//server/share/x", L"\\\\?\\UNC\\server\\share\\x", L"//server/share/x"},
      {L"\\\\?\\C:\\a", L"\\\\?\\C:\\a", L"C:\\a"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"\\\\.\\pipe\\Ambrel", L"\\\\.\\pipe\\Ambrel", L"\\\\.\\pipe\\Ambrel"},
      {L"a\\b", L"a\\b", L"a\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LSLongPathForm(c.path), c.longForm) << c.path;
    EXPECT_EQ(LSWithoutLongPrefix(c.path), c.normal) << c.path;
  }
  EXPECT_EQ(LSNormaliseSeparators(L"C:/a//b\\\\c/"), L"C:\\a\\b\\c\\");
  // Inner runs of separators become one backslash, but a leading pair stays as the start of a UNC
  // path.
  EXPECT_EQ(LSNormaliseSeparators(L"//server//share"), L"\\\\server\\share");
}

TEST(Path, InsideComparesWholeComponentsIgnoringCase) {
  struct Case {
    std::wstring path, folder;
    bool inside, same;
  };
  // "Inside" means strictly below, in whole components ("C:\\ab" is not in "C:\\a"). Case is
  // ignored, also for letters such as Ä and Ö, but "ß" is not matched to "SS". "." and ".." are
  // resolved first, and a trailing separator, the long prefix and the letter case do not make two
  // paths differ.
  const Case cases[] = {
      {L"C:\\a\\b", L"C:\\a", true, false},
      {L"C:\\A\\B\\c.txt", L"c:/a/", true, false},
      {L"C:\\ab", L"C:\\a", false, false},
      {L"C:\\a", L"C:\\a", false, true},
      {L"C:\\a\\", L"c:\\A", false, true},
      {L"C:\\a", L"C:\\a\\b", false, false},
      {L"C:\\a\\..\\b", L"C:\\a", false, false},
      {L"C:\\a\\.\\b\\..\\c", L"C:\\a", true, false},
      {L"C:\\a\\b\\..", L"C:\\a", false, true},
      {L"C:\\..\\a\\b", L"C:\\a", true, false},  // ".." at a root stays there
      {L"D:\\a\\b", L"C:\\a", false, false},
      {L"\\\\?\\C:\\a\\b", L"C:\\a", true, false},
      {L"\\\\?\\UNC\\srv\\share\\a", L"\\\\SRV\\Share", true, false},
      {L"\\\\srv\\share2\\a", L"\\\\srv\\share", false, false},
      {L"C:\\Grüße\\Ω", L"C:\\GRÜSSE", false, false},
      {L"C:\\ÄÖ\\x", L"C:\\äö", true, false},
      {L"a\\..\\..\\b", L"b", false, false},
      {L"C:\\", L"C:\\", false, true},
      {L"C:\\x", L"C:\\", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LSIsInside(c.path, c.folder), c.inside) << c.path << L" in " << c.folder;
    EXPECT_EQ(LSIsSamePath(c.path, c.folder), c.same) << c.path << L" = " << c.folder;
  }
}

// Against a known current folder: relative names, "." and "..", other
// separators and drive-relative forms resolve; the long form stays as it is.
TEST(Path, FullPathResolvesAgainstTheCurrentFolder) {
  // The current folder is saved and put back after the loop, because every row resolves against
  // C:\\windows\\system32.
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\windows\\system32"));
  struct Case {
    std::wstring path, full;
  };
  // "\\x\\y" takes the drive of the current folder, ".." stops at the root, the long form is left
  // unresolved, and an empty path stays empty.
  const Case cases[] = {
      {L"b.txt", L"C:\\windows\\system32\\b.txt"},
      {L"a\\..\\b.txt", L"C:\\windows\\system32\\b.txt"},
      {L".\\a/./b", L"C:\\windows\\system32\\a\\b"},
      {L"..", L"C:\\windows"},
      {L"\\x\\y", L"C:\\x\\y"},
      {L"C:\\a\\..\\..\\b", L"C:\\b"},
      {L"D:\\a\\.\\b", L"D:\\a\\b"},
      {L"\\\\srv\\share\\a\\..\\b", L"\\\\srv\\share\\b"},
      {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(LSFullPath(c.path), c.full) << c.path;
  SetCurrentDirectoryW(saved);
}

}  // namespace
