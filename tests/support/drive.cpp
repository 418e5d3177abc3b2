#include "drive.h"

#include "kvr/dlgapi.h"

namespace {

HWND VisibleWindow(const wchar_t* windowClass, const wchar_t* caption) {
  HWND found = FindWindowW(windowClass, caption);
  return found && IsWindowVisible(found) ? found : nullptr;
}

}  // namespace

HWND LSDriveToExplorer(const std::wstring& password, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  bool answered = false;
  while (GetTickCount64() < end) {
    if (HWND explorer = VisibleWindow(L"AmbrelWindow", L"Ambrel"); explorer && answered) {
      return explorer;
    }
    HWND existing = VisibleWindow(KVRDLG_CLASS_PASSWORD, nullptr);
    HWND fresh = VisibleWindow(KVRDLG_CLASS_NEW_PASSWORD, nullptr);
    if (HWND prompt = existing ? existing : fresh) {
      Sleep(300);  // let it paint: a person sees it first
      for (int id : {KVRDLG_ID_PASSWORD, KVRDLG_ID_CONFIRM}) {
        if (HWND field = GetDlgItem(prompt, id)) {
          SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(password.c_str()));
        }
      }
      SendMessageW(GetDlgItem(prompt, IDOK), BM_CLICK, 0, 0);
      answered = true;
    }
    Sleep(100);
  }
  return nullptr;
}
