/*
 * Carries out the dispatcher's commands: opening a stored file or starting the explorer, handing
 * work to an elevated copy, completing file paths and reporting failures. Each command clears the
 * owner's error first, and ReportResult shows at most one failure per run, using the form's
 * failure flag. DoOpenAmbrelFile resolves the box, checks its key file and the stored file, loads
 * a key session and opens a copy; a cancel at any step is returned as success with the form's
 * cancelled flag set.
 */
#include "caller/commands.h"

#include "box/box_store.h"
#include "box/open_copy.h"
#include "box/temp_area.h"
#include "kvr/keymgmt.h"
#include "kvr/session_prompt.h"
#include "kvr/settings.h"
#include "ls/errors.h"
#include "ls/path.h"
#include "ls/reg.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"CryptMain";

std::wstring Trim(const std::wstring& text) {
  // Only blanks and tabs are trimmed, e.g. "  a b \t" gives "a b"; text made only of them gives an
  // empty string.
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

}  // namespace

bool ElevationWanted(TStartUpForm& form) {
  const TElevationFacts facts = StartUpFacts(form.Owner());
  // True only when the machine cannot be written, the system is Vista or later and the user is an
  // administrator.
  return !facts.machineWrite && facts.vistaOrLater && facts.adminUser;
}

bool StartAdministrativeProgram(TStartUpForm& form, const std::wstring& parameters) {
  TLSOwner* owner = form.Owner();
  std::wstring root;
  if (!TOstrelReg::KVRGetOstrelRootPath(owner, &root, nullptr)) return false;
  std::wstring target = root + L"\\" + kSetupProgram;
  // The set-up program is preferred; when it is missing, or the form has no file object,
  // Ambrel.exe from the same root is started instead, passing "runas".
  if (!form.File() || !form.File()->FileExists(target)) target = root + L"\\" + kAmbrelProgram;
  return StartUpProgram(owner, target, parameters, L"runas", false);
}

bool DoElevationHandOff(TStartUpForm& form, const std::wstring& title) {
  // True means the caller carries on in this process; false means an elevated copy was started and
  // took over.
  if (!ElevationWanted(form)) return true;
  form.Hide();
  bool proceed = true;
  if (TLSError::StdAskMsg(form.Owner(), form.Handle(), title, XLS_ASK_EXECUTE_AS_ADMIN(form.Owner())) ==
      IDYES) {
    proceed = !StartAdministrativeProgram(form, form.CommandLine());
  }
  if (!proceed) form.Hide();
  return proceed;
}

void ReportResult(TStartUpForm& form, bool ok, const std::wstring& text) {
  TLSOwner* owner = form.Owner();
  // Nothing is shown on success, after a cancel, without an owner or once a failure was already
  // shown.
  if (ok || form.Cancelled() || !owner || form.FailureReported()) return;
  // The recorded error is shown once; without one, the caller's text.
  if (TLSError::ShowLSError(owner, form.Handle())) {
    form.SetFailureReported();
    return;
  }
  if (text.empty()) return;
  form.SetFailureReported();
  LS_TRACE_LOG(owner->Trace(), 3, "Error: %s", LSU8(text).c_str());
  if (!owner->HasFlag(LS_OWNER_FULL_SILENT)) {
    TLSError::StdErrorMsg(owner, form.Handle(), XLS_TXT_BZN_AMBREL(owner), text);
  }
}

bool WriteAbortReply(TStartUpForm& form, const std::wstring& sessionId) {
  TLSOwner* owner = form.Owner();
  return TLSReg(owner).SetText(HKEY_CURRENT_USER, KVRSessionKey(owner), L"SESSABORT" + sessionId,
                               form.Cancelled() ? L"YES" : L"NO");
}

bool DoAnalysFilePath(TStartUpForm& form, const std::wstring& root, std::wstring* path) {
  const bool ok = form.Initialised() && !root.empty() && path && !path->empty();
  if (!ok) {
    SetLSErrorText(LSErr(form.Owner()), 1000, form.ClassNameW() + L"::DoAnalysFilePath failed!",
                   XLS_ERR_FILE_PATH(form.Owner()));
    return false;
  }
  const std::wstring argument = Trim(*path);
  std::wstring drive, dir;
  TLSTools::SplitPath(argument, &drive, &dir, nullptr, nullptr);
  // Only a bare name is joined onto root, e.g. "report.amb" with root "C:\Docs"; a path with a
  // drive or a folder part, even a relative one, is kept as trimmed.
  if (drive.empty() && dir.empty()) {
    *path = LSJoinPath(root, argument);
  } else {
    *path = argument;
  }
  return true;
}

bool DoAmbrel(TStartUpForm& form, const TLSStringList* files, int fileCount, bool askForElevation) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "IN: %s::DoAmbrel: files = %d, ask = %d", form.ClassName(), fileCount,
               askForElevation);
  ClearLSError(LSErr(form.Owner()));
  form.SetCancelled(false);
  bool ok = form.Initialised();
  if (ok) {
    bool handedOver = false;
    if (askForElevation && ElevationWanted(form) &&
        TLSError::StdAskMsg(owner, form.Handle(), XLS_TXT_BZN_AMBREL(owner),
                            XLS_ASK_EXECUTE_AS_ADMIN(owner)) == IDYES) {
      // When the elevated copy starts, this process opens nothing and ok keeps its earlier value.
      handedOver = StartAdministrativeProgram(form, form.CommandLine());
    }
    if (!handedOver) {
      // One argument with the stored extension opens that file; anything else, including no files,
      // starts the explorer with the first fileCount entries, so fileCount must not exceed the
      // list's size.
      if (files && fileCount == 1 && TLSTools::IsExtension(files->at(0), kStoredFileExtension)) {
        ok = DoOpenAmbrelFile(form, files->at(0));
      } else {
        TLSStringList table;
        if (files) table.assign(files->begin(), files->begin() + fileCount);
        bool cancelled = false;
        ok = StartUpExplorer(owner, form.Handle(), table, &cancelled);
        if (cancelled) form.SetCancelled(true);
      }
    }
  }
  form.Hide();
  ReportResult(form, ok, XLS_ERR_AMBREL_FAILED(form.Owner()));
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "OUT: %s::DoAmbrel: RetVal = %d", form.ClassName(), ok);
  return ok;
}

bool DoOpenAmbrelFile(TStartUpForm& form, const std::wstring& path) {
  TLSOwner* owner = form.Owner();
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "IN: %s::DoOpenAmbrelFile: %s", form.ClassName(), LSU8(path).c_str());
  bool cancelled = false;
  bool ok = !path.empty() && owner;

  TBoxPaths paths;
  std::wstring openFolder;
  if (ok) {
    TAmbrelBox box(owner);
    const std::wstring root = box.ResolveRoot();
    paths = TBoxPaths::For(root, BoxName(owner));
    // The open folder is only made when the root is known and exists, and an empty folder name
    // counts as failure.
    ok = !root.empty() && EnsureFolder(owner, root) &&
         !(openFolder = OwnTempFolder(owner, paths, kBoxOpenFolder)).empty();
    if (!ok) LS_FAIL(LSErr(form.Owner()), kSource, form.ClassNameW() + L"::DoOpenAmbrelFile failed!");
  }
  if (ok && !form.File()->FileExists(paths.keyFile)) {
    // No box has been set up: there is nothing to open with.
    LS_TRACE_LOG(LSLog(form.Owner()), 3, "%s::DoOpenAmbrelFile: no key file", form.ClassName());
    cancelled = true;
  }
  if (ok && !cancelled && !form.File()->FileExists(path)) {
    // Said before the password is asked for: no key opens a file that is gone.
    SetLSErrorText(LSErr(form.Owner()), 1000, form.ClassNameW() + L"::DoOpenAmbrelFile failed!",
                   LSFormatText(XLS_ERR_STORED_FILE_MISSING(owner), path));
    ok = false;
  }
  // An open explorer of this user hands its key over; else the user is asked.
  TBoxKeySession session;
  if (ok && !cancelled) {
    ok = LoadKeySession(owner, paths.keyFile, TKeySessionSource::HandOverOrPrompt, &session, &cancelled);
  }
  if (ok && !cancelled) {
    TOpenStoredRequest request;
    request.stored = path;
    request.openFolder = openFolder;
    request.keptFolder = paths.keptFolder;
    TLSTools::SplitPath(path, nullptr, nullptr, &request.shownName, nullptr);  // ".amb" left out
    const TOpenCopyResult result = OpenStoredFile(owner, session, request, form.Handle());
    ok = result.ok;
    cancelled = result.cancelled;
    if (!result.keptCopy.empty()) TellKeptCopy(owner, form.Handle(), request.shownName, result.keptCopy);
  }
  form.SetCancelled(cancelled);
  // A cancel, including a box without a key file, is returned as success so that ReportResult
  // stays silent.
  if (cancelled) ok = true;
  LS_TRACE_LOG(LSLog(form.Owner()), 3, "OUT: %s::DoOpenAmbrelFile: RetVal = %d, cancelled = %d",
               form.ClassName(), ok, cancelled);
  return ok;
}
