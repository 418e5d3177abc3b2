#include "ambrel/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ambrel::CallerCommand;
using ambrel::ClassifyCallerArguments;
using ambrel::SetupCommand;

TEST(CallerOptions, OptionsAliasesAndCase) {
  const struct {
    const wchar_t* text;
    std::optional<CallerCommand> command;
  } cases[] = {
      {L"/SETUP", CallerCommand::Setup},
      {L"/setup", CallerCommand::Setup},
      {L"  /SetupAfterUpdate ", CallerCommand::Setup},
      {L"\t/About\t", CallerCommand::About},
      {L"/INSTALL", CallerCommand::Activate},
      {L"/VistaInstall", CallerCommand::Activate},
      {L"/UNINSTALL", CallerCommand::Deactivate},
      {L"/ACTIVATEUSR", CallerCommand::ActivateUser},
      {L"/ACTIVATE", CallerCommand::Activate},
      {L"/SETUPMANAGER", CallerCommand::SetupManager},
      {L"/NOSUCHOPTION", std::nullopt},
      {L"/SETUPX", std::nullopt},
      {L"/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ambrel::FindCallerOption(c.text), c.command) << static_cast<const void*>(c.text);
  }
}

TEST(CallerOptions, ArgumentsAreSortedByKind) {
  const auto args =
      ClassifyCallerArguments({L"/deactivate", L"", L"report.doc.amb", L"-SESSIONID:7", L"-TARGET:C:\\x",
                               L"-OTHER", L"/ACTIVATE", L"C:\\My Files\\b.amb", L"/unknown"});
  EXPECT_TRUE(args.anyOption);
  EXPECT_TRUE(args.Has(CallerCommand::Activate));
  EXPECT_TRUE(args.Has(CallerCommand::Deactivate));
  EXPECT_FALSE(args.Has(CallerCommand::Setup));
  EXPECT_TRUE(args.Runs(CallerCommand::Deactivate));  // named, though not last
  EXPECT_FALSE(args.Runs(CallerCommand::Setup));
  EXPECT_EQ(args.lastOption, L"/UNKNOWN");
  EXPECT_EQ(args.sessionId, L"7");
  EXPECT_EQ(args.target, L"C:\\x");
  EXPECT_EQ(args.files, (std::vector<std::wstring>{L"report.doc.amb", L"C:\\My Files\\b.amb"}));

  const auto none = ClassifyCallerArguments({L"a.amb"});
  EXPECT_FALSE(none.anyOption);
  EXPECT_FALSE(none.Runs(CallerCommand::Silent));

  // The last option runs even when another one set no flag before it.
  auto last = ClassifyCallerArguments({L"/ABOUT"});
  EXPECT_TRUE(last.Runs(CallerCommand::About));
}

// The kind of an argument is decided on the token as the splitter left it: a
// quoted token is a file argument whatever it holds, and an empty one adds a
// row too. Its quotes go only after that.
TEST(CallerOptions, QuotedTokensAreFileArgumentsWhateverTheyHold) {
  const struct {
    std::vector<std::wstring> tokens;
    std::vector<std::wstring> files;
    bool anyOption;
  } cases[] = {
      {{L"\"-x.txt\""}, {L"-x.txt"}, false},
      {{L"\"/SETUP\""}, {L"/SETUP"}, false},
      {{L"\"\""}, {L""}, false},
      {{L"a.txt.amb", L"\"\""}, {L"a.txt.amb", L""}, false},
      {{L"\"C:\\My Files\\b.amb\""}, {L"C:\\My Files\\b.amb"}, false},
      {{L"/PROPERTIES", L"\"\"", L"3016", L"0"}, {L"", L"3016", L"0"}, true},
      {{L"-x.txt", L"/x.txt", L"x\"y\""}, {L"x\"y\""}, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto args = ClassifyCallerArguments(cases[i].tokens);
    EXPECT_EQ(args.files, cases[i].files) << "case " << i;
    EXPECT_EQ(args.anyOption, cases[i].anyOption) << "case " << i;
    EXPECT_FALSE(args.Runs(CallerCommand::Setup)) << "case " << i;
  }
  // The value of a value argument loses the quotes of its own.
  EXPECT_EQ(ClassifyCallerArguments({L"-SESSIONID:\"7\""}).sessionId, L"7");
}

// Letters become capitals across the whole alphabet and nothing else changes,
// not even the characters next to 'a'..'z' or beyond ASCII.
TEST(CallerOptions, NormalisingUpperCasesAsciiLettersOnly) {
  const struct {
    const wchar_t* option;
    const wchar_t* normalised;
  } cases[] = {
      {L"/abcdefghijklmnopqrstuvwxyz", L"/ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {L"/xyz", L"/XYZ"},
      {L"/z", L"/Z"},
      {L"/ABCXYZ", L"/ABCXYZ"},
      {L"/`{@[", L"/`{@["},  // either side of the two ranges
      {L"/\u00E9\u00FF\u0131", L"/\u00E9\u00FF\u0131"},
      {L" \t/zz\t ", L"/ZZ"},
      {L"/a b", L"/A B"},
      {L" \t ", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ambrel::NormaliseOption(c.option), c.normalised)
        << testing::PrintToString(std::wstring(c.option));
  }
  EXPECT_EQ(ClassifyCallerArguments({L"/xyz"}).lastOption, L"/XYZ");
}

// A value's quotes: the opening one always goes, the closing one only after an
// opening one; a lone quote leaves an empty value.
TEST(CallerOptions, QuotesOfAValue) {
  const struct {
    const wchar_t* argument;
    const wchar_t* value;
  } cases[] = {
      {L"\"", L""},     {L"  \"\t", L""}, {L"\"\"", L""},       {L"\"\"\"", L"\""}, {L"\"a", L"a"},
      {L"\"a\"", L"a"}, {L"a\"", L"a\""}, {L"\" a \"", L" a "}, {L"a", L"a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ambrel::PrepareArgument(c.argument), c.value)
        << testing::PrintToString(std::wstring(c.argument));
  }
  const auto args = ClassifyCallerArguments({L"-SESSIONID:\"", L"-TARGET:\"", L"\""});
  EXPECT_EQ(args.sessionId, L"");
  EXPECT_EQ(args.target, L"");
  EXPECT_EQ(args.files, std::vector<std::wstring>{L""});
}

// Both programs' tables, through the one parser.
template <class Command>
struct Program;
template <>
struct Program<CallerCommand> {
  static const auto& Table() { return ambrel::CallerOptionTable(); }
  static auto Classify(const std::vector<std::wstring>& a) { return ClassifyCallerArguments(a); }
};
template <>
struct Program<SetupCommand> {
  static const auto& Table() { return ambrel::SetupOptionTable(); }
  static auto Classify(const std::vector<std::wstring>& a) { return ambrel::ClassifySetupArguments(a); }
};

template <class Command>
class OptionTables : public ::testing::Test {};
using Commands = ::testing::Types<CallerCommand, SetupCommand>;
TYPED_TEST_SUITE(OptionTables, Commands);

TYPED_TEST(OptionTables, TableRunsInItsOwnOrder) {
  const auto& table = Program<TypeParam>::Table();
  ASSERT_EQ(table.size(), static_cast<size_t>(TypeParam::Count));
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(static_cast<size_t>(table[i].command), i);
}

// Each option and alias runs its own command and no other (no text stands in
// the table twice); arguments that only look like an option run nothing.
TYPED_TEST(OptionTables, ACommandThatIsNotNamedDoesNotRun) {
  const auto& table = Program<TypeParam>::Table();
  for (const auto& entry : table) {
    std::vector<const wchar_t*> names = entry.aliases;
    names.push_back(entry.text);
    for (const wchar_t* name : names) {
      const auto args = Program<TypeParam>::Classify({name});
      for (const auto& other : table)
        EXPECT_EQ(args.Runs(other.command), other.command == entry.command)
            << static_cast<int>(other.command) << " for " << static_cast<const void*>(name);
    }
  }
  const std::vector<std::wstring> notNamed[] = {
      {L"/SETUPX"},
      {L"/SETUP X"},
      {L"/SETUP\tX"},
      {L"/SETUP" + std::wstring(504, L' ') + L"X"},  // cut to 510, it would read "/SETUP"
      {L"-SETUP", L"SETUP", L"/"},
      {L"-SESSIONID:/SETUP", L"-TARGET:/SETUP"},
  };
  for (const auto& arguments : notNamed) {
    const auto args = Program<TypeParam>::Classify(arguments);
    for (const auto& entry : table)
      EXPECT_FALSE(args.Runs(entry.command)) << static_cast<int>(entry.command) << " ran";
  }
}

// The slots of the classic programs: 510 characters for the last option, 512
// for the session identifier. A longer value is refused, never cut.
TYPED_TEST(OptionTables, LengthLimitsAtAndPastTheirEnd) {
  const std::wstring option510 = L"/" + std::wstring(509, L'Q');
  auto args = Program<TypeParam>::Classify({option510 + L" \t"});  // trimmed to 510
  EXPECT_EQ(args.lastOption, option510);
  args = Program<TypeParam>::Classify({L"/SHOWSUPPORT", option510 + L"Q"});
  EXPECT_TRUE(args.anyOption);
  EXPECT_EQ(args.lastOption, L"");
  EXPECT_TRUE(args.Has(TypeParam::ShowSupport));

  const std::wstring id512(512, L'7');
  EXPECT_EQ(Program<TypeParam>::Classify({L"-sessionid:" + id512}).sessionId, id512);
  EXPECT_EQ(Program<TypeParam>::Classify({L"-SESSIONID:" + id512 + L"8"}).sessionId, L"");
  EXPECT_EQ(Program<TypeParam>::Classify({L"-SESSIONID:"}).sessionId, L"");
}

TEST(SetupOptions, AliasesAndCaseNameTheSameCommand) {
  const struct {
    std::vector<std::wstring> arguments;
    SetupCommand command;
  } cases[] = {
      {{L"/install"}, SetupCommand::Activate},
      {{L"/UNINSTALL"}, SetupCommand::Deactivate},
      {{L"/SetupAfterUpdate"}, SetupCommand::Setup},
      {{L"/AMBREL", L"-PASS:secret", L"a.amb"}, SetupCommand::Ambrel},
  };
  for (const auto& c : cases) {
    const auto args = ambrel::ClassifySetupArguments(c.arguments);
    EXPECT_TRUE(args.Runs(c.command)) << static_cast<int>(c.command);
  }
  const auto args = ambrel::ClassifySetupArguments({L"/AMBREL", L"-PASS:secret", L"a.amb"});
  EXPECT_EQ(args.files, std::vector<std::wstring>{L"a.amb"});                      // the password is no file
  EXPECT_FALSE(ambrel::FindOption(ambrel::SetupOptionTable(), L"/VISTAINSTALL"));  // Ambrel.exe's alone
  EXPECT_FALSE(ambrel::FindOption(ambrel::CallerOptionTable(), L"/FINDFILE_PIPE"));
}

TEST(SetupOptions, TheDrivesToWipeAreLettersWithTheirColonsOrNothing) {
  const auto args = ambrel::ClassifySetupArguments({L"/DESTROYSELDRIVES", L"-WIPEDRIVES:E:F:"});
  EXPECT_TRUE(args.Runs(SetupCommand::DestroySelDrives));
  EXPECT_EQ(args.wipeDrives, L"E:F:");
  EXPECT_TRUE(args.files.empty());
  using Drives = std::vector<std::wstring>;
  const struct {
    const wchar_t* value;
    std::optional<Drives> drives;
  } cases[] = {
      {L"E:F:", Drives{L"E:\\", L"F:\\"}},
      {L"e:\\f:\\E:", Drives{L"E:\\", L"F:\\"}},
      {L"Z:", Drives{L"Z:\\"}},
      {L"", std::nullopt},
      {L"E", std::nullopt},
      {L"E:F", std::nullopt},
      {L"E:\\Windows", std::nullopt},
      {L"1:", std::nullopt},
      {L"\\\\server\\share", std::nullopt},
      {L"E:..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ambrel::ParseWipeDrives(c.value), c.drives) << (&c - cases);
}

// The tools' style: each case is the arguments, what comes out as
// "row:argument" (row - for a positional one), and the fault with its argument.
TEST(ToolOptions, OptionsValuesAndPositionalsInCommandLineOrder) {
  const ambrel::ToolOption table[] = {{"--into", true}, {"--plain"}, {"-h"}};
  using F = ambrel::ToolArgumentFault;
  const struct {
    std::vector<std::string> arguments;
    std::string items;
    F fault;
    size_t faultAt;
  } cases[] = {
      {{}, "", F::None, 0},
      {{"add", "BOX", "--into", "DIR", "file"}, "-:0 -:1 0:3 -:4", F::None, 0},
      {{"--into", "DIR", "add"}, "0:1 -:2", F::None, 0},
      // A value is the next argument, whatever it holds.
      {{"--into", "--plain", "x"}, "0:1 -:2", F::None, 0},
      {{"--into", "--into", "--into"}, "0:1", F::MissingValue, 2},
      {{"-h", "--plain", "-x", "/?"}, "2:0 1:1 -:2 -:3", F::None, 0},
      {{"a", "--into"}, "-:0", F::MissingValue, 1},
      // An unknown "--" option ends the reading; the names are compared exactly.
      {{"a", "--PLAIN", "--into", "D"}, "-:0", F::UnknownOption, 1},
      {{"--plainer"}, "", F::UnknownOption, 0},
      {{"--"}, "", F::UnknownOption, 0},
      {{"-", "--plain=1"}, "-:0", F::UnknownOption, 1},
  };
  for (const auto& c : cases) {
    const ambrel::ToolArguments parsed = ambrel::ParseToolArguments(table, c.arguments);
    std::string items;
    for (const ambrel::ToolArgument& item : parsed.items) {
      if (!items.empty()) items += ' ';
      items += (item.option ? std::to_string(*item.option) : "-") + ":" + std::to_string(item.at);
    }
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(items, c.items) << shown;
    EXPECT_EQ(parsed.fault, c.fault) << shown;
    if (c.fault != F::None) {
      EXPECT_EQ(parsed.faultAt, c.faultAt) << shown;
    }
  }
}

}  // namespace
