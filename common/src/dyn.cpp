/*
 * Loads a dialog library by full path from the program's folder and resolves its exports, keeping
 * it only if every export is present and its version is at least KVRDLG_VERSION. The dialog calls
 * go through Run, which turns silent mode into a cancel, records load failures, fills in the
 * owner's parent window and maps the result to success, cancel or a recorded error. Ask adds
 * password buffers that are wiped after each call. Progress forms are built from the resolved
 * exports and free their own handle.
 */
#include "ls/dyn.h"

#include <algorithm>
#include <vector>

#include "ls/errors.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"OstrelDyn";

template <class Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void RecordFailure(TLSOwner* owner, const char* operation, int line, DWORD code) {
  if (!owner) return;
  SetDefError(owner->ErrHandler(), false, kSource, line, code,
              L"TOstrelDyn::" + LSW(operation) + L" failed!");
}

}  // namespace

std::wstring LSProgramFolder() {
  // Doubles the buffer until the returned length is below its size, since a cut-short name fills
  // the buffer entirely: a 300-character path makes the first call return 260, and the second,
  // with 520 characters, fits. Returns the folder without its trailing backslash, or empty on
  // failure.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      const std::wstring path(buffer.data(), n);
      const auto slash = path.find_last_of(L'\\');
      return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
}

TOstrelDyn::TOstrelDyn(TLSOwner* owner, const wchar_t* libraryName)
    : owner_(owner), path_(LSProgramFolder() + L"\\" + (libraryName ? libraryName : L"")) {
  // By full path, and the library's own dependencies from its folder: never a
  // same-named file from the current directory or the search path.
  module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module_) {
    loadError_ = GetLastError();
    LS_TRACE_LOG(owner_ ? owner_->Trace() : nullptr, 3, "TOstrelDyn: %s not loaded (%lu)",
                 LSU8(path_).c_str(), loadError_);
    return;
  }
  version_ = Resolve<KVRDlgVersionFn>(module_, "KVRDlgVersion");
  setAnswerProvider_ = Resolve<KVRDlgSetAnswerProviderFn>(module_, "KVRDlgSetAnswerProvider");
  askPassword_ = Resolve<KVRDlgAskPasswordFn>(module_, "KVRDlgAskPassword");
  askNewPassword_ = Resolve<KVRDlgAskNewPasswordFn>(module_, "KVRDlgAskNewPassword");
  askChangePassword_ = Resolve<KVRDlgAskChangePasswordFn>(module_, "KVRDlgAskChangePassword");
  selectFolder_ = Resolve<KVRDlgSelectFolderFn>(module_, "KVRDlgSelectFolder");
  selectFiles_ = Resolve<KVRDlgSelectFilesFn>(module_, "KVRDlgSelectFiles");
  showAbout_ = Resolve<KVRDlgShowAboutFn>(module_, "KVRDlgShowAbout");
  editSettings_ = Resolve<KVRDlgEditSettingsFn>(module_, "KVRDlgEditSettings");
  showReport_ = Resolve<KVRDlgShowReportFn>(module_, "KVRDlgShowReport");
  progressCreate_ = Resolve<KVRDlgProgressCreateFn>(module_, "KVRDlgProgressCreate");
  progressSetState_ = Resolve<KVRDlgProgressSetStateFn>(module_, "KVRDlgProgressSetState");
  progressUpdate_ = Resolve<KVRDlgProgressUpdateFn>(module_, "KVRDlgProgressUpdate");
  progressFree_ = Resolve<KVRDlgProgressFreeFn>(module_, "KVRDlgProgressFree");
  // Every export is required, and the version is asked only once all are found; otherwise the
  // library is dropped whole. The other pointers stay set, but every caller checks module_ first,
  // and clearing version_ makes DYN_Version report 0.
  if (!version_ || !setAnswerProvider_ || !askPassword_ || !askNewPassword_ || !askChangePassword_ ||
      !selectFolder_ || !selectFiles_ || !showAbout_ || !editSettings_ || !showReport_ || !progressCreate_ ||
      !progressSetState_ || !progressUpdate_ || !progressFree_ || version_() < KVRDLG_VERSION) {
    loadError_ = ERROR_PROC_NOT_FOUND;
    LS_TRACE_LOG(owner_ ? owner_->Trace() : nullptr, 3, "TOstrelDyn: %s lacks exports",
                 LSU8(path_).c_str());
    FreeLibrary(module_);
    module_ = nullptr;
    version_ = nullptr;
  }
}

TOstrelDyn::~TOstrelDyn() {
  if (module_) FreeLibrary(module_);
}

template <class Call>
bool TOstrelDyn::Run(const char* operation, HWND parent, bool& cancelled, Call call) {
  TLSTrace* trace = owner_ ? owner_->Trace() : nullptr;
  LS_TRACE_LOG(trace, 3, "IN: TOstrelDyn::%s", operation);
  cancelled = false;
  bool ok = false;
  // A silent owner counts as a cancel with no dialog shown, so callers cannot tell it from the
  // user cancelling.
  if (owner_ && owner_->IsSilent()) {
    cancelled = true;
  } else if (!module_) {
    RecordFailure(owner_.get(), operation, __LINE__, loadError_);
  } else {
    if (!parent && owner_) parent = owner_->ParentWindow();
    const int result = call(parent);
    // Read straight after the call, before tracing or recording can change it.
    const DWORD error = GetLastError();
    if (result == KVRDLG_OK) {
      ok = true;
    } else if (result == KVRDLG_CANCEL) {
      cancelled = true;
    } else {
      // Any result other than OK or cancel is an error recorded with the dialog's own error code;
      // the handler keeps only the first error until cleared.
      RecordFailure(owner_.get(), operation, __LINE__, error);
    }
  }
  LS_TRACE_LOG(trace, 3, "OUT: TOstrelDyn::%s: RetVal = %d", operation, ok);
  return ok;
}

template <class Call>
bool TOstrelDyn::Ask(const char* operation, HWND parent, std::wstring* answers[2], bool& cancelled,
                     Call call) {
  for (int i = 0; i < 2; ++i) {
    // The answers are emptied first, so a cancel, silent mode or failure never leaves an earlier
    // password in them.
    if (answers[i]) LSWipeString(*answers[i]);
  }
  return Run(operation, parent, cancelled, [&](HWND owner) {
    // One character more than the longest password, for its terminating zero.
    constexpr int kCapacity = KVRDLG_MAX_PASSWORD + 1;
    std::vector<wchar_t> buffers[2] = {std::vector<wchar_t>(kCapacity), std::vector<wchar_t>(kCapacity)};
    const int result = call(owner, buffers[0].data(), buffers[1].data(), kCapacity);
    const DWORD error = GetLastError();
    for (int i = 0; i < 2; ++i) {
      // Copied out only on OK; a buffer without an answer slot may still be filled by the dialog
      // and is wiped below all the same.
      if (answers[i] && result == KVRDLG_OK) answers[i]->assign(buffers[i].data());
    }
    for (auto& buffer : buffers) SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
    // The buffers are zeroed on every path, and the dialog's error code is put back so that Run
    // records it rather than one left by the copying.
    SetLastError(error);
    return result;
  });
}

bool TOstrelDyn::DYN_AskPassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                 const std::wstring& errorText, std::wstring& password, bool& cancelled) {
  std::wstring* answers[2] = {&password, nullptr};
  return Ask("DYN_AskPassword", parent, answers, cancelled, [&](HWND owner, wchar_t* pw, wchar_t*, int capacity) {
    return askPassword_(owner, title.c_str(), prompt.c_str(), errorText.c_str(), pw, capacity);
  });
}

bool TOstrelDyn::DYN_AskNewPassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                    int minScore, int minLength, std::wstring& password, bool& cancelled) {
  std::wstring* answers[2] = {&password, nullptr};
  return Ask("DYN_AskNewPassword", parent, answers, cancelled,
             [&](HWND owner, wchar_t* pw, wchar_t*, int capacity) {
               return askNewPassword_(owner, title.c_str(), prompt.c_str(), minScore, minLength, pw, capacity);
             });
}

bool TOstrelDyn::DYN_AskChangePassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                       int minScore, int minLength, std::wstring& oldPassword,
                                       std::wstring& newPassword, bool& cancelled) {
  // Slot 0 and the first buffer hold the new password, slot 1 the old one; the lambda passes them
  // to the export in old, new order.
  std::wstring* answers[2] = {&newPassword, &oldPassword};
  return Ask("DYN_AskChangePassword", parent, answers, cancelled,
             [&](HWND owner, wchar_t* newPw, wchar_t* oldPw, int capacity) {
               return askChangePassword_(owner, title.c_str(), prompt.c_str(), minScore, minLength, oldPw,
                                         newPw, capacity);
             });
}

bool TOstrelDyn::DYN_LSAskSelectFiles(HWND parent, const std::wstring& title,
                                      const std::wstring& startFolder,
                                      std::vector<std::wstring>* files, bool& cancelled) {
  // Cleared first so that a cancel or failure returns no files; a null list fails inside Run as an
  // invalid parameter.
  if (files) files->clear();
  return Run("DYN_LSAskSelectFiles", parent, cancelled, [&](HWND owner) {
    if (!files) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return KVRDLG_ERROR;
    }
    // Room for many long paths; a choice that does not fit is refused whole.
    std::vector<wchar_t> buffer(1 << 20, L'\0');
    const int result = selectFiles_(owner, title.c_str(), startFolder.c_str(), buffer.data(),
                                    static_cast<int>(buffer.size()));
    if (result != KVRDLG_OK) return result;
    // The result is a list of zero-terminated names closed by an empty one; each step skips the
    // name just added and its zero, so a\0bc\0\0 gives a and bc.
    for (const wchar_t* name = buffer.data(); *name; name += files->back().size() + 1) {
      files->emplace_back(name);
    }
    // An OK with no names is treated as a cancel.
    return files->empty() ? KVRDLG_CANCEL : KVRDLG_OK;
  });
}

bool TOstrelDyn::DYN_LSAskSelectDir(HWND parent, const std::wstring& title, std::wstring& folder,
                                    bool& cancelled) {
  return Run("DYN_LSAskSelectDir", parent, cancelled, [&](HWND owner) {
    // Room for any path the system takes, never cut short.
    std::vector<wchar_t> buffer(32768, L'\0');
    // The current folder is the dialog's starting point, cut to at most 32767 characters so that
    // the zeroed last slot stays a terminator; folder changes only on OK.
    folder.copy(buffer.data(), std::min(folder.size(), buffer.size() - 1));
    const int result = selectFolder_(owner, title.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    if (result == KVRDLG_OK) folder = buffer.data();
    return result;
  });
}

bool TOstrelDyn::DYN_DoShowAbout(HWND parent, const std::wstring& caption) {
  // The cancel flag is not passed on here: in silent mode the call just returns false.
  bool silenced = false;
  return Run("DYN_DoShowAbout", parent, silenced,
             [&](HWND owner) { return showAbout_(owner, caption.c_str(), FLS_GETBUILDVER()); });
}

bool TOstrelDyn::DYN_EditSettings(HWND parent, const std::wstring& title, KVRDlgSettings& settings,
                                  bool& cancelled) {
  return Run("DYN_EditSettings", parent, cancelled,
             [&](HWND owner) { return editSettings_(owner, title.c_str(), &settings); });
}

bool TOstrelDyn::DYN_ShowReport(HWND parent, const std::wstring& title, const std::wstring& intro,
                                const std::wstring& report) {
  bool silenced = false;
  return Run("DYN_ShowReport", parent, silenced, [&](HWND owner) {
    return showReport_(owner, title.c_str(), intro.c_str(), report.c_str());
  });
}

std::unique_ptr<TfrmDlgProgress> TOstrelDyn::DYN_DoGetFrmDlgProgress() {
  // Not routed through Run, so silent mode does not suppress the progress form.
  if (!module_) {
    RecordFailure(owner_.get(), "DYN_DoGetFrmDlgProgress", __LINE__, loadError_);
    return nullptr;
  }
  KVRDlgProgress* raw = progressCreate_();
  if (!raw) {
    RecordFailure(owner_.get(), "DYN_DoGetFrmDlgProgress", __LINE__, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The form gets copies of the three progress exports and frees its handle itself on destruction.
  std::unique_ptr<TfrmDlgProgress> form(new TfrmDlgProgress);
  form->form_ = raw;
  form->setState_ = progressSetState_;
  form->update_ = progressUpdate_;
  form->free_ = progressFree_;
  return form;
}

TfrmDlgProgress::~TfrmDlgProgress() {
  if (form_) free_(form_);
}

bool TfrmDlgProgress::SetFormState(HWND parent, const TLSUpdateData& data, bool open, int kind) {
  return setState_(form_, parent, &data, open ? 1 : 0, kind) == KVRDLG_OK;
}

bool TfrmDlgProgress::UpdateForm(const TLSUpdateData& data, bool& cancelled) {
  int pressed = 0;
  const int result = update_(form_, &data, &pressed);
  // Only ever set, never cleared, so a press stays reported across updates; a cancel result still
  // counts as success.
  if (pressed) cancelled = true;
  return result != KVRDLG_ERROR;
}

bool TOstrelDyn::DYN_SetAnswerProvider(KVRDlgAnswerFn fn, void* context) {
  if (!module_) {
    RecordFailure(owner_.get(), "DYN_SetAnswerProvider", __LINE__, loadError_);
    return false;
  }
  setAnswerProvider_(fn, context);
  return true;
}

int TOstrelDyn::DYN_Version() const { return version_ ? version_() : 0; }
