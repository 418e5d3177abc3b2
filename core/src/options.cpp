/*
 * Splits and classifies command-line arguments. SortArguments puts wide-string tokens into three
 * groups: dash-prefixed named values, slash options and file names. Two static tables map slash
 * options and their aliases to caller and setup commands, and these tables feed FindOption and
 * ParseArguments. ParseWipeDrives turns a packed drive list into root paths. ParseToolArguments
 * matches narrow tool arguments against a table supplied by the caller and records, for each one,
 * its table row and the index of the token it used.
 */
#include "ambrel/options.h"

#include <algorithm>

namespace ambrel {
namespace {

constexpr std::wstring_view kSessionPrefix = L"-SESSIONID:";
constexpr std::wstring_view kTargetPrefix = L"-TARGET:";
constexpr std::wstring_view kWipeDrivesPrefix = L"-WIPEDRIVES:";

// The prefixes are upper case, so after normalising the slice "-sessionid:" and "-SessionId:" both
// match.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && NormaliseOption(text.substr(0, prefix.size())) == prefix;
}

// The text itself, or nothing when it does not fit its slot.
std::wstring Fitting(std::wstring_view text, size_t slot) {
  return text.size() <= slot ? std::wstring(text) : std::wstring();
}

}  // namespace

// Trims spaces and tabs at both ends and upper-cases only ASCII a-z. For example, " /silent "
// gives "/SILENT", and an all-blank option gives an empty string.
std::wstring NormaliseOption(std::wstring_view option) {
  const size_t first = option.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return {};
  const size_t last = option.find_last_not_of(L" \t");
  std::wstring text(option.substr(first, last - first + 1));
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

// Trims blanks, drops one leading quote, and drops one trailing quote only if a leading one was
// dropped. Blanks and quotes inside stay: "\"C:\\a b\"" gives C:\a b, and a lone quote gives an
// empty string.
std::wstring PrepareArgument(std::wstring_view argument) {
  const size_t first = argument.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return {};
  std::wstring_view value = argument.substr(first, argument.find_last_not_of(L" \t") - first + 1);
  if (value.front() == L'"') {
    value.remove_prefix(1);
    if (!value.empty() && value.back() == L'"') value.remove_suffix(1);
  }
  return std::wstring(value);
}

SortedArguments SortArguments(const std::vector<std::wstring>& arguments) {
  SortedArguments result;
  for (const std::wstring& argument : arguments) {
    if (argument.empty()) continue;  // no token of a split line is empty
    const std::wstring_view text(argument);
    // A token starting with '-' is a named value, and one with an unknown prefix is dropped
    // without trace. A '/' token is an option, and anything else is a file name.
    if (text[0] == L'-') {
      if (StartsWithNoCase(text, kSessionPrefix)) {
        // A session id longer than kMaxSessionIdLength becomes empty rather than truncated. For
        // each named value, a later occurrence overwrites an earlier one.
        result.sessionId = Fitting(PrepareArgument(text.substr(kSessionPrefix.size())), kMaxSessionIdLength);
      } else if (StartsWithNoCase(text, kTargetPrefix)) {
        result.target = PrepareArgument(text.substr(kTargetPrefix.size()));
      } else if (StartsWithNoCase(text, kWipeDrivesPrefix)) {
        result.wipeDrives = PrepareArgument(text.substr(kWipeDrivesPrefix.size()));
      }
    } else if (text[0] == L'/') {
      result.anyOption = true;
      // An option that is too long is still pushed, as an empty string, so anyOption is set and
      // positions are kept.
      result.options.push_back(Fitting(NormaliseOption(PrepareArgument(text)), kMaxOptionLength));
    } else {
      result.files.push_back(PrepareArgument(text));
    }
  }
  return result;
}

const OptionTable<CallerCommand>& CallerOptionTable() {
  using C = CallerCommand;
  // Each row holds the command, its main name and any aliases, all in the upper-case form
  // NormaliseOption produces. The table is built once, on first call.
  static const OptionTable<CallerCommand> table = {
      {C::Silent, L"/SILENT", {}},
      {C::FullSilent, L"/FULLSILENT", {}},
      {C::ErrorMessagePipe, L"/ERRORMESSAGE_PIPE", {}},
      {C::ChkRegistryPipe, L"/CHKREGISTRY_PIPE", {}},
      {C::SupportPipe, L"/SUPPORT_PIPE", {}},
      {C::YesNoAllPipe, L"/YESNOALL_PIPE", {}},
      {C::GetSaveFileAsPipe, L"/GETSAVEFILEAS_PIPE", {}},
      {C::ImportSavePipe, L"/IMPORTSAVE_PIPE", {}},
      {C::OpenOrSavePipe, L"/OPENORSAVE_PIPE", {}},
      {C::AddManifest, L"/ADDMANIFEST", {}},
      {C::Activate, L"/ACTIVATE", {L"/VISTAINSTALL", L"/INSTALL"}},
      {C::Deactivate, L"/DEACTIVATE", {L"/UNINSTALL"}},
      {C::Setup, L"/SETUP", {L"/SETUPAFTERUPDATE"}},
      {C::SetupManager, L"/SETUPMANAGER", {}},
      {C::Properties, L"/PROPERTIES", {}},
      {C::About, L"/ABOUT", {}},
      {C::ShowSupport, L"/SHOWSUPPORT", {}},
      {C::ActivateUser, L"/ACTIVATEUSR", {}},
  };
  return table;
}

std::optional<CallerCommand> FindCallerOption(std::wstring_view option) {
  return FindOption(CallerOptionTable(), option);
}

CallerArguments ClassifyCallerArguments(const std::vector<std::wstring>& arguments) {
  return ParseArguments(CallerOptionTable(), arguments);
}

const OptionTable<SetupCommand>& SetupOptionTable() {
  using C = SetupCommand;
  // This table differs from the caller table, for example in /AMBREL and the root-certificate
  // commands. Here /ACTIVATE has only /INSTALL as an alias.
  static const OptionTable<SetupCommand> table = {
      {C::Silent, L"/SILENT", {}},
      {C::FullSilent, L"/FULLSILENT", {}},
      {C::Setup, L"/SETUP", {L"/SETUPAFTERUPDATE"}},
      {C::SetupManager, L"/SETUPMANAGER", {}},
      {C::Ambrel, L"/AMBREL", {}},
      {C::Activate, L"/ACTIVATE", {L"/INSTALL"}},
      {C::Deactivate, L"/DEACTIVATE", {L"/UNINSTALL"}},
      {C::ActivateUser, L"/ACTIVATEUSR", {}},
      {C::ReactivateUser, L"/REACTIVATEUSR", {}},
      {C::ShowSupport, L"/SHOWSUPPORT", {}},
      {C::AddRootCert, L"/ADDROOTCERT", {}},
      {C::RmvRootCert, L"/RMVROOTCERT", {}},
      {C::DestroySelDrives, L"/DESTROYSELDRIVES", {}},
      {C::ErrorMessagePipe, L"/ERRORMESSAGE_PIPE", {}},
      {C::ChkRegistryPipe, L"/CHKREGISTRY_PIPE", {}},
      {C::SupportPipe, L"/SUPPORT_PIPE", {}},
      {C::YesNoAllPipe, L"/YESNOALL_PIPE", {}},
      {C::FindFilePipe, L"/FINDFILE_PIPE", {}},
      {C::GetSaveFileAsPipe, L"/GETSAVEFILEAS_PIPE", {}},
      {C::EMailPipe, L"/EMAIL_PIPE", {}},
      {C::ImportSavePipe, L"/IMPORTSAVE_PIPE", {}},
      {C::OpenOrSavePipe, L"/OPENORSAVE_PIPE", {}},
  };
  return table;
}

SetupArguments ClassifySetupArguments(const std::vector<std::wstring>& arguments) {
  return ParseArguments(SetupOptionTable(), arguments);
}

// Drives are packed without separators, as a letter and a colon with an optional backslash. For
// example, "c:D:\e:" gives C:\, D:\, E:\. Letters are upper-cased, a repeated drive keeps only its
// first place, and any other character or an empty value gives nullopt.
std::optional<std::vector<std::wstring>> ParseWipeDrives(std::wstring_view value) {
  std::vector<std::wstring> drives;
  for (size_t at = 0; at < value.size();) {
    wchar_t letter = value[at];
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    if (letter < L'A' || letter > L'Z' || at + 1 >= value.size() || value[at + 1] != L':')
      return std::nullopt;
    at += 2;
    if (at < value.size() && value[at] == L'\\') ++at;
    const std::wstring root{letter, L':', L'\\'};
    if (std::find(drives.begin(), drives.end(), root) == drives.end()) drives.push_back(root);
  }
  if (drives.empty()) return std::nullopt;
  return drives;
}

ToolArguments ParseToolArguments(std::span<const ToolOption> table,
                                 const std::vector<std::string>& arguments) {
  ToolArguments result;
  // Names match exactly and case-sensitively. A value option consumes the next token as-is, even
  // one starting with "--", and records that token's index.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const ToolOption& option) { return option.name == argument; });
    // An unmatched token starting with "--" stops parsing with UnknownOption. Any other unmatched
    // token is kept as a positional item with no table row.
    if (row == table.end()) {
      if (argument.starts_with("--")) {
        result.fault = ToolArgumentFault::UnknownOption;
        result.faultAt = i;
        return result;
      }
      result.items.push_back({std::nullopt, i});
      continue;
    }
    const size_t option = static_cast<size_t>(row - table.begin());
    if (!row->takesValue) {
      result.items.push_back({option, i});
    } else if (i + 1 < arguments.size()) {
      result.items.push_back({option, ++i});
    } else {
      // A value option as the last token stops parsing at its own index with MissingValue; items
      // already collected stay in the result.
      result.fault = ToolArgumentFault::MissingValue;
      result.faultAt = i;
      return result;
    }
  }
  return result;
}

}  // namespace ambrel
