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

// Every character below the blank is refused; above it only the six that
// Windows does not allow ('/', '\\' and ':' are separators and streams), and
// not DEL, which is a valid file name character on Windows.
TEST(ZipEntryName, ForbiddenCharactersAcrossAscii) {
  const std::string_view forbidden = "<>\"|?*";
  for (int c = 0; c <= 0x7F; ++c) {
    if (c == '/' || c == '\\' || c == ':') continue;
    const std::string name = std::string("a") + static_cast<char>(c) + "b";
    const bool refused = c < 0x20 || forbidden.find(static_cast<char>(c)) != std::string_view::npos;
    EXPECT_EQ(CheckZipEntryName(name).verdict == V::ForbiddenCharacter, refused) << "character " << c;
  }
  EXPECT_EQ(CheckZipEntryName("a\x1F").verdict, V::ForbiddenCharacter);
  EXPECT_TRUE(CheckZipEntryName("a\x7F").IsSafe());
}

// Each UTF-8 form at both ends of its range: the smallest and largest lead
// bytes, the overlong forms just below each length, the surrogates and the
// code points around them, the end of Unicode, and sequences cut short.
TEST(ZipEntryName, Utf8AtTheEdgesOfEachRange) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"\x7F", true},
      {"\xC2\x80", true},               // U+0080, the smallest two-byte form
      {"\xC1\xBF", false},              // U+007F written in two bytes
      {"\xC0\x80", false},              // U+0000 written in two bytes
      {"\xDF\xBF", true},               // U+07FF
      {"\xE0\xA0\x80", true},           // U+0800, the smallest three-byte form
      {"\xE0\x9F\xBF", false},          // U+07FF written in three bytes
      {"\xED\x9F\xBF", true},           // U+D7FF, just below the surrogates
      {"\xED\xA0\x80", false},          // U+D800
      {"\xED\xBF\xBF", false},          // U+DFFF
      {"\xEE\x80\x80", true},           // U+E000, just above them
      {"\xEF\xBF\xBF", true},           // U+FFFF
      {"\xF0\x90\x80\x80", true},       // U+10000, the smallest four-byte form
      {"\xF0\x8F\xBF\xBF", false},      // U+FFFF written in four bytes
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF, the last code point
      {"\xF4\x90\x80\x80", false},      // U+110000
      {"\xF5\x80\x80\x80", false},      // a lead byte past U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five bytes
      {"\xFF", false},
      {"\xBF", false},      // a continuation byte alone
      {"\xC2\x7F", false},  // a continuation byte below its range
      {"\xC2\xC0", false},  // and above it
      {"\xC2\xBF", true},
      {"\xE2\x82", false},  // cut short
      {"\xF0\x9F\x98", false},
      {"\xF0\x9F\x98\x80\xC2", false},
      {"a\xE2\x82\xAC"
       "b",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ambrel::IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
    const V verdict = CheckZipEntryName("x" + c.text).verdict;
    EXPECT_EQ(verdict == V::NotUtf8, !c.valid) << testing::PrintToString(c.text);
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
