// The command lines of the start-up programs: one parser, parameterised by each
// program's table of options (the commands with their texts and aliases, in
// the fixed order in which the commands run; the order on the command line
// does not matter).
//
// After the program path each argument is one of three kinds: "-NAME:value"
// carries a value ("-SESSIONID:", "-TARGET:"; others are skipped), "/NAME"
// names a command (compared without regard to case after trimming blanks), and
// anything else is a file argument. The kind is decided on the token as the
// splitter left it (ambrel/cmdline.h), so a quoted token is always a file
// argument, whatever it holds ("/SETUP" in quotes names a file, "" an empty
// one); the quotes go only after that.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// The slots of the classic programs. A longer value is refused, never cut: a
// cut option or identifier could name another command or session.
inline constexpr size_t kMaxOptionLength = 510;
inline constexpr size_t kMaxSessionIdLength = 512;

// Trims blanks on both sides and upper-cases ASCII letters (options are ASCII).
std::wstring NormaliseOption(std::wstring_view option);

// An argument's value: blanks trimmed on both sides, and the quotes that the
// splitter leaves on a quoted token removed (the opening one, and the closing
// one when there is one).
std::wstring PrepareArgument(std::wstring_view argument);

// The kinds of a command line, before any table is asked. The arguments are the
// tokens after the program path as split, quotes kept; every value below is
// prepared (PrepareArgument).
struct SortedArguments {
  bool anyOption = false;
  std::vector<std::wstring> options;  // normalised; empty for one too long for its slot
  std::wstring sessionId;             // after "-SESSIONID:"; empty when too long
  std::wstring target;                // after "-TARGET:"
  std::wstring wipeDrives;            // after "-WIPEDRIVES:" ("E:F:")
  std::vector<std::wstring> files;    // one row per file argument, an empty one too
};
SortedArguments SortArguments(const std::vector<std::wstring>& arguments);

// One option of a program: the command it names, its text ("/SETUP") and its
// aliases ("/SETUPAFTERUPDATE").
template <class Command>
struct CommandOption {
  Command command;
  const wchar_t* text;
  std::vector<const wchar_t*> aliases;
};

// A program's options in running order; Command is an enum whose last
// enumerator is Count.
template <class Command>
using OptionTable = std::vector<CommandOption<Command>>;

// The command of an option text (normalised first); nullopt for an option not
// in the table.
template <class Command>
std::optional<Command> FindOption(const OptionTable<Command>& table, std::wstring_view option) {
  const std::wstring text = NormaliseOption(option);
  for (const CommandOption<Command>& entry : table) {
    if (text == entry.text) return entry.command;
    for (const wchar_t* alias : entry.aliases) {
      if (text == alias) return entry.command;
    }
  }
  return std::nullopt;
}

// A command line read with a program's table.
template <class Command>
struct ParsedArguments {
  std::bitset<static_cast<size_t>(Command::Count)> commands;
  bool anyOption = false;
  std::wstring lastOption;             // normalised; empty when longer than kMaxOptionLength
  std::optional<Command> lastCommand;  // the command the last option names
  std::wstring sessionId;              // empty when longer than kMaxSessionIdLength
  std::wstring target;                 // read, used by no command
  std::wstring wipeDrives;             // "-WIPEDRIVES:" ("E:F:"), see ParseWipeDrives
  std::vector<std::wstring> files;

  bool Has(Command c) const { return commands.test(static_cast<size_t>(c)); }
  // A command runs when its flag is set or the last option names it.
  bool Runs(Command c) const { return Has(c) || lastCommand == c; }
};

template <class Command>
ParsedArguments<Command> ParseArguments(const OptionTable<Command>& table,
                                        const std::vector<std::wstring>& arguments) {
  SortedArguments sorted = SortArguments(arguments);
  ParsedArguments<Command> result;
  result.anyOption = sorted.anyOption;
  for (const std::wstring& option : sorted.options) {
    result.lastOption = option;
    result.lastCommand = FindOption(table, option);
    if (result.lastCommand) result.commands.set(static_cast<size_t>(*result.lastCommand));
  }
  result.sessionId = std::move(sorted.sessionId);
  result.target = std::move(sorted.target);
  result.wipeDrives = std::move(sorted.wipeDrives);
  result.files = std::move(sorted.files);
  return result;
}

// Ambrel.exe's commands, in the order they run.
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
using CallerOption = CommandOption<CallerCommand>;
using CallerArguments = ParsedArguments<CallerCommand>;
const OptionTable<CallerCommand>& CallerOptionTable();
std::optional<CallerCommand> FindCallerOption(std::wstring_view option);
CallerArguments ClassifyCallerArguments(const std::vector<std::wstring>& arguments);

// AmbrelSetup.exe's commands, in the order they run.
enum class SetupCommand {
  Silent,
  FullSilent,
  Setup,
  SetupManager,
  Ambrel,
  Activate,
  Deactivate,
  ActivateUser,
  ReactivateUser,
  ShowSupport,
  AddRootCert,
  RmvRootCert,
  DestroySelDrives,
  ErrorMessagePipe,
  ChkRegistryPipe,
  SupportPipe,
  YesNoAllPipe,
  FindFilePipe,
  GetSaveFileAsPipe,
  EMailPipe,
  ImportSavePipe,
  OpenOrSavePipe,
  Count
};
using SetupOption = CommandOption<SetupCommand>;
using SetupArguments = ParsedArguments<SetupCommand>;
const OptionTable<SetupCommand>& SetupOptionTable();
SetupArguments ClassifySetupArguments(const std::vector<std::wstring>& arguments);

// The drives of "-WIPEDRIVES:": drive letters each with its colon and an
// optional backslash ("E:F:", "e:\f:\"), as roots "E:\", "F:\" in the order
// given, each once. Nothing when the text is empty or holds anything else.
std::optional<std::vector<std::wstring>> ParseWipeDrives(std::wstring_view value);

// The command lines of the command-line tools (ambrel-cli, ambrel-crypt),
// a style of their own: options known by a table ("--into DIR", "--plain",
// "-h"), each either a switch or followed by its value (the next argument,
// whatever it holds), and positional arguments before, between and after
// them. An argument that starts with "--" and is not in the table is an
// unknown option. Arguments are UTF-8; the result names them by position.
struct ToolOption {
  std::string_view name;
  bool takesValue = false;
};

enum class ToolArgumentFault { None, MissingValue, UnknownOption };

struct ToolArgument {
  std::optional<size_t> option;  // its row in the table; none for a positional argument
  size_t at = 0;                 // the argument: the option's value, a switch itself, or the positional one
};

struct ToolArguments {
  std::vector<ToolArgument> items;  // in command-line order, up to a fault
  ToolArgumentFault fault = ToolArgumentFault::None;
  size_t faultAt = 0;  // the argument at fault: the option without a value, or the unknown one
};

// Reads arguments (the program's name left out) until the end or the first fault.
ToolArguments ParseToolArguments(std::span<const ToolOption> table,
                                 const std::vector<std::string>& arguments);

}  // namespace ambrel
