/*
 * Report-style list view that keeps a minimum and maximum width for each column and rescales
 * widths when the DPI changes. It turns notifications into callbacks for item data and cache
 * hints, column clicks, double-clicks and keys, and it opens a popup menu. Header width changes
 * are held within the column's limits. A single row text colour other than CLR_DEFAULT is applied
 * through custom draw.
 */
#include "explorer/ui/listview.h"

#include <windowsx.h>

#include <algorithm>

#include "explorer/ui/menu.h"

bool TLSListView::Create(TLSWindow* parent, DWORD style, DWORD listExStyle) {
  if (!CreateControl(parent, WC_LISTVIEWW, WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHAREIMAGELISTS | style,
                     0)) {
    return false;
  }
  // Mask and value are both listExStyle, so those bits are set and the others kept.
  SendMessageW(Handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, listExStyle, listExStyle);
  return true;
}

// Deletes column 0 until the control refuses, then drops all limits so that limit indexes match
// columns again.
void TLSListView::ClearColumns() {
  while (SendMessageW(Handle(), LVM_DELETECOLUMN, 0, 0)) {
  }
  limits_.clear();
}

// The starting width is clamped and then scaled, so width 300 with limits 50..200 starts at
// Scaled(200). The limits are stored unscaled and scaled when checked. They are pushed before the
// insert and popped if it fails, so limits_ keeps one entry per column.
int TLSListView::AddColumn(const std::wstring& caption, int width, int minWidth, int maxWidth, int format) {
  LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT};
  column.fmt = format;
  column.cx = Scaled(std::clamp(width, minWidth, maxWidth));
  column.pszText = const_cast<wchar_t*>(caption.c_str());
  const int index = ColumnCount();
  limits_.push_back(Limits{minWidth, maxWidth});
  const auto added =
      static_cast<int>(SendMessageW(Handle(), LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column)));
  if (added < 0) limits_.pop_back();
  return added;
}

std::wstring TLSListView::ColumnCaption(int column) const {
  wchar_t text[256] = L"";
  LVCOLUMNW item{LVCF_TEXT};
  item.pszText = text;
  // Captions longer than 255 characters come back cut short.
  item.cchTextMax = 256;
  if (!SendMessageW(Handle(), LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&item))) return {};
  return text;
}

int TLSListView::ColumnWidth(int column) const {
  return static_cast<int>(SendMessageW(Handle(), LVM_GETCOLUMNWIDTH, column, 0));
}

void TLSListView::SetColumnWidth(int column, int width) {
  SendMessageW(Handle(), LVM_SETCOLUMNWIDTH, column, width);
}

// Existing widths are rescaled by new/old, so 120 px at 96 dpi becomes 180 at 144. Nothing is
// rescaled on the first setting (old 0) or when the DPI is unchanged.
void TLSListView::SetDpi(UINT dpi) {
  const UINT old = Dpi();
  TLSWindow::SetDpi(dpi);
  if (old == 0 || old == dpi) return;
  for (int column = 0; column < ColumnCount(); ++column) {
    SetColumnWidth(column, MulDiv(ColumnWidth(column), static_cast<int>(dpi), static_cast<int>(old)));
  }
}

void TLSListView::SetItemCount(int count, DWORD flags) {
  SendMessageW(Handle(), LVM_SETITEMCOUNT, count, flags);
}

int TLSListView::ItemCount() const {
  return static_cast<int>(SendMessageW(Handle(), LVM_GETITEMCOUNT, 0, 0));
}

int TLSListView::Selected() const {
  return static_cast<int>(SendMessageW(Handle(), LVM_GETNEXTITEM, -1, LVNI_SELECTED));
}

// Asks for the next selected row after each one found, starting from -1, until the answer is -1.
std::vector<int> TLSListView::SelectedRows() const {
  std::vector<int> rows;
  for (int row = Selected(); row >= 0;
       row = static_cast<int>(SendMessageW(Handle(), LVM_GETNEXTITEM, row, LVNI_SELECTED))) {
    rows.push_back(row);
  }
  return rows;
}

void TLSListView::SelectAll() {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED;
  item.state = LVIS_SELECTED;
  // Item -1 applies the selected state to every item.
  SendMessageW(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

// Selecting also focuses the row; deselecting clears both states.
void TLSListView::Select(int row, bool selected) {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = selected ? LVIS_SELECTED | LVIS_FOCUSED : 0;
  SendMessageW(Handle(), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

void TLSListView::RedrawAll() {
  const int count = ItemCount();
  // Redraws every row from 0 to count-1, then paints at once.
  if (count > 0) SendMessageW(Handle(), LVM_REDRAWITEMS, 0, count - 1);
  UpdateWindow(Handle());
}

void TLSListView::SetImageList(HIMAGELIST list, int which) {
  SendMessageW(Handle(), LVM_SETIMAGELIST, which, reinterpret_cast<LPARAM>(list));
}

void TLSListView::SetColors(COLORREF background, COLORREF text) {
  SendMessageW(Handle(), LVM_SETBKCOLOR, 0, background);
  SendMessageW(Handle(), LVM_SETTEXTBKCOLOR, 0, background);
  SendMessageW(Handle(), LVM_SETTEXTCOLOR, 0, text);
}

void TLSListView::SetRowTextColor(COLORREF color) {
  rowText_ = color;
  Invalidate();
}

bool TLSListView::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_NOTIFY: {
      // The header tells its parent, the list, about every width change: tracking,
      // the divider's double-click and programmatic changes alike.
      auto* header = reinterpret_cast<NMHEADERW*>(lParam);
      const UINT code = header->hdr.code;
      const auto headerHwnd = reinterpret_cast<HWND>(SendMessageW(Handle(), LVM_GETHEADER, 0, 0));
      // Only width changes reported by this list's own header are handled; everything else returns
      // false for default handling.
      if (header->hdr.hwndFrom != headerHwnd) return false;
      if (code != HDN_ITEMCHANGINGW && code != HDN_ITEMCHANGINGA) return false;
      const HDITEMW* item = header->pitem;
      const int column = header->iItem;
      if (!item || !(item->mask & HDI_WIDTH) || column < 0 || column >= ColumnCount()) return false;
      // A drag to 30 with a minimum of 50 sets Scaled(50) in its place; a width already within
      // limits passes untouched.
      const int clamped =
          std::clamp(item->cxy, Scaled(limits_[column].minWidth), Scaled(limits_[column].maxWidth));
      if (clamped == item->cxy) return false;
      // Headers do not take a changed width back from this notification: the
      // change is refused and the nearest allowed width set in its place.
      SetColumnWidth(column, clamped);
      *result = TRUE;
      return true;
    }
    case WM_KEYDOWN:
      // Keys are reported and then passed on with false, so the control still acts on them.
      if (onKeyDown) onKeyDown(static_cast<UINT>(wParam));
      return false;
    case WM_KEYUP:
      if (onKeyUp) onKeyUp(static_cast<UINT>(wParam));
      return false;
    case WM_CONTEXTMENU: {
      if (!popup_) return false;
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (pt.x == -1 && pt.y == -1) {  // from the keyboard: at the focused row
        RECT row{LVIR_BOUNDS};
        const int focused = static_cast<int>(SendMessageW(Handle(), LVM_GETNEXTITEM, -1, LVNI_FOCUSED));
        if (focused < 0 ||
            !SendMessageW(Handle(), LVM_GETITEMRECT, focused, reinterpret_cast<LPARAM>(&row))) {
          row = RECT{0, 0, 0, 0};
        }
        // The menu opens 16 px in from the row's left edge, just below it; with no focused row it
        // opens at the client origin.
        pt = POINT{row.left + 16, row.bottom};
        ClientToScreen(Handle(), &pt);
      }
      popup_->Popup(Handle(), pt);
      *result = 0;
      return true;
    }
    default:
      return false;
  }
}

// Handles notifications reflected back from the parent; the result is 0 unless a case sets
// another.
bool TLSListView::Reflected(UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
  if (msg != WM_NOTIFY) return false;
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  *result = 0;
  switch (header->code) {
    case LVN_GETDISPINFOW:
      // onData fills in the fields the control asks for.
      if (onData) onData(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
      return true;
    case LVN_ODCACHEHINT: {
      const auto* hint = reinterpret_cast<NMLVCACHEHINT*>(lParam);
      if (onDataHint) onDataHint(hint->iFrom, hint->iTo);
      return true;
    }
    case LVN_COLUMNCLICK:
      if (onColumnClick) onColumnClick(reinterpret_cast<NMLISTVIEW*>(lParam)->iSubItem);
      return true;
    case NM_DBLCLK:
      if (onDblClick) onDblClick();
      return true;
    case NM_CUSTOMDRAW: {
      // With CLR_DEFAULT as the row colour, custom draw is left to the default.
      if (rowText_ == CLR_DEFAULT) return false;
      auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
      // At prepaint the list asks for per-item notifications, and each item is then drawn with the
      // row colour.
      if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
        *result = CDRF_NOTIFYITEMDRAW;
      } else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        draw->clrText = rowText_;
        *result = CDRF_DODEFAULT;
      }
      return true;
    }
    default:
      return false;
  }
}
