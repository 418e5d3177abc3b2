// The common library's own folder picker, for when the dialog library's is not
// available: the system's folder browser.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ls/owner.h"

// What the picker shows. settingsKey, when given, is the key below
// HKEY_CURRENT_USER where the picker remembers the folder chosen last; the next
// picker with that key starts there (while the folder exists) in place of
// startFolder.
struct TLSDirPickerRequest {
  std::wstring title;          // the picker's caption
  std::wstring prompt;         // the text above the folders
  std::wstring selectCaption;  // the button that takes the folder; empty: the system's
  std::wstring startFolder;
  std::wstring settingsKey;
};

class TLSDirFileOpen {
 public:
  explicit TLSDirFileOpen(TLSOwner* owner);

  // Shows the folder browser. selection receives the chosen folder; cancelled
  // is set when the user cancelled. A silent owner shows nothing and counts as
  // cancelled.
  bool SelectDirFileDlg(HWND parent, const TLSDirPickerRequest& request, std::vector<std::wstring>* selection,
                        bool* cancelled);

 private:
  TLSOwnerRef owner_;
};

// Tests answer the picker instead of a person: the hook gets the request (its
// start folder already the remembered one) and returns IDOK with the chosen
// folder, or IDCANCEL.
using TLSDirPickerHook = std::function<int(const TLSDirPickerRequest& request, std::wstring* chosen)>;
void SetLSDirPickerHook(TLSDirPickerHook hook);
