// The list view in report view, usually owner-data: columns with width limits
// that hold however they are changed, row data and cache hints on request,
// column clicks, double-clicks, keys, a row text colour and a context menu.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "explorer/ui/window.h"

class TLSMenu;

class TLSListView : public TLSWindow {
 public:
  // style: LVS_* flags beyond WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHAREIMAGELISTS
  // (image lists stay the caller's); exStyle: LVS_EX_* flags.
  bool Create(TLSWindow* parent, DWORD style, DWORD listExStyle);

  void ClearColumns();
  // Adds a column whose width stays within [minWidth, maxWidth]; returns its
  // index. Widths and limits are of a 96-DPI design, scaled to the list's DPI.
  int AddColumn(const std::wstring& caption, int width, int minWidth, int maxWidth, int format = LVCFMT_LEFT);
  int ColumnCount() const { return static_cast<int>(limits_.size()); }
  std::wstring ColumnCaption(int column) const;
  // In pixels.
  int ColumnWidth(int column) const;
  void SetColumnWidth(int column, int width);
  // The columns keep their widths relative to the text (a user's widths too).
  void SetDpi(UINT dpi) override;

  // Rows of an owner-data list; flags LVSICF_*.
  void SetItemCount(int count, DWORD flags = 0);
  int ItemCount() const;
  // First selected row, -1 for none; all selected rows in order.
  int Selected() const;
  std::vector<int> SelectedRows() const;
  void Select(int row, bool selected = true);
  void SelectAll();
  void RedrawAll();

  void SetImageList(HIMAGELIST list, int which);  // LVSIL_SMALL, LVSIL_NORMAL, LVSIL_STATE
  void SetColors(COLORREF background, COLORREF text);
  // Every row's text colour (CLR_DEFAULT: the control's own).
  void SetRowTextColor(COLORREF color);
  // Shown on a right click or the menu key.
  void SetPopupMenu(TLSMenu* menu) { popup_ = menu; }

  std::function<void(NMLVDISPINFOW&)> onData;
  std::function<void(int first, int last)> onDataHint;
  std::function<void(int column)> onColumnClick;
  std::function<void()> onDblClick;
  std::function<void(UINT key)> onKeyDown;
  std::function<void(UINT key)> onKeyUp;

 protected:
  bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  bool Reflected(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  struct Limits {
    int minWidth;
    int maxWidth;
  };
  std::vector<Limits> limits_;
  COLORREF rowText_ = CLR_DEFAULT;
  TLSMenu* popup_ = nullptr;
};
