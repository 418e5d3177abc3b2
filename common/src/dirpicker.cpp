#include "ls/dirpicker.h"

#include <shlobj.h>

#include <mutex>

#include "ls/handle.h"
#include "ls/trace.h"

namespace {

std::mutex g_hookMutex;
TLSDirPickerHook g_hook;

int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED && data) SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

}  // namespace

void SetLSDirPickerHook(TLSDirPickerHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

TLSDirFileOpen::TLSDirFileOpen(TLSOwner* owner) : owner_(owner) {}

bool TLSDirFileOpen::SelectDirFileDlg(HWND parent, const std::wstring& title, const std::wstring& prompt,
                                      const std::wstring& startFolder, std::vector<std::wstring>* selection,
                                      bool* cancelled) {
  TLSTraceScope trace(LSLog(owner_), "TLSDirFileOpen::SelectDirFileDlg");
  if (selection) selection->clear();
  if (cancelled) *cancelled = false;
  std::wstring chosen;
  int answer = IDCANCEL;
  TLSDirPickerHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_hook;
  }
  if (owner_ && owner_->IsSilent()) {
    answer = IDCANCEL;
  } else if (hook) {
    answer = hook(startFolder, &chosen);
  } else {
    const std::wstring text = title.empty() ? prompt : title + L"\n" + prompt;
    BROWSEINFOW info{};
    info.hwndOwner = parent ? parent : (owner_ ? owner_->ParentWindow() : nullptr);
    info.lpszTitle = text.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(startFolder.c_str());
    const TLSCoTaskMem pidl(SHBrowseForFolderW(&info));
    wchar_t path[MAX_PATH] = L"";
    if (pidl && SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(pidl.get()), path)) {
      chosen = path;
      answer = IDOK;
    }
  }
  const bool ok = answer == IDOK && !chosen.empty();
  if (ok && selection) selection->push_back(chosen);
  if (!ok && cancelled) *cancelled = true;
  return trace.Result(ok);
}
