// A report to read and copy: the properties of a box, data for support.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kvrdlg {

// Shows report (lines ended by \r\n; a lone \n counts as well) under intro in
// a read-only field, with a button that copies it whole to the clipboard.
// KVRDLG_OK once closed, KVRDLG_ERROR when the window could not be made.
int ShowReportDialog(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& intro,
                     const std::wstring& report);
// The same with a column of action buttons beside the report: KVRDLG_OK with
// *action 0 when closed, or the number (1..) of the action pressed.
int ShowReportDialog(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& intro,
                     const std::wstring& report, const std::vector<std::wstring>& actions, int* action);

// Puts text on the clipboard as CF_UNICODETEXT; false when the clipboard is not to be had.
bool CopyToClipboard(HWND owner, const std::wstring& text);

// The same page as a question (window class KVRDLG_CLASS_SIGNATURE): "Go on"
// answers KVRDLG_OK, "Cancel" (and the close box) KVRDLG_CANCEL. Shows who
// signed a file before its content is used: an icon and a line in green (valid)
// or red (not valid) that says what the verdict means, then the details.
int ShowSignatureDialog(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& intro,
                        const std::wstring& details, bool valid);

}  // namespace kvrdlg
