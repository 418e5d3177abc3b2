#include "drive.h"

#include "kvrdlg/dlgapi.h"
#include "ls/texts.h"

namespace {

HWND VisibleWindow(const wchar_t* windowClass, const wchar_t* caption) {
  HWND found = FindWindowW(windowClass, caption);
  return found && IsWindowVisible(found) ? found : nullptr;
}

// The message that the system was not changed from this folder (no service,
// no root certificates: under Wine every folder is its user's): a person reads
// it and presses OK.
void ConfirmServiceRefusal() {
  HWND box = VisibleWindow(L"#32770", L"Ambrel");
  if (!box) return;
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  for (const std::wstring* format :
       {&XLS_ERR_ELEVATED_FOLDER_UNSAFE(nullptr), &XLS_ERR_SERVICE_FOLDER_UNSAFE(nullptr)}) {
    if (std::wstring(text).rfind(format->substr(0, format->find(L"%s")), 0) == 0) {
      Sleep(300);
      SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      return;
    }
  }
}

// A new box's recovery key: a person looks at it (keeps it) and goes on, then
// types its group 3 back. True when either window was answered.
bool KeepRecoveryKey(std::wstring& shownKey) {
  if (HWND page = VisibleWindow(KVRDLG_CLASS_RECOVERY_KEY, nullptr)) {
    wchar_t text[128] = {};
    GetDlgItemTextW(page, KVRDLG_ID_RECOVERY_KEY, text, 128);
    shownKey = text;
    Sleep(300);
    SendMessageW(GetDlgItem(page, IDOK), BM_CLICK, 0, 0);
    return true;
  }
  HWND check = VisibleWindow(KVRDLG_CLASS_RECOVERY_CHECK, nullptr);
  if (!check || shownKey.size() < 20) return false;
  const std::wstring group = shownKey.substr(14, 6);
  SendMessageW(GetDlgItem(check, KVRDLG_ID_PASSWORD), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(group.c_str()));
  SendMessageW(GetDlgItem(check, IDOK), BM_CLICK, 0, 0);
  return true;
}

}  // namespace

HWND LSDriveToExplorer(const std::wstring& password, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  bool answered = false;
  std::wstring shownKey;
  while (GetTickCount64() < end) {
    if (HWND explorer = VisibleWindow(L"AmbrelWindow", L"Ambrel"); explorer && answered) {
      return explorer;
    }
    ConfirmServiceRefusal();
    if (KeepRecoveryKey(shownKey)) continue;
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
