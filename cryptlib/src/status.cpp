/*
 * Manages the progress-form handles of the crypt library and the questions shown over them.
 * OpenStatus builds a TLSStatusDlg with a dialog library and a progress form, and records its
 * address in a process-wide set; opening a slot that is already open only raises its open count.
 * UpdateStatus, CloseStatus and every Ask function check that set before touching a handle, so a
 * closed or foreign pointer is refused. The form is freed only on the last close, and only when it
 * agrees to close. The questions step the form aside with TFormAside and copy chosen paths back
 * into fixed fields of KVRCRYPT_PATH_CHARS characters.
 */
#include "status.h"

#include <cwchar>
#include <mutex>
#include <set>

#include "ls/dirpicker.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/texts.h"
#include "ls/tools.h"

namespace kvrcrypt {
namespace {

constexpr int kStatusKind = 105;

// The handles handed out and not closed yet: a pointer that is none of them
// (never opened, or closed already) is refused, never used.
std::mutex g_handlesMutex;
// Holds addresses only and is guarded by g_handlesMutex. OpenStatus inserts an address and
// CloseStatus erases it before the handle is deleted.
std::set<const TLSStatusDlg*> g_handles;

void Register(const TLSStatusDlg* status) {
  std::lock_guard lock(g_handlesMutex);
  g_handles.insert(status);
}

void Unregister(const TLSStatusDlg* status) {
  std::lock_guard lock(g_handlesMutex);
  g_handles.erase(status);
}

// With a quiet owner, UpdateStatus and CloseStatus report success even for a refused handle.
bool Quiet(TLSOwner* owner) { return owner && owner->HasFlag(LS_OWNER_QUIET); }

std::wstring NamePart(const std::wstring& path) {
  std::wstring name, ext;
  TLSTools::SplitPath(path, nullptr, nullptr, &name, &ext);
  return name + ext;
}

// A fixed field's text (never read past its end).
std::wstring FieldText(const wchar_t* field) {
  // wcsnlen stops at KVRCRYPT_PATH_CHARS - 1, so a field that has no terminator yields that many
  // characters and is not read past its end.
  return std::wstring(field, wcsnlen(field, KVRCRYPT_PATH_CHARS - 1));
}

int AskYesNoAll(TLSOwner* owner, TLSStatusDlg* status, const std::wstring& question) {
  const TFormAside aside(status);
  // When the form cannot step aside, nothing is asked and the answer counts as cancel.
  if (!aside.Ready()) return KVRCRYPT_EVENT_CANCEL;
  bool all = false;
  // The "to all" out flag is not read; only the returned event is passed on.
  return status->dyn->DYN_DoInputYesNoAll(nullptr, XLS_PROGRAM_NAME(owner), question, &all);
}

void RecordTooLong(TLSOwner* owner, const char* operation) {
  // Records ERROR_FILENAME_EXCED_RANGE with the operation's name in the text, for example
  // "LSAskSelectDir failed!".
  SetDefError(LSErr(owner), false, L"CryptMain", __LINE__, ERROR_FILENAME_EXCED_RANGE,
              LSW(operation) + L" failed!");
}

}  // namespace

bool IsOpenStatus(const TLSStatusDlg* status) {
  if (!status) return false;
  std::lock_guard lock(g_handlesMutex);
  // A registered handle also needs both its dialog library and its form before it counts as open.
  return g_handles.count(status) != 0 && status->Complete();
}

// An unregistered or incomplete handle leaves status_ null, so neither the constructor nor the
// destructor touches a form. paused_ records whether PauseForm succeeded, and only then is the
// form resumed.
TFormAside::TFormAside(TLSStatusDlg* status) : status_(IsOpenStatus(status) ? status : nullptr) {
  if (status_) paused_ = status_->form->PauseForm();
}

TFormAside::~TFormAside() {
  if (paused_) status_->form->ResumeForm();
}

bool TFormAside::Ready() const { return !status_ || status_->form->IsFormReady(); }

std::unique_ptr<TOstrelDyn> MakeDialogs(TLSOwner* owner) {
  return std::make_unique<TOstrelDyn>(owner, KVRDLG_LIBRARY_NAME);
}

bool CopyToField(const std::wstring& text, wchar_t* field) {
  // Text of KVRCRYPT_PATH_CHARS characters or more leaves no room for the terminator. An embedded
  // NUL would cut the text short when it is read back. In both cases the field stays untouched.
  if (!field || text.size() >= KVRCRYPT_PATH_CHARS || text.find(L'\0') != std::wstring::npos) return false;
  text.copy(field, text.size());
  field[text.size()] = L'\0';
  return true;
}

bool OpenStatus(TLSOwner* owner, TLSStatusDlg** slot) {
  if (!slot) return false;
  // Shares the handle: after a second open, opens is 2 and the first CloseStatus only counts down.
  if (IsOpenStatus(*slot)) {
    ++(*slot)->opens;
    return true;
  }
  // The unique_ptr frees a half-built handle on each early return, so a failed open leaves *slot
  // as it was.
  auto status = std::make_unique<TLSStatusDlg>();
  status->dyn = MakeDialogs(owner);
  status->form = status->dyn->DYN_DoGetFrmDlgProgress();
  if (!status->form) return false;
  int opened = 0;
  if (!status->form->SetFormState(nullptr, status->data, true, kStatusKind, &opened)) return false;
  // The handle is registered before it is placed in the slot, so IsOpenStatus accepts it from that
  // moment on.
  Register(status.get());
  *slot = status.release();
  return true;
}

bool UpdateStatus(TLSOwner* owner, TLSStatusDlg* status, const TLSUpdateData* data, BOOL* cancel) {
  const bool valid = IsOpenStatus(status);
  bool cancelled = false;
  if (valid) {
    status->form->LockForm();
    if (data) status->form->UpdateForm(*data, cancelled);
    status->form->UnlockForm();
  }
  // With a cancel pointer, a cancel is reported there and the result is only validity. Without
  // one, a cancel makes the call return false; for example, a valid handle with a user cancel
  // gives false.
  bool result = valid;
  if (cancel) {
    *cancel = cancelled;
  } else {
    result = valid && !cancelled;
  }
  return result || Quiet(owner);
}

bool CloseStatus(TLSOwner* owner, TLSStatusDlg* status, BOOL* result) {
  if (!status) return true;
  // A closed or foreign pointer is left untouched.
  if (!IsOpenStatus(status)) return Quiet(owner);  // not one of ours (any more)
  if (--status->opens > 0) return true;            // shared: the last close closes it
  int cancelled = 0;
  const bool closed = status->form->SetFormState(nullptr, status->data, false, kStatusKind, &cancelled);
  // *result is only ever set to TRUE, never cleared, so the caller has to start it at FALSE.
  if (result && cancelled) *result = TRUE;
  if (closed) {
    // The address leaves the set before the handle is freed, so it is refused from then on.
    Unregister(status);
    TOstrelDyn::DYN_DoFreeFrmDlgProgress(status->form);
    delete status;
  } else {
    // Restores the count so that a later close finds the handle still open.
    ++status->opens;  // still open: the caller may close it again
  }
  return closed || Quiet(owner);
}

int AskReadOnly(TLSOwner* owner, TLSStatusDlg* status, const wchar_t* file, const wchar_t* message) {
  if (!IsOpenStatus(status) || !file || !message) return KVRCRYPT_EVENT_CANCEL;
  return AskYesNoAll(owner, status, LSFormatText(XLS_ASK_READ_ONLY(owner), {NamePart(file), message}));
}

int AskFileExists(TLSOwner* owner, TLSStatusDlg* status, const wchar_t* file) {
  if (!IsOpenStatus(status) || !file) return KVRCRYPT_EVENT_CANCEL;
  return AskYesNoAll(owner, status, LSFormatText(XLS_ASK_FILE_EXISTS(owner), NamePart(file)));
}

int AskZeroSize(TLSOwner* owner, TLSStatusDlg* status, const wchar_t* file) {
  if (!file) return KVRCRYPT_EVENT_CANCEL;
  const std::wstring question = LSFormatText(XLS_ASK_ZERO_SIZE(owner), NamePart(file));
  if (IsOpenStatus(status)) return AskYesNoAll(owner, status, question);
  bool all = false;
  // Without an open form, a fresh dialog library is made for this one question and dropped
  // afterwards.
  return MakeDialogs(owner)->DYN_DoInputYesNoAll(nullptr, XLS_PROGRAM_NAME(owner), question, &all);
}

bool AskFileSaveAs(TLSOwner* owner, TLSStatusDlg* status, wchar_t* file, BOOL* cancel) {
  if (!IsOpenStatus(status) || !file) return false;
  const TFormAside aside(status);
  if (!aside.Ready()) return false;
  std::wstring name = FieldText(file);
  bool cancelled = false;
  bool ok = status->dyn->DYN_DoAskFileSaveAs(nullptr, XLS_TXT_SAVE_AS(owner), name, L"", cancelled);
  // The dialog edits name in place. The field is written only on success, and a name too long for
  // the field turns success into failure.
  if (ok && !CopyToField(name, file)) {
    RecordTooLong(owner, "LSAskFileSaveAs");
    ok = false;
  }
  if (cancel) *cancel = cancelled;
  return ok;
}

bool AskSelectDir(TLSOwner* owner, wchar_t* folder, BOOL* cancel, TLSStatusDlg* status) {
  // A null status is allowed, but a non-null one has to be open.
  if (!folder || (status && !IsOpenStatus(status))) return false;
  const TFormAside aside(status);
  if (!aside.Ready()) return false;
  // The start: the given folder, or the folder of the given file.
  std::wstring start = FieldText(folder);
  // A start that is not an existing folder is cut to its drive and folder: "C:\Data\a.txt" becomes
  // "C:\Data\". Trailing backslashes are then dropped down to a root, so this becomes "C:\Data"
  // while "C:\" stays as it is.
  if (!start.empty() && !TLSFile(owner).DirExist(start)) {
    std::wstring drive, dir;
    TLSTools::SplitPath(start, &drive, &dir, nullptr, nullptr);
    start = drive + dir;
  }
  while (start.size() > 3 && start.back() == L'\\') start.pop_back();

  std::wstring chosen;
  bool cancelled = false;
  bool picked = false;
  const TLSUserConfig config = owner ? owner->UserConfig() : TLSUserConfig{};
  if (config.systemFolderDialog) {
    std::unique_ptr<TOstrelDyn> own;
    // Uses the handle's dialog library when there is one. Otherwise it makes one, kept alive in
    // own until the block ends.
    TOstrelDyn* dyn = status ? status->dyn.get() : (own = MakeDialogs(owner)).get();
    chosen = start;
    picked = dyn->DYN_LSAskSelectDir(nullptr, XLS_TXT_SELECT_TARGET_FOLDER(owner), chosen, cancelled);
  }
  if (!picked && !cancelled) {
    // The common library's own picker, when the system's failed or is not wanted.
    std::vector<std::wstring> selection;
    TLSDirPickerRequest request;
    request.title = XLS_TXT_SELECT_TARGET_FOLDER(owner);
    request.startFolder = start;
    picked = TLSDirFileOpen(owner).SelectDirFileDlg(nullptr, request, &selection, &cancelled);
    chosen = picked ? selection.front() : std::wstring();
    // Only the first selected entry is used, and an empty choice counts as a cancel.
    cancelled = cancelled || chosen.empty();
  }
  // Stays true when nothing was picked, so a cancel is only visible through *cancel.
  bool ok = true;
  if (picked && !CopyToField(chosen, folder)) {
    RecordTooLong(owner, "LSAskSelectDir");
    ok = false;
  }
  if (cancel) *cancel = cancelled;
  return ok;
}

bool ShowSignerInfo(TLSOwner*, TLSStatusDlg* status, const TLSSignerInfo* info, bool* cancelled) {
  if (!IsOpenStatus(status) || !info) return false;
  const TFormAside aside(status);
  if (!aside.Ready()) return false;
  bool stopped = false;
  const bool shown = status->form->ShowSignatureInfo(*info, stopped);
  if (cancelled) *cancelled = stopped;
  return shown;
}

}  // namespace kvrcrypt
