#include "caller/dispatcher.h"

#include "caller/dialog_set.h"

#include "caller/activation.h"
#include "ambrel/options.h"
#include "caller/arguments.h"
#include "caller/commands.h"
#include "ls/dyn.h"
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

}  // namespace

void RunCallerDispatcher(TStartUpForm& form) {
  if (!form.Initialised()) return;
  TLSOwner* owner = form.Owner();
  TLSTraceScope trace(LSLog(owner), "TfrmDoCaller::tmrStartUpTimer");
  form.TakeParentWindow();

  bool ok = form.ArgumentCount() > 1;
  const bool hadArguments = ok;
  ambrel::CallerArguments args = ReadStartUpArguments(form, ambrel::CallerOptionTable());
  if (ok) CompleteFileArguments(form, &args.files);
  const int fileCount = static_cast<int>(args.files.size());
  bool showError = true;

  if (ok && args.anyOption) {
    using C = CallerCommand;
    if (args.Runs(C::Silent)) {
      owner->SetFlag(LS_OWNER_SILENT, true);
    } else if (args.Runs(C::FullSilent)) {
      owner->SetFlag(LS_OWNER_SILENT, true);
      owner->SetFlag(LS_OWNER_FULL_SILENT, true);
    }
    for (const TSessionPromptKind kind : RequestedPrompts(ambrel::CallerOptionTable(), args)) {
      showError = false;
      ShowRequestedPrompt(form, kind, args.sessionId);
    }
    if (args.Runs(C::AddManifest)) {
      showError = false;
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
    if (args.Runs(C::Properties)) {
      form.SetStatusText(XLS_TXT_BZN_EINSTELLUNGEN(owner));
      // Two numbers are expected: they name the crypt operation's properties.
      ok = fileCount >= 2 && IsNumber(args.files[0]) && IsNumber(args.files[1]);
      if (!ok) {
        SetLSErrorText(owner->ErrHandler(), 1000, L"TfrmDoCaller::DoProperties failed!",
                       XLS_ERR_INVALID_PARM(owner));
      } else {
        form.Hide();
        bool cancelled = false;
        ok = DYN_DoInputCryptProp(owner, nullptr, &cancelled);
        form.SetCancelled(cancelled);
      }
    }
    if (args.Runs(C::About)) {
      form.Hide();
      ok = TOstrelDyn(owner).DYN_DoShowAbout(nullptr, XLS_PROGRAM_NAME(owner));
    }
    if (args.Runs(C::ShowSupport)) {
      form.SetStatusText(XLS_TXT_BZN_SUPPORT_ORDER(owner));
      ok = DYN_DoInputSupport(owner, form.Handle());
      form.Hide();
    }
    if (args.Runs(C::ActivateUser)) {
      DoActivateUser(form, [&] { return DoStartSAModule(form, true); });
    }
  }
  if (ok && !args.anyOption) ok = DoAmbrel(form, &args.files, fileCount, true);

  // A start without arguments sets the module up (once) and opens the box. An
  // administrator without rights is offered to start with them; the next
  // module start then activates.
  if (!hadArguments) {
    ok = true;
    if (ElevationWanted(form)) {
      form.Hide();
      DoCheckAndSetVersion(form, true);
      bool proceed = true;
      if (TLSError::StdAskMsg(owner, form.Handle(), XLS_PROGRAM_NAME(owner),
                              XLS_ASK_EXECUTE_AS_ADMIN(owner)) == IDYES) {
        proceed = !StartAdministrativeProgram(form, form.CommandLine());
      }
      if (proceed) ok = DoAmbrel(form, &args.files, fileCount, false);
      form.Hide();
    } else {
      ok = DoStartSAModule(form, false);
    }
  }

  if (showError) ReportResult(form, ok, L"");
  if (!args.sessionId.empty()) WriteAbortReply(form, args.sessionId);
  trace.Result(ok);
  form.Close();
}
