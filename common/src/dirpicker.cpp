/*
 * Lets the user pick one folder. The picker starts at the folder last chosen under the request's
 * settings key if that folder still exists, and otherwise at the request's start folder. A silent
 * owner cancels at once, and a hook set through SetLSDirPickerHook stands in for the dialog; in
 * every other case the shell's folder browser runs. A chosen folder is stored under the settings
 * key in HKEY_CURRENT_USER and returned as the only entry of the selection.
 */
#include "ls/dirpicker.h"

#include <shlobj.h>

#include <mutex>

#include "handles/handle.h"
#include "ls/reg.h"
#include "ls/trace.h"

namespace {

std::mutex g_hookMutex;
TLSDirPickerHook g_hook;

constexpr wchar_t kRememberedFolder[] = L"LASTFOLDER";

// data is the request handed over through BROWSEINFOW::lParam, which lives in SelectDirFileDlg's
// frame while the dialog runs; once the dialog is ready, its start folder is selected and the OK
// button takes the caption when one is given.
int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
  const auto* request = reinterpret_cast<const TLSDirPickerRequest*>(data);
  if (msg == BFFM_INITIALIZED && request) {
    SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(request->startFolder.c_str()));
    if (!request->selectCaption.empty()) {
      SendMessageW(hwnd, BFFM_SETOKTEXT, 0, reinterpret_cast<LPARAM>(request->selectCaption.c_str()));
    }
  }
  return 0;
}

// The folder chosen last with this settings key, while it exists.
std::wstring RememberedFolder(TLSOwner* owner, const std::wstring& settingsKey) {
  std::wstring folder;
  if (settingsKey.empty() ||
      !TLSReg(owner).GetText(HKEY_CURRENT_USER, settingsKey, kRememberedFolder, &folder))
    return {};
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? folder
                                                                                          : std::wstring();
}

}  // namespace

void SetLSDirPickerHook(TLSDirPickerHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

TLSDirFileOpen::TLSDirFileOpen(TLSOwner* owner) : owner_(owner) {}

bool TLSDirFileOpen::SelectDirFileDlg(HWND parent, const TLSDirPickerRequest& asked,
                                      std::vector<std::wstring>* selection, bool* cancelled) {
  TLSTraceScope trace(LSLog(owner_), "TLSDirFileOpen::SelectDirFileDlg");
  if (selection) selection->clear();
  if (cancelled) *cancelled = false;
  TLSDirPickerRequest request = asked;
  const std::wstring remembered = RememberedFolder(owner_.get(), request.settingsKey);
  if (!remembered.empty()) request.startFolder = remembered;
  std::wstring chosen;
  int answer = IDCANCEL;
  TLSDirPickerHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    // The hook is copied under the mutex and called outside it, so a concurrent SetLSDirPickerHook
    // cannot change it during the call or block on it.
    hook = g_hook;
  }
  if (owner_ && owner_->IsSilent()) {
    answer = IDCANCEL;
  } else if (hook) {
    answer = hook(request, &chosen);
  } else {
    const std::wstring text = request.title.empty() ? request.prompt : request.title + L"\n" + request.prompt;
    BROWSEINFOW info{};
    info.hwndOwner = parent ? parent : (owner_ ? owner_->ParentWindow() : nullptr);
    info.lpszTitle = text.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(&request);
    const TLSCoTaskMem pidl(SHBrowseForFolderW(&info));
    wchar_t path[MAX_PATH] = L"";
    // An item with no file-system path leaves chosen empty, and the call ends as a cancel.
    if (pidl && SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(pidl.get()), path)) {
      chosen = path;
      answer = IDOK;
    }
  }
  // A hook that answers IDOK but gives no folder counts as a cancel as well.
  const bool ok = answer == IDOK && !chosen.empty();
  if (ok && selection) selection->push_back(chosen);
  if (ok && !request.settingsKey.empty()) {
    TLSReg(owner_.get()).SetText(HKEY_CURRENT_USER, request.settingsKey, kRememberedFolder, chosen);
  }
  if (!ok && cancelled) *cancelled = true;
  return trace.Result(ok);
}
