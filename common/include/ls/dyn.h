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

#include <string>

#include "kvr/dlgapi.h"
#include "ls/owner.h"

// The folder of the running program file, without a trailing backslash.
std::wstring LSProgramFolder();

// Overwrites a string's characters before it is emptied (passwords).
void LSWipeString(std::wstring& text);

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
  // Tests: lets fn answer every dialog of the process instead of a person.
  bool DYN_SetAnswerProvider(KVRDlgAnswerFn fn, void* context);
  // KVRDlgVersion of the loaded library, 0 when none is loaded.
  int DYN_Version() const;

 private:
  // Runs one dialog export through a wiped buffer for each answer.
  template <class Call>
  bool Ask(const char* operation, HWND& parent, std::wstring* answers[2], bool& cancelled, Call call);

  TLSOwnerRef owner_;
  std::wstring path_;
  HMODULE module_ = nullptr;
  DWORD loadError_ = ERROR_SUCCESS;
  KVRDlgVersionFn version_ = nullptr;
  KVRDlgSetAnswerProviderFn setAnswerProvider_ = nullptr;
  KVRDlgAskPasswordFn askPassword_ = nullptr;
  KVRDlgAskNewPasswordFn askNewPassword_ = nullptr;
  KVRDlgAskChangePasswordFn askChangePassword_ = nullptr;
};
