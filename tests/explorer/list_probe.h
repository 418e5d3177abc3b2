// Reading and driving the explorer's controls through their own messages, as
// the tests of the view and of the window do.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "ls/tools.h"

// Dispatches the thread's messages for a while: deferred work and painting.
inline void Pump(DWORD ms = 100) {
  const ULONGLONG end = GetTickCount64() + ms;
  do {
    TLSTools::ProcessMsg();
    Sleep(5);
  } while (GetTickCount64() < end);
}

// A cell as the list control shows it (asked through its owner-data callback).
inline std::wstring ListCell(HWND list, int row, int column) {
  wchar_t text[512] = L"";
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return text;
}

// A column of all rows.
inline std::vector<std::wstring> ListColumn(HWND list, int column) {
  std::vector<std::wstring> cells;
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) cells.push_back(ListCell(list, row, column));
  return cells;
}

// A click on a column header, as the list tells its parent.
inline void ClickListColumn(HWND list, int column) {
  NMLISTVIEW click{{list, 0, LVN_COLUMNCLICK}};
  click.iItem = -1;
  click.iSubItem = column;
  SendMessageW(GetParent(list), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
}
