#include "setup/setup_dispatcher.h"

#include "ambrel/options.h"
#include "caller/activation.h"
#include "caller/arguments.h"
#include "caller/commands.h"
#include "caller/dialog_set.h"
#include "kvr/family.h"
#include "kvr/service_control.h"
#include "kvr/session_prompt.h"
#include "kvr/settings.h"
#include "ls/errors.h"
#include "ls/reg.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

using C = ambrel::SetupCommand;

// The settings dialog ("/SETUP", page 1) and the settings manager (page 0).
bool DoEinstellungen(TStartUpForm& form, int page, const std::wstring& report) {
  ClearLSError(LSErr(form.Owner()));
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

void RunSetupDispatcher(TStartUpForm& form) {
  if (!form.Initialised()) return;
  TLSOwner* owner = form.Owner();
  TLSTraceScope trace(LSLog(owner), "TfrmDoSetup::tmrStartUpTimer");
  ClearLSError(LSErr(owner));
  form.TakeParentWindow();

  std::wstring root;
  bool ok = TOstrelReg::KVRGetOstrelRootPath(owner, &root, nullptr) && !root.empty();
  const ambrel::SetupArguments args = ReadStartUpArguments(form, ambrel::SetupOptionTable());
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
    CompleteFileArguments(form, &files);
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
      if (ok) {
        for (const TSessionPromptKind kind : RequestedPrompts(ambrel::SetupOptionTable(), args)) {
          ShowRequestedPrompt(form, kind, args.sessionId);
        }
      }
    } else {
      ok = DoAmbrel(form, &files, fileCount, false);
    }
  }

  ReportResult(form, ok, XLS_ERR_INVALID_PARM(owner));
  if (!args.sessionId.empty()) WriteAbortReply(form, args.sessionId);
  trace.Result(ok);
  form.Close();
}
