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

#include "kvrdlg/dlgapi.h"
#include "handles/handle.h"
#include "handles/module.h"
#include "ls/owner.h"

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

// A progress form of the dialog library (see KVRDlgProgress in kvrdlg/dlgapi.h);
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

  // What a driver does around one update and around a question (see the
  // KVRDlgProgress exports of kvrdlg/dlgapi.h); on the thread that made the form.
  void LockForm();
  void UnlockForm();
  // True when a question may be shown over the form now.
  bool IsFormReady();
  // Steps an open form aside for a question: true when it did (then
  // ResumeForm brings it back).
  bool PauseForm();
  void ResumeForm();
  // SetFormState with a result: on opening *result becomes 1 when the form is
  // open; on closing it becomes 1 when the user had pressed Cancel.
  bool SetFormState(HWND parent, const TLSUpdateData& data, bool open, int kind, int* result);
  // Shows who signed; cancelled when the user did not go on. A failure to
  // show it returns false with cancelled clear.
  bool ShowSignatureInfo(const KVRDlgSignerInfo& info, bool& cancelled);

 private:
  friend class TOstrelDyn;
  TfrmDlgProgress() = default;

  KVRDlgProgress* form_ = nullptr;
  KVRDlgProgressSetStateFn setState_ = nullptr;
  KVRDlgProgressUpdateFn update_ = nullptr;
  KVRDlgProgressFreeFn free_ = nullptr;
  class TOstrelDyn* dyn_ = nullptr;
};

class TOstrelDyn {
 public:
  // Loads libraryName (default: the dialog library of this process's bitness)
  // by full path from the program's folder. A failed load shows in each call.
  explicit TOstrelDyn(TLSOwner* owner, const wchar_t* libraryName = KVRDLG_LIBRARY_NAME);
  ~TOstrelDyn();
  TOstrelDyn(const TOstrelDyn&) = delete;
  TOstrelDyn& operator=(const TOstrelDyn&) = delete;

  bool IsLoaded() const { return static_cast<bool>(module_); }

  // Asks for an existing password; errorText (may be empty) is shown in red,
  // e.g. after a wrong password. parent null: the owner's parent window.
  bool DYN_AskPassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                       const std::wstring& errorText, std::wstring& password, bool& cancelled);
  // Asks for a new password twice; it must have minLength characters and score
  // at least minScore (ambrel/password_quality.h).
  bool DYN_AskNewPassword(HWND parent, const std::wstring& title, const std::wstring& prompt, int minScore,
                          int minLength, std::wstring& password, bool& cancelled);
  // Asks for the current password and a new one under the same rules.
  bool DYN_AskChangePassword(HWND parent, const std::wstring& title, const std::wstring& prompt, int minScore,
                             int minLength, std::wstring& oldPassword, std::wstring& newPassword,
                             bool& cancelled);
  // The password of a password file. flags (KVRDLG_FILE_): in, the mode and
  // the file's secure and smart-card flags; out, with a new file, the user's
  // choices. Four-eye: secondPassword gets the second person's password.
  bool DYN_AskFilePassword(HWND parent, const std::wstring& title, const std::wstring& prompt,
                           const std::wstring& errorText, int minScore, int minLength, int& flags,
                           std::wstring& password, std::wstring& secondPassword, bool& cancelled);
  // The system's folder picker; folder: in, the start folder; out, the chosen one.
  bool DYN_LSAskSelectDir(HWND parent, const std::wstring& title, std::wstring& folder, bool& cancelled);
  // The system's file chooser, several files at once; files gets their full
  // paths. startFolder may be empty.
  bool DYN_LSAskSelectFiles(HWND parent, const std::wstring& title, const std::wstring& startFolder,
                            std::vector<std::wstring>* files, bool& cancelled);
  // The yes/no/all question: returns the answer as a tag_TLSEvent value
  // (KVRDLG_EVENT_YES, _YES_ALL, _NO, _NO_ALL, or _CANCEL for a cancel, a
  // silent owner and a failure, which is recorded). all (may be null) tells
  // whether a "to all" answer was given. yesNoOnly leaves the "to all" buttons out.
  int DYN_DoInputYesNoAll(HWND parent, const std::wstring& title, const std::wstring& question, bool* all,
                          bool yesNoOnly = false);
  // The save dialog: fileName in, the proposed path; out, the chosen one.
  // filter is a mask such as "*.zip" (empty: every file).
  bool DYN_DoAskFileSaveAs(HWND parent, const std::wstring& title, std::wstring& fileName,
                           const std::wstring& filter, bool& cancelled);
  // The tools' dialogs (wipe, find, crypt assistant). While the dialog library
  // lacks one, the call fails with the not-available text recorded.
  // The wipe dialog (mode 1 files, 4 free space, 9 drives, 12 duplicates) wipes
  // with this program's wipe (ls/wipe_tools.h); level: the user's wipe level,
  // offered first. Free space and drives: leftovers of an ended free-space
  // wipe are removed first.
  bool DYN_DoInputSchredder(HWND parent, const std::vector<std::wstring>& files, int mode, bool& cancelled,
                            int level = 1);
  // Whether the wipe dialog offers the wipe of a whole (removable, not the
  // system) drive: only the administrative program turns it on.
  void DYN_AllowDriveWipe(bool allow) { driveWipe_ = allow; }
  bool DYN_DoInputFindFile(HWND parent, const std::vector<std::wstring>& files,
                           const std::wstring& startFolder, bool& cancelled);
  bool DYN_DoInputCryptOst(HWND parent, const std::vector<std::wstring>& files, int menuCommand,
                           bool& cancelled);
  // The certificate manager (mode KVRDLG_CERTMGR_*). With
  // KVRDLG_CERTMGR_PICK_RECIPIENTS, thumbprints gets the chosen recipients'
  // SHA-1 thumbprints (40 upper-case hex digits each).
  bool DYN_DoInputDlgCertificateMgr(HWND parent, const std::wstring& title, int mode,
                                    std::vector<std::wstring>* thumbprints, bool& cancelled);
  // The about box with caption and the programs' version.
  bool DYN_DoShowAbout(HWND parent, const std::wstring& caption);
  // The settings dialog; settings in: current values, out: the chosen ones.
  bool DYN_EditSettings(HWND parent, const std::wstring& title, KVRDlgSettings& settings, bool& cancelled);
  // A report (properties, support data) to read and copy; true when shown and closed.
  bool DYN_ShowReport(HWND parent, const std::wstring& title, const std::wstring& intro,
                      const std::wstring& report);
  // The password with buttons for the other ways to open the box (offers:
  // KVRDLG_OFFER_ flags): choice gets KVRDLG_UNLOCK_PASSWORD with the
  // password, or the way the user chose instead (the password empty).
  bool DYN_AskPasswordEx(HWND parent, const std::wstring& title, const std::wstring& prompt,
                         const std::wstring& errorText, int offers, std::wstring& password, int& choice,
                         bool& cancelled);
  // A new recovery key shown once, with Save (document as a text file named
  // fileName), Print and Copy; true once the user typed its group 3 back.
  bool DYN_ShowRecoveryKey(HWND parent, const std::wstring& title, const std::wstring& prompt,
                           const std::wstring& recoveryKey, const std::wstring& document,
                           const std::wstring& fileName, bool& cancelled);
  // A recovery key typed by the user; errorText (may be empty) in red.
  bool DYN_AskRecoveryKey(HWND parent, const std::wstring& title, const std::wstring& prompt,
                          const std::wstring& errorText, std::wstring& recoveryKey, bool& cancelled);
  // The report with a button for each action: action gets 0 when it was
  // closed, or the number (1..) of the action pressed.
  bool DYN_ShowReportEx(HWND parent, const std::wstring& title, const std::wstring& intro,
                        const std::wstring& report, const std::vector<std::wstring>& actions, int& action);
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
  // Runs one of the optional dialogs, or records that it is not available.
  template <class Fn, class Call>
  bool RunOptional(const char* operation, Fn fn, HWND parent, bool& cancelled, Call call);
  friend class TfrmDlgProgress;
  // Runs a password export through a wiped buffer for each answer.
  template <class Call>
  bool Ask(const char* operation, HWND parent, std::wstring* answers[2], bool& cancelled, Call call);

  TLSOwnerRef owner_;
  TLSOwnLibrary module_;
  DWORD loadError_ = ERROR_SUCCESS;
  KVRDlgVersionFn version_ = nullptr;
  KVRDlgSetAnswerProviderFn setAnswerProvider_ = nullptr;
  KVRDlgSetLanguageFn setLanguage_ = nullptr;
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
  KVRDlgProgressSetStateExFn progressSetStateEx_ = nullptr;
  KVRDlgProgressLockFn progressLock_ = nullptr;
  KVRDlgProgressLockFn progressUnlock_ = nullptr;
  KVRDlgProgressPauseFn progressPause_ = nullptr;
  KVRDlgProgressResumeFn progressResume_ = nullptr;
  KVRDlgProgressIsReadyFn progressIsReady_ = nullptr;
  KVRDlgProgressShowSignatureFn progressShowSignature_ = nullptr;
  KVRDlgAskYesNoAllFn askYesNoAll_ = nullptr;
  KVRDlgAskSaveAsFn askSaveAs_ = nullptr;
  KVRDlgAskFilePasswordFn askFilePassword_ = nullptr;
  KVRDlgAskPasswordExFn askPasswordEx_ = nullptr;
  KVRDlgShowRecoveryKeyFn showRecoveryKey_ = nullptr;
  KVRDlgAskRecoveryKeyFn askRecoveryKey_ = nullptr;
  KVRDlgShowReportExFn showReportEx_ = nullptr;
  // Optional: dialogs that a later dialog library brings.
  KVRDlgShredderFn shredder_ = nullptr;
  KVRDlgSetWipeEngineFn setWipeEngine_ = nullptr;
  bool driveWipe_ = false;
  KVRDlgFindFileFn findFile_ = nullptr;
  KVRDlgCryptAssistantFn cryptAssistant_ = nullptr;
  KVRDlgCertificateManagerFn certificateManager_ = nullptr;
};
