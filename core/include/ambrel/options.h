// The command line of Ambrel.exe: classifying its arguments and the table of
// options with their aliases and the fixed order in which their commands run.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// Commands, in the order they run (the order on the command line does not matter).
enum class CallerCommand {
  Silent,
  FullSilent,
  ErrorMessagePipe,
  ChkRegistryPipe,
  SupportPipe,
  YesNoAllPipe,
  GetSaveFileAsPipe,
  ImportSavePipe,
  OpenOrSavePipe,
  AddManifest,
  Activate,
  Deactivate,
  Setup,
  SetupManager,
  Properties,
  About,
  ShowSupport,
  ActivateUser,
  Count
};

struct CallerOption {
  CallerCommand command;
  const wchar_t* text;                  // "/SILENT"
  std::vector<const wchar_t*> aliases;  // "/INSTALL" for "/ACTIVATE", ...
};

// The whole table in running order.
const std::vector<CallerOption>& CallerOptionTable();

// The command of an option text, compared without regard to case after
// trimming blanks; nullopt for an option not in the table.
std::optional<CallerCommand> FindCallerOption(std::wstring_view option);

// Trims blanks on both sides and upper-cases ASCII letters (options are ASCII).
std::wstring NormaliseOption(std::wstring_view option);

// The arguments after the program path, sorted by kind: "-" value arguments,
// "/" options, anything else file arguments. Every argument was already
// stripped of the quotes the splitter leaves on quoted tokens.
struct CallerArguments {
  std::bitset<static_cast<size_t>(CallerCommand::Count)> commands;
  bool anyOption = false;
  std::wstring lastOption;  // normalised; empty when longer than 510 characters
  std::wstring sessionId;   // after "-SESSIONID:"; empty when longer than 512 characters
  std::wstring target;      // after "-TARGET:" (read, used by no command)
  std::vector<std::wstring> files;

  bool Has(CallerCommand c) const { return commands.test(static_cast<size_t>(c)); }
  // A command runs when its flag is set or the last option names it.
  bool Runs(CallerCommand c) const;
};

CallerArguments ClassifyCallerArguments(const std::vector<std::wstring>& arguments);

}  // namespace ambrel
