// The dialog library, loaded at run time: TOstrelDyn binds one owner to
// KVRPDlg.dll (KVRPDlgX64.dll in 64-bit programs) in the program's own folder
// and offers its dialogs as DYN_ calls.
//
// Every DYN_ call returns true when the user answered with OK. A cancel returns
// false with the cancel flag set and records nothing. A failure (library
// missing, an answer that does not fit, no window) returns false, clears the
// cancel flag and records the error on the owner. A silent owner shows no
// dialog: the call counts as cancelled.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "kvr/dlgapi.h"
#include "ls/owner.h"
#include "ls/strings.h"  // LSWipeString, which callers of the password dialogs use

// The folder of the running program file, without a trailing backslash.
std::wstring LSProgramFolder();

// The progress record of the common library: what the progress form shows and
// what components post to a program's progress window (TLSTools::LSIPC*).
using TLSUpdateData = KVRDlgUpdateData;

// Copies text into a record's field, cut to fit (for display only).
template <size_t N>
void LSSetUpdateText(wchar_t (&field)[N], const std::wstring& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = L'\0';
}

// A progress form of the dialog library (see KVRDlgProgress in kvr/dlgapi.h);
// made by TOstrelDyn::DYN_DoGetFrmDlgProgress, used on the thread that made it.
class TfrmDlgProgress {
 public:
  ~TfrmDlgProgress();
  TfrmDlgProgress(const TfrmDlgProgress&) = delete;
  TfrmDlgProgress& operator=(const TfrmDlgProgress&) = delete;

  // Opens the form over parent (may be null) showing data, or closes it.
  // kind names the operation (the caption when the record has none).
  bool SetFormState(HWND parent, const TLSUpdateData& data, bool open, int kind);
  // Shows data; cancelled becomes true when the user pressed Cancel since the
  // form was opened (and is left alone otherwise).
  bool UpdateForm(const TLSUpdateData& data, bool& cancelled);

 private:
  friend class TOstrelDyn;
  TfrmDlgProgress() = default;

  KVRDlgProgress* form_ = nullptr;
  KVRDlgProgressSetStateFn setState_ = nullptr;
  KVRDlgProgressUpdateFn update_ = nullptr;
  KVRDlgProgressFreeFn free_ = nullptr;
};

class TOstrelDyn {
 public:
  // Loads libraryName (default: the dialog library of this process's bitness)
  // by full path from the program's folder. A failed load shows in each call.
  explicit TOstrelDyn(TLSOwner* owner, const wchar_t* libraryName = KVRDLG_LIBRARY_NAME);
  ~TOstrelDyn();
  TOstrelDyn(const TOstrelDyn&) = delete;
  TOstrelDyn& operator=(const TOstrelDyn&) = delete;

  bool IsLoaded() const { return module_ != nullptr; }

  // Asks for an existing password; errorText (may be empty) is shown in red,
  // e.g. after a wrong password. parent null: the owner's parent window.
  bool DYN_AskPassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                       const std::wstring& errorText, std::wstring& password, bool& cancelled);
  // Asks for a new password twice; it must have minLength characters and score
  // at least minScore (ambrel/password_quality.h).
  bool DYN_AskNewPassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                          int minScore, int minLength, std::wstring& password, bool& cancelled);
  // Asks for the current password and a new one under the same rules.
  bool DYN_AskChangePassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                             int minScore, int minLength, std::wstring& oldPassword,
                             std::wstring& newPassword, bool& cancelled);
  // The system's folder picker; folder: in, the start folder; out, the chosen one.
  bool DYN_LSAskSelectDir(HWND parent, const std::wstring& title, std::wstring& folder,
                          bool& cancelled);
  // The system's file chooser, several files at once; files gets their full
  // paths. startFolder may be empty.
  bool DYN_LSAskSelectFiles(HWND parent, const std::wstring& title, const std::wstring& startFolder,
                            std::vector<std::wstring>* files, bool& cancelled);
  // The about box with caption and the programs' version.
  bool DYN_DoShowAbout(HWND parent, const std::wstring& caption);
  // The settings dialog; settings in: current values, out: the chosen ones.
  bool DYN_EditSettings(HWND parent, const std::wstring& title, KVRDlgSettings& settings, bool& cancelled);
  // A report (properties, support data) to read and copy; true when shown and closed.
  bool DYN_ShowReport(HWND parent, const std::wstring& title, const std::wstring& intro, const std::wstring& report);
  // A progress form (closed); null when the library is missing. It must go
  // before this object does (DYN_DoFreeFrmDlgProgress or its destructor).
  std::unique_ptr<TfrmDlgProgress> DYN_DoGetFrmDlgProgress();
  static void DYN_DoFreeFrmDlgProgress(std::unique_ptr<TfrmDlgProgress>& form) { form.reset(); }
  // Tests: lets fn answer every dialog of the process instead of a person.
  bool DYN_SetAnswerProvider(KVRDlgAnswerFn fn, void* context);
  // KVRDlgVersion of the loaded library, 0 when none is loaded.
  int DYN_Version() const;

 private:
  // Runs one dialog export under the rules above: call(parent) returns what
  // the export returned, parent being the owner's window when none was given.
  template <class Call>
  bool Run(const char* operation, HWND parent, bool& cancelled, Call call);
  // Runs a password export through a wiped buffer for each answer.
  template <class Call>
  bool Ask(const char* operation, HWND parent, std::wstring* answers[2], bool& cancelled, Call call);

  TLSOwnerRef owner_;
  std::wstring path_;
  HMODULE module_ = nullptr;
  DWORD loadError_ = ERROR_SUCCESS;
  KVRDlgVersionFn version_ = nullptr;
  KVRDlgSetAnswerProviderFn setAnswerProvider_ = nullptr;
  KVRDlgAskPasswordFn askPassword_ = nullptr;
  KVRDlgAskNewPasswordFn askNewPassword_ = nullptr;
  KVRDlgAskChangePasswordFn askChangePassword_ = nullptr;
  KVRDlgSelectFolderFn selectFolder_ = nullptr;
  KVRDlgSelectFilesFn selectFiles_ = nullptr;
  KVRDlgShowAboutFn showAbout_ = nullptr;
  KVRDlgEditSettingsFn editSettings_ = nullptr;
  KVRDlgShowReportFn showReport_ = nullptr;
  KVRDlgProgressCreateFn progressCreate_ = nullptr;
  KVRDlgProgressSetStateFn progressSetState_ = nullptr;
  KVRDlgProgressUpdateFn progressUpdate_ = nullptr;
  KVRDlgProgressFreeFn progressFree_ = nullptr;
};
