// The common library's own folder picker, for when the dialog library's is not
// available: the system's folder browser.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ls/owner.h"

class TLSDirFileOpen {
 public:
  explicit TLSDirFileOpen(TLSOwner* owner);

  // Shows the folder browser with title and prompt, starting at startFolder.
  // selection receives the chosen folder; cancelled is set when the user
  // cancelled. A silent owner shows nothing and counts as cancelled.
  bool SelectDirFileDlg(HWND parent, const std::wstring& title, const std::wstring& prompt,
                        const std::wstring& startFolder, std::vector<std::wstring>* selection,
                        bool* cancelled);

 private:
  TLSOwnerRef owner_;
};

// Tests answer the picker instead of a person: the hook gets the start folder
// and returns IDOK with the chosen folder, or IDCANCEL.
using TLSDirPickerHook = std::function<int(const std::wstring& startFolder, std::wstring* chosen)>;
void SetLSDirPickerHook(TLSDirPickerHook hook);
