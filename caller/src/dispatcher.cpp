#include "caller/dispatcher.h"

#include "caller/dialog_set.h"

#include "caller/activation.h"
#include "ambrel/options.h"
#include "caller/arguments.h"
#include "caller/commands.h"
#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

using ambrel::CallerCommand;

// A whole decimal number, as "/PROPERTIES" expects its two arguments.
bool IsNumber(const std::wstring& text) {
  if (text.empty() || text.size() > 10) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

using C = CallerCommand;
using Arguments = ambrel::CallerArguments;

// The prompts other processes asked for; true when there was one (it reports
// for itself).
bool ShowPrompts(TStartUpForm& form, const Arguments& args) {
  const std::vector<TSessionPromptKind> kinds = RequestedPrompts(ambrel::CallerOptionTable(), args);
  for (const TSessionPromptKind kind : kinds) ShowRequestedPrompt(form, kind, args.sessionId);
  return !kinds.empty();
}

// Manifest, activation and deactivation of the module. Each command that
// runs gives the result; ok stays otherwise.
bool RunModuleCommands(TStartUpForm& form, const Arguments& args, bool ok, bool* showError) {
  TLSOwner* owner = form.Owner();
  if (args.Runs(C::AddManifest)) {
    *showError = false;
    ok = DoAddManifest(form);
    form.Hide();
  }
  if (args.Runs(C::Activate)) {
    if (DoElevationHandOff(form, XLS_PROGRAM_NAME(owner))) ok = DoStartSAModule(form, true);
    form.Hide();
  }
  if (args.Runs(C::Deactivate)) {
    ok = DoSADeactivateModule(form, true);
    form.Hide();
  }
  return ok;
}

// "/PROPERTIES" with the two numbers that name the crypt operation's properties.
bool ShowCryptProperties(TStartUpForm& form, const Arguments& args) {
  TLSOwner* owner = form.Owner();
  form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
  if (args.files.size() < 2 || !IsNumber(args.files[0]) || !IsNumber(args.files[1])) {
    SetLSErrorText(owner->ErrHandler(), 1000, L"TfrmDoCaller::DoProperties failed!",
                   XLS_ERR_INVALID_PARM(owner));
    return false;
  }
  form.Hide();
  bool cancelled = false;
  const bool ok = DYN_DoInputCryptProp(owner, nullptr, &cancelled);
  form.SetCancelled(cancelled);
  return ok;
}

// The settings dialog, the settings manager and the crypt properties.
bool RunSettingsCommands(TStartUpForm& form, const Arguments& args, bool ok) {
  TLSOwner* owner = form.Owner();
  if (args.Runs(C::Setup)) {
    form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
    bool cancelled = false;
    ok = DYN_DoInputStpManager(owner, form.Handle(), 1, &cancelled);
    form.SetCancelled(cancelled);
    form.Hide();
  }
  if (args.Runs(C::SetupManager)) {
    form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
    if (DoElevationHandOff(form, XLS_PROGRAM_NAME(owner))) ok = DoStartSAModule(form, false);
    form.Hide();
  }
  if (args.Runs(C::Properties)) ok = ShowCryptProperties(form, args);
  return ok;
}

// About, support and the activation for a user.
bool RunInformationCommands(TStartUpForm& form, const Arguments& args, bool ok) {
  TLSOwner* owner = form.Owner();
  if (args.Runs(C::About)) {
    form.Hide();
    ok = TOstrelDyn(owner).DYN_DoShowAbout(nullptr, XLS_PROGRAM_NAME(owner));
  }
  if (args.Runs(C::ShowSupport)) {
    form.SetStatusText(XLS_TXT_BZN_SUPPORT_ORDER(owner));
    ok = DYN_DoInputSupport(owner, form.Handle());
    form.Hide();
  }
  if (args.Runs(C::ActivateUser)) DoActivateUser(form, [&] { return DoStartSAModule(form, true); });
  return ok;
}

// A start without arguments, or one whose files could not be opened, sets the
// module up (once) and opens the box. An administrator without rights is
// offered to start with them; the next module start then activates.
bool StartWithoutArguments(TStartUpForm& form, Arguments& args) {
  if (!ElevationWanted(form)) return DoStartSAModule(form, false);
  TLSOwner* owner = form.Owner();
  form.Hide();
  DoCheckAndSetVersion(form, true);
  bool proceed = true;
  if (TLSError::StdAskMsg(owner, form.Handle(), XLS_PROGRAM_NAME(owner), XLS_ASK_EXECUTE_AS_ADMIN(owner)) ==
      IDYES) {
    proceed = !StartAdministrativeProgram(form, form.CommandLine());
  }
  const bool ok = !proceed || DoAmbrel(form, &args.files, static_cast<int>(args.files.size()), false);
  form.Hide();
  return ok;
}

}  // namespace

void RunCallerDispatcher(TStartUpForm& form) {
  if (!form.Initialised()) return;
  TLSTraceScope trace(LSLog(form.Owner()), "TfrmDoCaller::tmrStartUpTimer");
  form.TakeParentWindow();

  const bool hadArguments = form.ArgumentCount() > 1;
  Arguments args = ReadStartUpArguments(form, ambrel::CallerOptionTable());
  bool ok = hadArguments;
  bool showError = true;
  if (hadArguments) {
    CompleteFileArguments(form, &args.files);
    if (args.anyOption) {
      // In the table's running order.
      ApplySilentOptions(form.Owner(), args);
      if (ShowPrompts(form, args)) showError = false;
      ok = RunModuleCommands(form, args, ok, &showError);
      ok = RunSettingsCommands(form, args, ok);
      ok = RunInformationCommands(form, args, ok);
    }
    if (ok && !args.anyOption) ok = DoAmbrel(form, &args.files, static_cast<int>(args.files.size()), true);
  }
  // Without an option, a start that did not work out (a box file that could
  // not be opened, told by DoAmbrel) ends in the box window all the same, as a
  // start without arguments does.
  if (!ok && !args.anyOption) ok = StartWithoutArguments(form, args);

  if (showError) ReportResult(form, ok, L"");
  if (!args.sessionId.empty()) WriteAbortReply(form, args.sessionId);
  trace.Result(ok);
  form.Close();
}
