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
};

struct PasswordAnswer {
  SecureText password;     // the password, or the new one
  SecureText oldPassword;  // change: the current one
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

// Shows the question's dialog modally: KVRDLG_OK with the answer filled in,
// KVRDLG_CANCEL, or KVRDLG_ERROR when the window could not be made (last error set).
int ShowPasswordDialog(HMODULE module, HWND parent, const PasswordQuestion& question, PasswordAnswer& answer);

// Gives back the window classes and the activation context of the dialogs.
void ReleaseDialogResources(HMODULE module);

}  // namespace kvrdlg
