// The yes/no/all question.
#pragma once

#include <windows.h>

#include <string>

namespace kvrdlg {

// Asks question with "Yes", "Yes to all", "No", "No to all" and "Cancel" (only
// "Yes", "No" and "Cancel" with yesNoOnly). KVRDLG_OK with event one of
// KVRDLG_EVENT_YES .. KVRDLG_EVENT_NO_ALL, KVRDLG_CANCEL (Cancel, Escape or the
// close box), or KVRDLG_ERROR.
int ShowYesNoAll(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& question,
                 bool yesNoOnly, int& event);

}  // namespace kvrdlg
