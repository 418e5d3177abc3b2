/*
 * Checks how SplitCommandLine breaks a line into tokens. Blanks and tabs separate tokens. A quoted
 * run stays one token and keeps its quotes, and text glued to a closing quote starts a new token.
 * A quote left open at the end of the line is closed in the output. The narrow test shows the same
 * rules hold when the template is used with char.
 */
#include "ambrel/cmdline.h"

#include <gtest/gtest.h>

namespace {

using Tokens = std::vector<std::wstring>;

// what names the case in the failure message, so one failing row among many can be found.
struct SplitCase {
  const char* what;
  std::wstring line;
  Tokens expected;
};

TEST(SplitCommandLine, Table) {
  // 300 characters, more than 256, so a token longer than any 256-character buffer must still come
  // back whole and unbroken.
  const std::wstring longName(300, L'x');
  const SplitCase cases[] = {
      {"empty line", L"", {}},
      {"blanks only", L"  \t ", {}},
      {"quoted path with blank, then option",
       L"\"C:\\My Files\\a.txt.amb\" /SILENT",
       {L"\"C:\\My Files\\a.txt.amb\"", L"/SILENT"}},
      {"line ends inside an open quote",
       L"/OPEN \"C:\\half open path",
       {L"/OPEN", L"\"C:\\half open path\""}},
      {"quote inside a plain token is copied as is", L"-TARGET:\"x\" y", {L"-TARGET:\"x\"", L"y"}},
      {"quoted token directly followed by text", L"\"a b\"c d", {L"\"a b\"", L"c", L"d"}},
      {"empty quotes", L"\"\" x", {L"\"\"", L"x"}},
      {"several blanks and tabs between tokens", L"  -a \t  -b  ", {L"-a", L"-b"}},
      {"Unicode names", L"\"C:\\Dateien\\Grüße Ω.docx.amb\"", {L"\"C:\\Dateien\\Grüße Ω.docx.amb\""}},
      {"token longer than 256 characters stays whole, the rest follows",
       longName + L" \"" + longName + L"\" next",
       {longName, L"\"" + longName + L"\"", L"next"}},
  };
  for (const auto& c : cases) {
    // Vectors compare element by element, so a missing, extra or merged token fails the row.
    EXPECT_EQ(ambrel::SplitCommandLine(c.line), c.expected) << c.what;
  }
}

TEST(SplitCommandLine, NarrowAndWideAgree) {
  const std::string narrow = "\"a b\" /SILENT \"c";
  const auto tokens = ambrel::SplitCommandLine<char>(narrow);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], "\"a b\"");
  EXPECT_EQ(tokens[1], "/SILENT");
  // The unterminated "c gets its closing quote added, just as in the wide table.
  EXPECT_EQ(tokens[2], "\"c\"");
}

}  // namespace
