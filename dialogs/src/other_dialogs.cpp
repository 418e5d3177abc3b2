/*
 * Shows the system pickers for a folder, several files, a save path and one file to open, and
 * builds the about box from an in-memory template. Each public picker first tries the shell's item
 * dialog through COM. When that returns anything but success or a user cancel, it falls back to
 * the older API: the folder browser or the common file dialogs. Item-dialog helpers return an
 * HRESULT so a cancel, HRESULT_FROM_WIN32(ERROR_CANCELLED), is kept apart from a failure. The
 * older helpers return KVRDLG_OK, KVRDLG_CANCEL or KVRDLG_ERROR, with the last error set on error.
 */
#include "other_dialogs.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <cderr.h>
#include <commdlg.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "dialog_support.h"
#include "kvrdlg/dlgapi.h"
#include "handles/handle.h"
#include "template.h"
#include "texts.h"

namespace kvrdlg {
namespace {

// Lets an item dialog open in folder (when it exists).
void StartIn(IFileDialog* dialog, const std::wstring& folder) {
  // An empty folder keeps the dialog's own start location, and a folder that cannot be parsed into
  // a shell item is ignored, so the dialog still opens.
  if (folder.empty()) return;
  TLSCom<IShellItem> start;
  if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem, start.put_void()))) {
    dialog->SetFolder(start.get());
  }
}

// The file system path of what the user chose in an item dialog.
HRESULT ResultPath(IFileDialog* dialog, std::wstring& chosen) {
  TLSCom<IShellItem> result;
  HRESULT hr = dialog->GetResult(result.put());
  if (FAILED(hr)) return hr;
  wchar_t* path = nullptr;
  // SIGDN_FILESYSPATH fails for an item with no file system path; the caller then falls back to
  // the older dialog.
  hr = result->GetDisplayName(SIGDN_FILESYSPATH, &path);
  const TLSCoTaskMem owned(path);
  // A success that yields a null path becomes E_FAIL, so an empty result is never taken as a
  // choice.
  if (FAILED(hr) || !path) return FAILED(hr) ? hr : E_FAIL;
  // chosen is written only on success, so after a failure the caller's in/out string still holds
  // its start value.
  chosen = path;
  return S_OK;
}

// The shell's item dialog in folder mode. S_OK, HRESULT_FROM_WIN32(ERROR_CANCELLED),
// or a failure when it cannot be shown.
// Shows the shell's item dialog with options beside the usual ones, starting
// in startFolder (may be empty).
HRESULT ShowItemDialog(HWND parent, const std::wstring& title, const std::wstring& startFolder,
                       FILEOPENDIALOGOPTIONS extra, TLSCom<IFileOpenDialog>& dialog,
                       const std::wstring& masks = {}) {
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                dialog.put_void());
  if (FAILED(hr)) return hr;
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's current options are kept and the extra ones OR-ed in; FOS_FORCEFILESYSTEM limits
  // choices to items that ResultPath can turn into paths.
  dialog->GetOptions(&options);
  dialog->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (!title.empty()) dialog->SetTitle(title.c_str());
  if (!masks.empty()) {
    // One filter entry whose display text and pattern are both the mask string, e.g. "*.pfx;*.cer"
    // is shown as that text and filters by both patterns.
    const COMDLG_FILTERSPEC fileTypes{masks.c_str(), masks.c_str()};
    dialog->SetFileTypes(1, &fileTypes);
  }
  StartIn(dialog.get(), startFolder);
  // Show returns HRESULT_FROM_WIN32(ERROR_CANCELLED) when the user closes the dialog, which the
  // public pickers report as KVRDLG_CANCEL rather than falling back.
  return dialog->Show(parent);
}

HRESULT ItemDialog(HWND parent, const std::wstring& title, std::wstring& folder) {
  TLSCom<IFileOpenDialog> dialog;
  HRESULT hr = ShowItemDialog(parent, title, folder, FOS_PICKFOLDERS, dialog);
  if (FAILED(hr)) return hr;
  return ResultPath(dialog.get(), folder);
}

// Once the browser is up, selects the start folder passed as data; TRUE in wParam tells
// BFFM_SETSELECTIONW that data is a path string, not an ID list.
int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED && data) SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

int Browser(HWND parent, const std::wstring& title, std::wstring& folder) {
  BROWSEINFOW info{};
  info.hwndOwner = parent;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  // The start folder reaches BrowseCallback through lParam; folder is assigned only after
  // SHBrowseForFolderW returns, so the pointer stays valid meanwhile.
  info.lParam = reinterpret_cast<LPARAM>(folder.c_str());
  const TLSCoTaskMem chosen(SHBrowseForFolderW(&info));
  // A null ID list means the user cancelled.
  if (!chosen) return KVRDLG_CANCEL;
  wchar_t path[MAX_PATH] = L"";
  const bool ok = SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(chosen.get()), path);
  if (!ok) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return KVRDLG_ERROR;
  }
  folder = path;
  return KVRDLG_OK;
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
    if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
    // The first child is the SS_ICON static, which ShowAboutBox adds before every other control.
    SendMessageW(GetWindow(dialog, GW_CHILD), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    Center(dialog, GetWindow(dialog, GW_OWNER));
    return TRUE;
  }
  // OK and Escape both end the box with kEndOk, since it has nothing to cancel.
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dialog, kEndOk);
    return TRUE;
  }
  return FALSE;
}

// The item dialog with several files allowed.
HRESULT FilesItemDialog(HWND parent, const std::wstring& title, const std::wstring& startFolder,
                        std::vector<std::wstring>& files) {
  TLSCom<IFileOpenDialog> dialog;
  HRESULT hr = ShowItemDialog(parent, title, startFolder, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST, dialog);
  if (FAILED(hr)) return hr;
  TLSCom<IShellItemArray> results;
  hr = dialog->GetResults(results.put());
  if (FAILED(hr)) return hr;
  DWORD count = 0;
  // count stays 0 if GetCount fails, leaving files empty, which ShowFilesPicker reports as a
  // cancel.
  results->GetCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    TLSCom<IShellItem> item;
    wchar_t* path = nullptr;
    const bool named = SUCCEEDED(results->GetItemAt(i, item.put())) &&
                       SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path));
    const TLSCoTaskMem owned(path);
    // One item without a file system path fails the whole call; ShowFilesPicker clears the partly
    // filled list before falling back.
    if (!named || !path) return E_FAIL;
    files.emplace_back(path);
  }
  return S_OK;
}

// The older chooser where the item dialog is missing: the folder, then the
// names (or one full path when a single file was chosen).
int FilesOpenFileName(HWND parent, const std::wstring& title, const std::wstring& startFolder,
                      std::vector<std::wstring>& files) {
  // With multiple selection all names come back in this one buffer; if they do not fit,
  // FNERR_BUFFERTOOSMALL is reported as ERROR_INSUFFICIENT_BUFFER.
  std::vector<wchar_t> buffer(65536, L'\0');
  OPENFILENAMEW info{};
  info.lStructSize = sizeof info;
  info.hwndOwner = parent;
  info.lpstrFile = buffer.data();
  info.nMaxFile = static_cast<DWORD>(buffer.size());
  info.lpstrTitle = title.empty() ? nullptr : title.c_str();
  info.lpstrInitialDir = startFolder.empty() ? nullptr : startFolder.c_str();
  info.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&info)) {
    // CommDlgExtendedError is zero when the user cancelled rather than the dialog failing.
    if (CommDlgExtendedError() == 0) return KVRDLG_CANCEL;
    SetLastError(CommDlgExtendedError() == FNERR_BUFFERTOOSMALL ? ERROR_INSUFFICIENT_BUFFER
                                                                : ERROR_GEN_FAILURE);
    return KVRDLG_ERROR;
  }
  // With several files the buffer holds the folder, a NUL, each name with its NUL, then one more
  // NUL; with one file, just the full path. E.g. "C:\docs\0a.txt\0b.txt\0\0" gives C:\docs\a.txt
  // and C:\docs\b.txt.
  const std::wstring first = buffer.data();
  const wchar_t* name = buffer.data() + first.size() + 1;
  if (!*name) {
    files.push_back(first);
    return KVRDLG_OK;
  }
  for (; *name; name += std::wcslen(name) + 1) files.push_back(first + L"\\" + name);
  return KVRDLG_OK;
}

void SplitProposal(const std::wstring& path, std::wstring& folder, std::wstring& name) {
  // Either separator splits. E.g. "C:\out/report.zip" gives folder "C:\out" and name "report.zip";
  // a bare "report.zip" gives an empty folder, so StartIn keeps the default location.
  const size_t slash = path.find_last_of(L"\\/");
  folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  name = slash == std::wstring::npos ? path : path.substr(slash + 1);
}

HRESULT ItemSaveDialog(HWND parent, const std::wstring& title, const std::wstring& filter,
                       std::wstring& fileName) {
  TLSCom<IFileSaveDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                dialog.put_void());
  if (FAILED(hr)) return hr;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (!title.empty()) dialog->SetTitle(title.c_str());
  const COMDLG_FILTERSPEC fileTypes{filter.c_str(), filter.c_str()};
  dialog->SetFileTypes(1, &fileTypes);
  std::wstring folder, name;
  SplitProposal(fileName, folder, name);
  StartIn(dialog.get(), folder);
  dialog->SetFileName(name.c_str());
  hr = dialog->Show(parent);
  if (FAILED(hr)) return hr;
  return ResultPath(dialog.get(), fileName);
}

// The older dialog where the item dialog is missing: the save dialog, or
// the one that opens an existing file.
int OlderFileName(HWND parent, const std::wstring& title, const std::wstring& filter, std::wstring& fileName,
                  bool save) {
  std::vector<wchar_t> buffer(32768, L'\0');
  fileName.copy(buffer.data(), std::min(fileName.size(), buffer.size() - 1));
  // lpstrFilter takes display-text and pattern pairs ended by an extra NUL; the wstring keeps the
  // embedded NULs and c_str adds the last one, so "*.zip" becomes "*.zip\0*.zip\0\0".
  std::wstring filters = filter + L'\0' + filter + L'\0';
  OPENFILENAMEW info{};
  info.lStructSize = sizeof info;
  info.hwndOwner = parent;
  info.lpstrFilter = filters.c_str();
  info.lpstrFile = buffer.data();
  info.nMaxFile = static_cast<DWORD>(buffer.size());
  info.lpstrTitle = title.empty() ? nullptr : title.c_str();
  info.Flags =
      OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  if (!(save ? GetSaveFileNameW(&info) : GetOpenFileNameW(&info))) {
    if (CommDlgExtendedError() == 0) return KVRDLG_CANCEL;
    SetLastError(CommDlgExtendedError() == FNERR_BUFFERTOOSMALL ? ERROR_INSUFFICIENT_BUFFER
                                                                : ERROR_GEN_FAILURE);
    return KVRDLG_ERROR;
  }
  fileName = buffer.data();
  return KVRDLG_OK;
}

}  // namespace

int ShowFilesPicker(HWND parent, const std::wstring& title, const std::wstring& startFolder,
                    std::vector<std::wstring>& files) {
  const TLSApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const ProgressPause pause;
  files.clear();
  const HRESULT hr = FilesItemDialog(parent, title, startFolder, files);
  if (hr == S_OK) return files.empty() ? KVRDLG_CANCEL : KVRDLG_OK;
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return KVRDLG_CANCEL;
  files.clear();
  return FilesOpenFileName(parent, title, startFolder, files);
}

int ShowFolderPicker(HWND parent, const std::wstring& title, std::wstring& folder) {
  const TLSApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const ProgressPause pause;
  const HRESULT hr = ItemDialog(parent, title, folder);
  if (hr == S_OK) return KVRDLG_OK;
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return KVRDLG_CANCEL;
  // Any other failure falls back to the older browser; folder is still the start folder because
  // ItemDialog writes it only on success.
  return Browser(parent, title, folder);
}

int ShowAboutBox(HMODULE module, HWND parent, const std::wstring& caption, const std::wstring& version) {
  if (parent && !IsWindow(parent)) parent = nullptr;
  RegisterDialogClass(module, KVRDLG_CLASS_ABOUT);
  DialogTemplate t =
      DialogTemplate::Modal(KVRDLG_CLASS_ABOUT, Text(LSText::DLG_ABOUT_TITLE, {caption}), parent != nullptr);
  constexpr short kWidth = 220;
  // This must stay the first control, since AboutProc finds the icon as the dialog's first child.
  t.Add(Control::Static, -1, L"", SS_ICON, 10, 10, 21, 20);
  const std::wstring text = Text(LSText::DLG_ABOUT_TEXT, {caption, version});
  t.Add(Control::Static, KVRDLG_ID_ABOUT_TEXT, text, SS_LEFT | SS_NOPREFIX, 42, 10, kWidth - 52, 56);
  t.Add(Control::Button, IDOK, Text(LSText::DLG_OK), BS_DEFPUSHBUTTON | WS_TABSTOP, kWidth - 60, 74, 50, 14);
  // Height 96 leaves 8 units below the 14-unit OK button placed at y 74.
  const std::vector<WORD> dialogTemplate = t.Build(kWidth, 96);
  return RunModal(module, parent, dialogTemplate, AboutProc, 0);
}

int ShowSaveAsPicker(HWND parent, const std::wstring& title, const std::wstring& filter,
                     std::wstring& fileName) {
  const TLSApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const ProgressPause pause;
  const std::wstring mask = filter.empty() ? L"*.*" : filter;
  // The item dialog works on a copy, so a failure still hands the original proposal to the older
  // dialog.
  std::wstring chosen = fileName;
  const HRESULT hr = ItemSaveDialog(parent, title, mask, chosen);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return KVRDLG_CANCEL;
  if (hr == S_OK) {
    fileName = chosen;
    return KVRDLG_OK;
  }
  return OlderFileName(parent, title, mask, fileName, true);
}

int ShowOpenFilePicker(HWND parent, const std::wstring& title, const std::wstring& masks,
                       std::wstring& file) {
  const TLSApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const ProgressPause pause;
  TLSCom<IFileOpenDialog> dialog;
  HRESULT hr = ShowItemDialog(parent, title, L"", FOS_FILEMUSTEXIST, dialog, masks);
  if (hr == S_OK) hr = ResultPath(dialog.get(), file);
  if (hr == S_OK) return KVRDLG_OK;
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return KVRDLG_CANCEL;
  // Clearing file makes the older dialog open with no proposed name.
  file.clear();
  return OlderFileName(parent, title, masks, file, false);
}

}  // namespace kvrdlg
