#include "ambrel/zipname.h"

#include <gtest/gtest.h>

namespace {

using ambrel::CheckZipEntryName;
using V = ambrel::ZipNameVerdict;

TEST(ZipEntryName, RefusedNames) {
  const struct {
    std::string name;
    V verdict;
  } cases[] = {
      {"", V::Empty},
      {"/", V::Absolute},
      {"./", V::Empty},
      {"a/./", V::Safe},
      {"../evil", V::ParentFolder},
      {"..\\evil", V::ParentFolder},
      {"a/../../evil", V::ParentFolder},
      {"a/..", V::ParentFolder},
      {"a\\b\\..\\..\\..\\evil", V::ParentFolder},
      {"C:\\evil", V::DriveLetter},
      {"c:evil", V::DriveLetter},
      {"C:/evil", V::DriveLetter},
      {"\\\\server\\share\\evil", V::Unc},
      {"//server/share/evil", V::Unc},
      {"\\\\?\\C:\\evil", V::Unc},
      {"\\\\.\\PhysicalDrive0", V::Unc},
      {"/abs", V::Absolute},
      {"\\abs", V::Absolute},
      {"CON", V::DeviceName},
      {"con", V::DeviceName},
      {"NUL.txt", V::DeviceName},
      {"a/aux.tar.gz", V::DeviceName},
      {"nul .txt", V::DeviceName},
      {"COM1", V::DeviceName},
      {"lpt9.log", V::DeviceName},
      {"COM0", V::DeviceName},
      {"COM\xC2\xB9", V::DeviceName},
      {"LPT\xC2\xB3.txt", V::DeviceName},
      {"CONIN$", V::DeviceName},
      {"conout$.x", V::DeviceName},
      {"PRN/x", V::DeviceName},
      {"a:b", V::DriveLetter},  // Windows reads it as "b" on drive A
      {"notes.txt:hidden", V::StreamName},
      {"a/b:$DATA", V::StreamName},
      {"x/C:", V::StreamName},
      {"evil.", V::TrailingDotOrBlank},
      {"evil ", V::TrailingDotOrBlank},
      {"...", V::TrailingDotOrBlank},
      {"a/.. /b", V::TrailingDotOrBlank},
      {"a?b", V::ForbiddenCharacter},
      {"a*", V::ForbiddenCharacter},
      {"a<b>", V::ForbiddenCharacter},
      {"a|b", V::ForbiddenCharacter},
      {"\"q\"", V::ForbiddenCharacter},
      {std::string("safe.txt\0../../evil", 19), V::ForbiddenCharacter},
      {"tab\there", V::ForbiddenCharacter},
      {"\xC3", V::NotUtf8},
      {"\xC0\xAF", V::NotUtf8},          // overlong "/"
      {"\xE0\x80\xAF", V::NotUtf8},      // overlong "/"
      {"\xED\xA0\x80", V::NotUtf8},      // a surrogate
      {"\xF4\x90\x80\x80", V::NotUtf8},  // beyond U+10FFFF
      {"\x80x", V::NotUtf8},
  };
  for (const auto& c : cases) {
    const auto path = CheckZipEntryName(c.name);
    EXPECT_EQ(path.verdict, c.verdict) << c.name;
    if (!path.IsSafe()) {
      EXPECT_TRUE(path.components.empty()) << c.name;
    }
  }
}

TEST(ZipEntryName, SafeNamesSplitIntoComponents) {
  const struct {
    std::string name;
    std::string joined;
    bool folder;
  } cases[] = {
      {"a.txt", "a.txt", false},
      {"a/b/c.txt", "a\\b\\c.txt", false},
      {"a\\b\\c.txt", "a\\b\\c.txt", false},
      {"dir/", "dir", true},
      {"dir\\sub\\", "dir\\sub", true},
      {"a//b", "a\\b", false},
      {"./a/./b", "a\\b", false},
      {"..a/b..c/.hidden", "..a\\b..c\\.hidden", false},
      {"CONSOLE/COM10/LPT/nul_/con1.txt", "CONSOLE\\COM10\\LPT\\nul_\\con1.txt", false},
      {"Gr\xC3\xBC\xC3\x9F"
       "e/\xE2\x84\xA6 \xF0\x9F\x98\x80.bin",
       "Gr\xC3\xBC\xC3\x9F"
       "e\\\xE2\x84\xA6 \xF0\x9F\x98\x80.bin",
       false},
      {"a b/ c", "a b\\ c", false},
  };
  for (const auto& c : cases) {
    const auto path = CheckZipEntryName(c.name);
    ASSERT_TRUE(path.IsSafe()) << c.name << ": " << ambrel::ZipNameVerdictText(path.verdict);
    EXPECT_EQ(path.Joined('\\'), c.joined);
    EXPECT_EQ(path.isFolder, c.folder) << c.name;
  }
}

}  // namespace
