// The password dialogs: asking for a password, for a new one, and for a change.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "kvrdlg/dlgapi.h"
#include "secure_text.h"

namespace kvrdlg {

struct PasswordQuestion {
  KVRDlgKind kind = KVRDLG_KIND_PASSWORD;
  std::wstring title, prompt, errorText;
  int minScore = 0, minLength = 0;         // rules for a new password
  size_t maxLength = KVRDLG_MAX_PASSWORD;  // the longest answer the caller can take
  int fileFlags = 0;                       // file password: KVRDLG_FILE_ flags
  int offers = 0;                          // password: the other ways offered (KVRDLG_OFFER_)
};

// Whether the answer is a recovery key or a part of it (typed in clear).
bool IsRecoveryKey(const PasswordQuestion& question);

// Whether the question chooses a new password (typed twice, under the rules),
// and whether two people answer it.
bool ChoosesNew(const PasswordQuestion& question);
bool IsFourEye(const PasswordQuestion& question);

struct PasswordAnswer {
  SecureText password;                  // the password, or the new one
  SecureText oldPassword;               // change: the current one
  SecureText secondPassword;            // four-eye: the second person's
  int fileFlags = 0;                    // file password: the question's flags with the user's choices
  int choice = KVRDLG_UNLOCK_PASSWORD;  // password with offers: the way chosen
};

// Whether a new password may be taken, and the line to show the user: why not,
// or a tip for a password that passes.
struct NewPasswordCheck {
  ambrel::PasswordQuality quality;
  std::wstring advice;
  bool ok = false;
};
NewPasswordCheck CheckNewPassword(const PasswordQuestion& question, std::wstring_view password,
                                  std::wstring_view confirm, std::wstring_view oldPassword);
// Both people of a four-eye question, each under the rules: the first refusal
// (naming the person), else the tip for the password last typed (second true:
// the second person's).
NewPasswordCheck CheckFourEyePasswords(const PasswordQuestion& question, std::wstring_view first,
                                       std::wstring_view firstConfirm, std::wstring_view second,
                                       std::wstring_view secondConfirm, bool secondTyped);

// Shows the question's dialog modally: KVRDLG_OK with the answer filled in,
// KVRDLG_CANCEL, or KVRDLG_ERROR when the window could not be made (last error set).
int ShowPasswordDialog(HMODULE module, HWND parent, const PasswordQuestion& question, PasswordAnswer& answer);

// Gives back the window classes and the activation context of the dialogs.
void ReleaseDialogResources(HMODULE module);

}  // namespace kvrdlg
