#include "ambrel/options.h"

#include <gtest/gtest.h>

namespace {

using ambrel::CallerCommand;
using ambrel::ClassifyCallerArguments;

TEST(CallerOptions, OptionsAliasesAndCase) {
  const struct {
    const wchar_t* text;
    std::optional<CallerCommand> command;
  } cases[] = {
      {L"/SETUP", CallerCommand::Setup},
      {L"/setup", CallerCommand::Setup},
      {L"  /SetupAfterUpdate ", CallerCommand::Setup},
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

TEST(CallerOptions, TableRunsInItsOwnOrder) {
  const auto& table = ambrel::CallerOptionTable();
  ASSERT_EQ(table.size(), static_cast<size_t>(CallerCommand::Count));
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(static_cast<size_t>(table[i].command), i);
}

TEST(CallerOptions, ArgumentsAreSortedByKind) {
  const auto args = ClassifyCallerArguments({L"/deactivate", L"report.doc.amb", L"-SESSIONID:7",
                                             L"-TARGET:C:\\x", L"-OTHER", L"/ACTIVATE",
                                             L"C:\\My Files\\b.amb", L"/unknown"});
  EXPECT_TRUE(args.anyOption);
  EXPECT_TRUE(args.Has(CallerCommand::Activate));
  EXPECT_TRUE(args.Has(CallerCommand::Deactivate));
  EXPECT_FALSE(args.Has(CallerCommand::Setup));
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
  EXPECT_EQ(ClassifyCallerArguments({std::wstring(L"-SESSIONID:") + std::wstring(600, L'9')})
                .sessionId.size(),
            512u);
}

}  // namespace
