// The tools' dialogs of the library: the duplicate finder (mode 12 of the
// wipe dialog's export), find files and the crypt assistant, and what they
// share. Each answers KVRDLG_OK, KVRDLG_CANCEL or KVRDLG_ERROR with the last
// error set, and is answered by the installed provider instead of a person.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Scans the files and folders (with their sub-folders) for files of equal
// content, shows the groups and wipes the copies the user ticks, through the
// wipe dialog (mode 1) at the user's wipe level; at least one file of each
// group always stays.
int RunDuplicateFinderDialog(HWND parent, const std::vector<std::wstring>& files);

// Finds files by name patterns and contained text below startFolder (empty:
// the first of files), on a worker thread that the user can stop; the files
// found stream into a list, each one's folder can be opened.
int RunFindFileDialog(HWND parent, const std::vector<std::wstring>& files, const std::wstring& startFolder);

// The crypt assistant for menu command 18, 19 or 20: the files (the selection,
// or chosen), the operation, then the password or recipients, run through the
// crypt library; the result is shown.
int RunCryptAssistantDialog(HWND parent, const std::vector<std::wstring>& files, int menuCommand);

#include "kvrdlg/dlgapi.h"

namespace kvrdlg {

// KVRDLG_ERROR with the last error set to error.
int FailWith(DWORD error);
// A question of a tool to the provider, nothing filled in yet.
KVRDlgRequest ToolRequest(KVRDlgKind kind, const wchar_t* title);
// What the provider answered as the tool hands it on: OK, cancel, or an error.
int ProviderAnswer(int result);
// Shows a tool's dialog modally with state (a pointer in DWLP_USER from
// WM_INITDIALOG on; see StateOf).
int ShowToolDialog(HWND parent, const wchar_t* windowClass, const std::vector<WORD>& dialogTemplate,
                   DLGPROC proc, void* state);
template <class State>
State* StateOf(HWND dialog) {
  return reinterpret_cast<State*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// A list of paths each ended by a zero, ended by one more zero (null: none).
std::vector<std::wstring> ParseFileList(const wchar_t* files);
// The paths as such a list.
std::wstring MakeFileList(const std::vector<std::wstring>& files);
// "1.5 MB", "512 bytes" (the decimal point and the words in the user's language).
std::wstring FormatSize(uint64_t bytes);
// The system's message for an error code, else "error 1234".
std::wstring SystemErrorText(DWORD error);
// Local time of seconds since 1970, "2024-05-01 14:03".
std::wstring FormatTime(int64_t seconds);
// A report-style list view with columns (title, width in dialog units) made
// in place of the template's placeholder control id.
HWND MakeListView(HWND dialog, int id, const std::vector<std::pair<const wchar_t*, int>>& columns,
                  DWORD exStyle);
// Adds a row of texts; the row's index.
int AddListRow(HWND list, const std::vector<std::wstring>& texts, LPARAM data);
// A folder as the lists show it: below base as base's own name and the rest
// ("Reports\2024" for base "C:\Users\Ann\Reports"), else whole.
std::wstring ShownFolder(const std::wstring& base, const std::wstring& folder);
// Opens Explorer on the file's folder with the file selected.
bool OpenContainingFolder(const std::wstring& file);

}  // namespace kvrdlg
