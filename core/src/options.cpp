#include "ambrel/options.h"

namespace ambrel {
namespace {

constexpr std::wstring_view kSessionPrefix = L"-SESSIONID:";
constexpr std::wstring_view kTargetPrefix = L"-TARGET:";
constexpr size_t kMaxSessionId = 512;
constexpr size_t kMaxOption = 510;

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && NormaliseOption(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

const std::vector<CallerOption>& CallerOptionTable() {
  using C = CallerCommand;
  static const std::vector<CallerOption> table = {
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

std::optional<CallerCommand> FindCallerOption(std::wstring_view option) {
  const std::wstring text = NormaliseOption(option);
  for (const CallerOption& entry : CallerOptionTable()) {
    if (text == entry.text) return entry.command;
    for (const wchar_t* alias : entry.aliases) {
      if (text == alias) return entry.command;
    }
  }
  return std::nullopt;
}

bool CallerArguments::Runs(CallerCommand c) const {
  if (Has(c)) return true;
  const auto named = FindCallerOption(lastOption);
  return named && *named == c;
}

CallerArguments ClassifyCallerArguments(const std::vector<std::wstring>& arguments) {
  CallerArguments result;
  for (const std::wstring& argument : arguments) {
    if (argument.empty()) continue;
    if (argument[0] == L'-') {
      if (StartsWithNoCase(argument, kSessionPrefix)) {
        // Too long for its slot: refused, as a cut identifier names another session.
        const std::wstring_view id = std::wstring_view(argument).substr(kSessionPrefix.size());
        result.sessionId = id.size() <= kMaxSessionId ? id : std::wstring_view();
      } else if (StartsWithNoCase(argument, kTargetPrefix)) {
        result.target = argument.substr(kTargetPrefix.size());
      }
    } else if (argument[0] == L'/') {
      result.anyOption = true;
      // Too long for its slot: it names no command (cut, it could name one).
      std::wstring option = NormaliseOption(argument);
      result.lastOption = option.size() <= kMaxOption ? std::move(option) : std::wstring();
      if (const auto command = FindCallerOption(result.lastOption)) {
        result.commands.set(static_cast<size_t>(*command));
      }
    } else {
      result.files.push_back(argument);
    }
  }
  return result;
}

}  // namespace ambrel
