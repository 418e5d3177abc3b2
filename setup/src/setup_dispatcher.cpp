#include "setup_dispatcher.h"

#include <optional>

#include "activation.h"
#include "ambrel/options.h"
#include "commands.h"
#include "dialog_set.h"
#include "kvr/family.h"
#include "kvr/service_control.h"
#include "kvr/session_prompt.h"
#include "kvr/settings.h"
#include "ls/errors.h"
#include "ls/reg.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

using C = SetupCommand;


struct PromptOption {
  SetupCommand command;
  TSessionPromptKind kind;
};

constexpr PromptOption kPromptOptions[] = {
    {C::ErrorMessagePipe, TSessionPromptKind::ErrorMessage},
    {C::ChkRegistryPipe, TSessionPromptKind::Registry},
    {C::SupportPipe, TSessionPromptKind::Support},
    {C::YesNoAllPipe, TSessionPromptKind::YesNoAll},
    {C::FindFilePipe, TSessionPromptKind::FindFile},
    {C::GetSaveFileAsPipe, TSessionPromptKind::SaveFileAs},
    {C::EMailPipe, TSessionPromptKind::EMail},
    {C::ImportSavePipe, TSessionPromptKind::ImportSave},
    {C::OpenOrSavePipe, TSessionPromptKind::OpenOrSave},
};

std::optional<SetupCommand> FindSetupOption(const std::wstring& normalised) {
  for (const SetupOption& entry : SetupOptionTable()) {
    if (normalised == entry.text) return entry.command;
    for (const wchar_t* alias : entry.aliases) {
      if (normalised == alias) return entry.command;
    }
  }
  return std::nullopt;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  const std::wstring p = prefix;
  return text.size() >= p.size() && ambrel::NormaliseOption(text.substr(0, p.size())) == p;
}

// The settings dialog ("/SETUP", page 1) and the settings manager (page 0).
bool DoEinstellungen(TStartUpForm& form, int page, const std::wstring& report) {
  ClearLSError(form.Owner() ? form.Owner()->ErrHandler() : nullptr);
  form.SetCancelled(false);
  bool ok = form.Initialised();
  if (ok) {
    bool cancelled = false;
    ok = DYN_DoInputStpManager(form.Owner(), form.Handle(), page, &cancelled);
    form.SetCancelled(cancelled);
  }
  form.Hide();
  ReportResult(form, ok, report);
  return ok;
}

// "/DEACTIVATE" here removes the background service; the settings, the box and
// the file type are Ambrel.exe's to remove.
bool DoDeactivateModule(TStartUpForm& form) {
  if (form.Portable()) return TOstrelReg::DoClientRemove(form.Owner());
  if (form.Initialised()) CheckAndRmvCtrlSer(form.Owner());
  form.Hide();
  return form.Initialised();
}


}  // namespace

const std::vector<SetupOption>& SetupOptionTable() {
  static const std::vector<SetupOption> table = {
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

bool SetupArguments::Runs(SetupCommand c) const {
  if (commands.test(static_cast<size_t>(c))) return true;
  const auto named = FindSetupOption(lastOption);
  return named && *named == c;
}

SetupArguments ClassifySetupArguments(const std::vector<std::wstring>& arguments) {
  SetupArguments result;
  for (const std::wstring& argument : arguments) {
    if (argument.empty()) continue;
    if (argument[0] == L'-') {
      // "-PASS:" is accepted and used by no command; other values are skipped.
      if (StartsWith(argument, L"-SESSIONID:")) result.sessionId = argument.substr(11, 512);
    } else if (argument[0] == L'/') {
      result.anyOption = true;
      result.lastOption = ambrel::NormaliseOption(argument).substr(0, 510);
      if (const auto command = FindSetupOption(result.lastOption)) {
        result.commands.set(static_cast<size_t>(*command));
      }
    } else {
      result.files.push_back(argument);
    }
  }
  return result;
}

void RunSetupDispatcher(TStartUpForm& form) {
  if (!form.Initialised()) return;
  TLSOwner* owner = form.Owner();
  TLSTrace* log = owner ? owner->Trace() : nullptr;
  LS_TRACE_LOG(log, 3, "IN: TfrmDoSetup::tmrStartUpTimer");
  ClearLSError(owner ? owner->ErrHandler() : nullptr);
  form.TakeParentWindow();

  std::wstring root;
  bool ok = TOstrelReg::KVRGetOstrelRootPath(owner, &root, nullptr) && !root.empty();
  TLSStringList prepared;
  for (int i = 1; i < form.ArgumentCount(); ++i) {
    prepared.push_back(TLSTools::PrepareProgamParameter(form.Arguments()[i]));
  }
  const SetupArguments args = ClassifySetupArguments(prepared);
  bool handedBack = false;

  // With user account control, an administrator's start goes back to Ambrel.exe
  // with the same command line and the rights this program received.
  const TElevationFacts facts = StartUpFacts(owner);
  if (ok && facts.vistaOrLater && facts.adminUser) {
    form.Hide();
    handedBack = StartUpProgram(owner, root + L"\\" + kAmbrelProgram, form.CommandLine(), L"", false);
  }

  if (ok && !handedBack && form.ArgumentCount() <= 1) {
    form.SetStatusText(XLS_TXT_BZN_AMBREL(owner));
    ok = DoAmbrel(form, nullptr, 0, false);
  } else if (ok && !handedBack) {
    TLSStringList files = args.files;
    wchar_t buffer[512] = {};
    const DWORD n = GetCurrentDirectoryW(512, buffer);
    const std::wstring currentDir = n > 0 && n < 512 ? std::wstring(buffer, n) : std::wstring();
    for (std::wstring& file : files) {
      std::wstring completed = file;
      if (DoAnalysFilePath(form, currentDir, &completed) &&
          (form.File()->FileExists(completed) || form.File()->DirExist(completed))) {
        file = completed;
      }
    }
    ClearLSError(owner ? owner->ErrHandler() : nullptr);
    const int fileCount = static_cast<int>(files.size());
    if (args.anyOption) {
      if (args.Runs(C::Silent)) {
        owner->SetFlag(LS_OWNER_SILENT, true);
      } else if (args.Runs(C::FullSilent)) {
        owner->SetFlag(LS_OWNER_SILENT, true);
        owner->SetFlag(LS_OWNER_FULL_SILENT, true);
      }
      if (args.Runs(C::Setup)) {
        form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
        ok = DoEinstellungen(form, 1, L"");
      }
      if (args.Runs(C::SetupManager)) {
        form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
        ok = DoEinstellungen(form, 0, XLS_ERR_SETTINGS(owner));
      }
      if (args.Runs(C::Ambrel)) {
        form.SetStatusText(XLS_TXT_BZN_AMBREL(owner));
        ok = DoAmbrel(form, &files, fileCount, false);
      }
      if (args.Runs(C::Activate)) {
        form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
        KVRSetRootCertificates(form.Owner(), false);
        ClearLSError(owner->ErrHandler());  // the certificate files are optional
        ok = CheckAndAddCtrlSer(owner, false);
      }
      if (args.Runs(C::Deactivate)) {
        form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
        ok = DoDeactivateModule(form);
      }
      if (args.Runs(C::ActivateUser)) {
        DoActivateUser(form, [&] { return DoEinstellungen(form, 1, L""); });
      }
      if (args.Runs(C::ReactivateUser)) {
        form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
        DoEinstellungen(form, 1, L"");
        ok = true;
      }
      if (args.Runs(C::ShowSupport)) {
        form.SetStatusText(XLS_TXT_BZN_SUPPORT_ORDER(owner));
        ok = DYN_DoInputSupport(owner, form.Handle());
        form.Hide();
      }
      if (args.Runs(C::AddRootCert)) ok = KVRSetRootCertificates(form.Owner(), false);
      if (args.Runs(C::RmvRootCert)) ok = KVRSetRootCertificates(form.Owner(), true);
      for (const PromptOption& prompt : kPromptOptions) {
        if (!ok || !args.Runs(prompt.command)) continue;
        form.SetCaption(prompt.command == C::FindFilePipe ? XLS_TXT_SEARCHRESULT(owner)
                        : prompt.command == C::EMailPipe  ? XLS_GLOBAL_EMAIL(owner)
                                                          : XLS_TXT_BZN_AMBREL(owner));
        bool cancelled = false;
        KVRShowSessionPrompt(owner, form.Handle(), prompt.kind, args.sessionId, &cancelled);
        if (cancelled) form.SetCancelled(true);
      }
    } else {
      ok = DoAmbrel(form, &files, fileCount, false);
    }
  }

  ReportResult(form, ok, XLS_ERR_INVALID_PARM(owner));
  if (!args.sessionId.empty()) WriteAbortReply(form, args.sessionId);
  LS_TRACE_LOG(log, 3, "OUT: TfrmDoSetup::tmrStartUpTimer: RetVal = %d", ok);
  form.Close();
}
