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
#include "dlgload/dyn.h"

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

using Arguments = ambrel::SetupArguments;

// "/DESTROYSELDRIVES -WIPEDRIVES:E:F:": the wipe dialog for those drives, here
// (and only here) with the wipe of a whole removable drive offered. Like every
// elevated action it runs only from a folder that only administrators change.
bool DoDestroySelDrives(TStartUpForm& form, const Arguments& args) {
  TLSOwner* owner = form.Owner();
  form.SetStatusText(XLS_TXT_DESTROY_DRIVES(owner));
  ClearLSError(LSErr(owner));
  form.SetCancelled(false);
  const auto drives = ambrel::ParseWipeDrives(args.wipeDrives);
  if (!drives) {
    SetLSErrorText(LSErr(owner), 1000, L"TfrmDoSetup::DoDestroySelDrives failed!",
                   XLS_ERR_INVALID_PARM(owner));
    return false;
  }
  if (!KVRMayChangeMachineFrom(owner)) return false;
  int level = 1;
  if (!TOstrelReg::KVRGetRegOptKVRDriveWipeLevel(owner, &level) || level < 1) level = 1;
  TOstrelDyn dyn(owner);
  dyn.DYN_AllowDriveWipe(true);
  bool cancelled = false;
  const bool ok = dyn.DYN_DoInputSchredder(form.Handle(), *drives, 9, cancelled, level);
  form.SetCancelled(cancelled);
  form.Hide();
  return ok;
}

// The settings dialog, the settings manager and the box. Each command that
// runs gives the result; ok stays otherwise.
bool RunSettingsCommands(TStartUpForm& form, const Arguments& args, TLSStringList& files, bool ok) {
  TLSOwner* owner = form.Owner();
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
    ok = DoAmbrel(form, &files, static_cast<int>(files.size()), false);
  }
  return ok;
}

// The service and the module: activation, deactivation, a user's activation.
bool RunModuleCommands(TStartUpForm& form, const Arguments& args, bool ok) {
  TLSOwner* owner = form.Owner();
  if (args.Runs(C::Activate)) {
    form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
    // Nothing of the machine's changes from a folder others could change.
    ok = KVRMayChangeMachineFrom(owner);
    if (ok) {
      KVRSetRootCertificates(owner, false);
      ClearLSError(owner->ErrHandler());  // the certificate files are optional
      ok = CheckAndAddCtrlSer(owner, false);
    }
  }
  if (args.Runs(C::Deactivate)) {
    form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
    ok = DoDeactivateModule(form);
  }
  if (args.Runs(C::ActivateUser)) DoActivateUser(form, [&] { return DoEinstellungen(form, 1, L""); });
  if (args.Runs(C::ReactivateUser)) {
    form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
    DoEinstellungen(form, 1, L"");
    ok = true;
  }
  return ok;
}

// Support, the root certificates and, when all went well, the prompts that
// other processes asked for.
bool RunSupportCommands(TStartUpForm& form, const Arguments& args, bool ok) {
  TLSOwner* owner = form.Owner();
  if (args.Runs(C::ShowSupport)) {
    form.SetStatusText(XLS_TXT_BZN_SUPPORT_ORDER(owner));
    ok = DYN_DoInputSupport(owner, form.Handle());
    form.Hide();
  }
  if (args.Runs(C::AddRootCert)) ok = KVRSetRootCertificates(owner, false);
  if (args.Runs(C::RmvRootCert)) ok = KVRSetRootCertificates(owner, true);
  if (args.Runs(C::DestroySelDrives)) ok = DoDestroySelDrives(form, args);
  if (ok) {
    for (const TSessionPromptKind kind : RequestedPrompts(ambrel::SetupOptionTable(), args)) {
      ShowRequestedPrompt(form, kind, args.sessionId);
    }
  }
  return ok;
}

// What the command line asks for, in the table's running order; without
// arguments the box opens.
bool RunCommandLine(TStartUpForm& form, const Arguments& args) {
  TLSOwner* owner = form.Owner();
  if (form.ArgumentCount() <= 1) {
    form.SetStatusText(XLS_TXT_BZN_AMBREL(owner));
    return DoAmbrel(form, nullptr, 0, false);
  }
  TLSStringList files = args.files;
  CompleteFileArguments(form, &files);
  if (!args.anyOption) return DoAmbrel(form, &files, static_cast<int>(files.size()), false);
  ApplySilentOptions(owner, args);
  bool ok = RunSettingsCommands(form, args, files, true);
  ok = RunModuleCommands(form, args, ok);
  return RunSupportCommands(form, args, ok);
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
  const Arguments args = ReadStartUpArguments(form, ambrel::SetupOptionTable());

  // With user account control, an administrator's start goes back to Ambrel.exe
  // with the same command line and the rights this program received. The wipe
  // of whole drives is this program's alone.
  bool handedBack = false;
  const TElevationFacts facts = StartUpFacts(owner);
  if (ok && facts.vistaOrLater && facts.adminUser && !args.Runs(C::DestroySelDrives)) {
    form.Hide();
    handedBack = StartUpProgram(owner, root + L"\\" + kAmbrelProgram, form.CommandLine(), L"", false);
  }
  if (ok && !handedBack) ok = RunCommandLine(form, args);

  ReportResult(form, ok, XLS_ERR_INVALID_PARM(owner));
  if (!args.sessionId.empty()) WriteAbortReply(form, args.sessionId);
  trace.Result(ok);
  form.Close();
}
