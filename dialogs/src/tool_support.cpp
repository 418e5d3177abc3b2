// What the tools' dialogs share: file lists, sizes and times as people read
// them, list views and opening a file's folder.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cwchar>
#include <cwctype>

#include "dialog_support.h"
#include "texts.h"
#include "tool_dialogs.h"

namespace kvrdlg {

int FailWith(DWORD error) {
  SetLastError(error);
  return KVRDLG_ERROR;
}

// Every string is set to an empty text rather than left null, so a provider can read prompt,
// errorText and filter without checking them; size tells the provider which layout of the request
// it got.
KVRDlgRequest ToolRequest(KVRDlgKind kind, const wchar_t* title) {
  KVRDlgRequest request{};
  request.size = sizeof request;
  request.kind = kind;
  request.title = title;
  request.prompt = L"";
  request.errorText = L"";
  request.filter = L"";
  return request;
}

// Any other result becomes KVRDLG_ERROR, keeping the provider's last error, or ERROR_GEN_FAILURE
// if the provider left none set.
int ProviderAnswer(int result) {
  if (result == KVRDLG_OK || result == KVRDLG_CANCEL) return result;
  return FailWith(GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
}

// The class is registered before each show; state travels as the init parameter so the dialog
// procedure gets it in WM_INITDIALOG.
int ShowToolDialog(HWND parent, const wchar_t* windowClass, const std::vector<WORD>& dialogTemplate,
                   DLGPROC proc, void* state) {
  RegisterDialogClass(Module(), windowClass);
  return RunModal(Module(), parent, dialogTemplate, proc, reinterpret_cast<LPARAM>(state));
}

// Reads strings until the first empty one: L"a\0b\0\0" gives {"a", "b"}, and a null or empty list
// gives no paths.
std::vector<std::wstring> ParseFileList(const wchar_t* files) {
  std::vector<std::wstring> out;
  for (const wchar_t* at = files; at && *at; at += std::wcslen(at) + 1) out.emplace_back(at);
  return out;
}

// The zeros are stored inside the wstring, and c_str adds one more terminator; no files gives a
// single stored zero.
std::wstring MakeFileList(const std::vector<std::wstring>& files) {
  std::wstring list;
  for (const std::wstring& file : files) {
    list += file;
    list += L'\0';
  }
  list += L'\0';
  return list;
}

// Below 1024 the count is shown in bytes (1 has its own wording); above that it is divided by 1024
// until it is under 1024 or reaches TB, with one decimal under 10: 1536 gives "1.5 KB" and 20480
// gives "20 KB".
std::wstring FormatSize(uint64_t bytes) {
  static const wchar_t* const kUnits[] = {L"KB", L"MB", L"GB", L"TB"};
  if (bytes == 1) return Text(LSText::SIZE_ONE_BYTE);
  if (bytes < 1024) return Text(LSText::SIZE_BYTES, {std::to_wstring(bytes)});
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  wchar_t text[32];
  std::swprintf(text, 32, value < 10 ? L"%.1f %ls" : L"%.0f %ls", value, kUnits[unit]);
  // The decimal point as the user writes it ("1,5 MB" in German).
  wchar_t point[8] = L".";
  // The dot is replaced only when the user's separator is exactly one character; otherwise the dot
  // stays.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, point, 8) > 1 && point[1] == L'\0') {
    if (wchar_t* dot = std::wcschr(text, L'.')) *dot = point[0];
  }
  return text;
}

// Trailing spaces and the line break of the system message are trimmed; a code the system has no
// text for gets the library's "error" wording with the number.
std::wstring SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = text ? text : L"";
  if (text) LocalFree(text);
  while (!result.empty() && std::iswspace(result.back())) result.pop_back();
  return result.empty() ? Text(LSText::TXT_ERROR_CODE, {std::to_wstring(error)}) : result;
}

// Yields an empty string when the time cannot be converted or made local.
std::wstring FormatTime(int64_t seconds) {
  const int64_t ticks = seconds * 10000000LL + 116444736000000000LL;
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME universal, local;
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    return L"";
  wchar_t text[32];
  std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
                local.wMinute);
  return text;
}

// The placeholder's screen rectangle is mapped into the dialog's client coordinates, and its
// previous sibling is remembered before it is destroyed, so the new list can take its size, place
// and tab position. If creation fails, null is returned and the placeholder is already gone.
// Column widths given in dialog units become pixels through MapDialogRect.
HWND MakeListView(HWND dialog, int id, const std::vector<std::pair<const wchar_t*, int>>& columns,
                  DWORD exStyle) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  HWND placeholder = GetDlgItem(dialog, id);
  RECT r;
  GetWindowRect(placeholder, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  HWND before = GetWindow(placeholder, GW_HWNDPREV);
  DestroyWindow(placeholder);
  HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, r.left,
                              r.top, r.right - r.left, r.bottom - r.top, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  if (!list) return nullptr;
  SendMessageW(list, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | exStyle);
  int index = 0;
  for (const auto& [title, width] : columns) {
    RECT units{0, 0, width, 0};
    MapDialogRect(dialog, &units);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(title);
    column.cx = units.right;
    SendMessageW(list, LVM_INSERTCOLUMNW, index++, reinterpret_cast<LPARAM>(&column));
  }
  // Placed where the placeholder was in the tab order.
  SetWindowPos(list, before ? before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return list;
}

// The row goes at the end of the list; sub-item texts are set only when the insert succeeded, so a
// failed insert returns -1 and sets nothing.
int AddListRow(HWND list, const std::vector<std::wstring>& texts, LPARAM data) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(texts.empty() ? L"" : texts[0].c_str());
  item.lParam = data;
  const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  for (size_t column = 1; row >= 0 && column < texts.size(); ++column) {
    LVITEMW sub{};
    sub.iSubItem = static_cast<int>(column);
    sub.pszText = const_cast<wchar_t*>(texts[column].c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&sub));
  }
  return row;
}

// Trailing separators are trimmed from base first, and a base of three characters or fewer, such
// as a drive root, is never shortened. The match ignores case but must end at a separator, so base
// "C:\A" and folder "C:\AB" give the folder whole.
std::wstring ShownFolder(const std::wstring& base, const std::wstring& folder) {
  std::wstring root = base;
  while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  const size_t cut = root.find_last_of(L"\\/");
  if (root.size() <= 3 || cut == std::wstring::npos || folder.size() < root.size() ||
      CompareStringOrdinal(folder.c_str(), static_cast<int>(root.size()), root.c_str(),
                           static_cast<int>(root.size()), TRUE) != CSTR_EQUAL) {
    return folder;
  }
  if (folder.size() == root.size()) return root.substr(cut + 1);
  if (folder[root.size()] != L'\\' && folder[root.size()] != L'/') return folder;
  return root.substr(cut + 1) + folder.substr(root.size());
}

// COM is set up on the calling thread and released only when that set-up succeeded; the result is
// false if the path cannot be parsed or the folder cannot be opened.
bool OpenContainingFolder(const std::wstring& file) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT hr = SHParseDisplayName(file.c_str(), nullptr, &item, 0, nullptr);
  if (SUCCEEDED(hr)) {
    hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return SUCCEEDED(hr);
}

}  // namespace kvrdlg
