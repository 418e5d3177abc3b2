/*
 * Provides TLSPanel, a painted container with a solid background and an optional frame on chosen
 * edges, and TLSForm, a top-level window built on it. A form sizes itself from a DPI-scaled client
 * size, centers on its owner or monitor, and runs its own message loop in Run until it is hidden.
 * Key-downs go through PreTranslate before dispatch. There, Tab moves focus along tabOrder_, and
 * other keys are offered to the form's menu and then to each menu passed to AddShortcuts. WM_CLOSE
 * only hides the form, which ends Run, while other handlers keep the minimum track size and
 * position in step with minSize_ and DPI changes.
 */
#include "explorer/ui/panel.h"

#include "explorer/ui/menu.h"
#include "handles/dpi.h"

bool TLSPanel::Create(TLSWindow* parent, TLSAlign align, int extent) {
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  // WS_EX_CONTROLPARENT lets dialog-style keyboard navigation descend into the panel's children.
  if (!CreateOwn(parent, style, WS_EX_CONTROLPARENT)) return false;
  // Aligned after creation so the parent's Realign places it right away.
  SetAlign(align, extent);
  return true;
}

void TLSPanel::SetColor(COLORREF color) {
  color_ = color;
  // Replacing the brush frees the previous one through its holder.
  brush_.reset(CreateSolidBrush(color));
  Invalidate();
}

void TLSPanel::SetFrame(COLORREF color, int width, unsigned sides) {
  frameColor_ = color;
  frameWidth_ = width;
  frameSides_ = sides;
  // Only a frame on all four sides insets the children, by its width; a partial frame leaves the
  // padding at 0.
  SetPadding(sides == LS_SIDE_ALL ? width : 0);
  Invalidate();
}

void TLSPanel::Paint(HDC dc) {
  RECT rect = ClientRect();
  FillRect(dc, &rect, brush_.get());
  if (frameWidth_ <= 0 || frameSides_ == 0) return;
  // A brush is made for each paint and freed when the holder goes out of scope.
  TLSBrush frame(CreateSolidBrush(frameColor_));
  const int w = frameWidth_;
  // Strips are indexed by bit: 0 left, 1 top, 2 right, 3 bottom; with w = 2 and a 100-wide client
  // the right strip spans x 98..100.
  const RECT sides[] = {
      {rect.left, rect.top, rect.left + w, rect.bottom},
      {rect.left, rect.top, rect.right, rect.top + w},
      {rect.right - w, rect.top, rect.right, rect.bottom},
      {rect.left, rect.bottom - w, rect.right, rect.bottom},
  };
  for (int i = 0; i < 4; ++i) {
    if (frameSides_ & (1u << i)) FillRect(dc, &sides[i], frame.get());
  }
}

bool TLSPanel::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // The frame moves with the edges.
  if (msg == WM_SIZE && frameWidth_ > 0) InvalidateRect(Handle(), nullptr, FALSE);
  return TLSPaintedWindow::HandleMessage(msg, wParam, lParam, result);
}

bool TLSForm::Create(const std::wstring& caption, int clientWidth, int clientHeight, TLSWindow* owner) {
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // Created with no parent, so it is a top-level window.
  if (!CreateOwn(nullptr, style, WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, caption)) return false;
  // For a top-level window GWLP_HWNDPARENT sets the owner, which Center then uses as the area to
  // center on.
  if (owner) SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner->Handle()));
  // The client size is scaled to the form's DPI and turned into an outer size by LSWindowRectAt
  // for these styles; false goes in the argument that WM_GETMINMAXINFO fills from whether a menu
  // is present.
  const RECT rect = LSWindowRectAt(Scaled(clientWidth), Scaled(clientHeight), style, false,
                                   WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, Dpi());
  SetWindowPos(Handle(), nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  Center();
  return true;
}

void TLSForm::SetMinSize(int width, int height) { minSize_ = SIZE{width, height}; }

void TLSForm::SetMenu(TLSMenu* menu) {
  menu_ = menu;
  // Before the window exists only the pointer is stored.
  if (Handle()) ::SetMenu(Handle(), menu ? menu->Handle() : nullptr);
  if (menu) menu->AttachTo(Handle());
}

void TLSForm::AddShortcuts(TLSMenu* menu) {
  if (menu) shortcutMenus_.push_back(menu);
}

void TLSForm::Center() {
  if (!Handle()) return;
  RECT window{};
  GetWindowRect(Handle(), &window);
  RECT area{};
  HWND owner = GetWindow(Handle(), GW_OWNER);
  // Centers on a visible owner, otherwise on the work area of the form's monitor: an 800-wide form
  // in a 1920-wide area starting at 0 lands at x 560.
  if (owner && IsWindowVisible(owner)) {
    GetWindowRect(owner, &area);
  } else {
    MONITORINFO info{sizeof info};
    GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTOPRIMARY), &info);
    area = info.rcWork;
  }
  const int w = window.right - window.left;
  const int h = window.bottom - window.top;
  SetWindowPos(Handle(), nullptr, area.left + (area.right - area.left - w) / 2,
               area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
}

bool TLSForm::MoveFocus(bool backwards) {
  const int count = static_cast<int>(tabOrder_.size());
  HWND focus = GetFocus();
  int at = -1;
  // Finds the control holding focus, or containing the focused window; at stays -1 if none does.
  for (int i = 0; i < count && at < 0; ++i) {
    HWND control = tabOrder_[i]->Handle();
    if (control && (control == focus || IsChild(control, focus))) at = i;
  }
  for (int step = 1; step <= count; ++step) {
    // With no current control, forward starts at index 0 and backwards at the last; otherwise
    // steps wrap, e.g. at 3 of 4 forward gives 0. Hidden, disabled or handle-less controls are
    // skipped, and after count steps the search gives up.
    const int next =
        ((at < 0 ? (backwards ? 0 : -1) : at) + (backwards ? -step : step) % count + count) % count;
    TLSWindow* control = tabOrder_[next];
    if (control->Handle() && IsWindowVisible(control->Handle()) && IsWindowEnabled(control->Handle())) {
      control->SetFocus();
      return true;
    }
  }
  return false;
}

bool TLSForm::PreTranslate(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  // Ctrl+Tab is left to the controls, and Tab only counts when the key-down is for this form or
  // one of its descendants.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && !tabOrder_.empty() &&
      GetKeyState(VK_CONTROL) >= 0 && (msg.hwnd == Handle() || IsChild(Handle(), msg.hwnd))) {
    return MoveFocus(GetKeyState(VK_SHIFT) < 0);
  }
  if (menu_ && menu_->HandleShortcut(msg)) return true;
  for (TLSMenu* menu : shortcutMenus_) {
    if (menu->HandleShortcut(msg)) return true;
  }
  return false;
}

bool TLSForm::Run() {
  MSG msg;
  // Visibility is checked before each message, so hiding the form ends the loop after the message
  // being handled.
  while (Visible()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT is reposted so an outer message loop also sees it and ends; both WM_QUIT and a
      // GetMessageW error return false.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void TLSForm::Close() {
  // Goes through WM_CLOSE so onCloseQuery can veto the close.
  if (Handle()) SendMessageW(Handle(), WM_CLOSE, 0, 0);
}

bool TLSForm::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      const RECT rect =
          LSWindowRectAt(Scaled(minSize_.cx), Scaled(minSize_.cy), GetWindowLongW(Handle(), GWL_STYLE),
                         GetMenu(Handle()) != nullptr, GetWindowLongW(Handle(), GWL_EXSTYLE), Dpi());
      // A zero minimum leaves that dimension to the system default.
      if (minSize_.cx > 0) info->ptMinTrackSize.x = rect.right - rect.left;
      if (minSize_.cy > 0) info->ptMinTrackSize.y = rect.bottom - rect.top;
      *result = 0;
      return true;
    }
    case WM_CLOSE:
      // Closing hides the form and ends its loop; the wrapper's owner destroys it.
      if (!onCloseQuery || onCloseQuery()) {
        if (onClose) onClose();
        ShowWindow(Handle(), SW_HIDE);
        // A thread message wakes GetMessageW in Run so the loop sees the form is hidden.
        PostMessageW(nullptr, WM_NULL, 0, 0);
      }
      *result = 0;
      return true;
    case WM_DPICHANGED: {
      // The low word of wParam holds the new DPI.
      SetDpi(LOWORD(wParam));
      if (onDpiChanged) onDpiChanged(LOWORD(wParam));
      // lParam points to the system's suggested rectangle for the new DPI.
      const RECT suggested = LSKeptInWorkArea(*reinterpret_cast<const RECT*>(lParam));
      SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      Realign();
      *result = 0;
      return true;
    }
    case WM_DESTROY:
      // The menu belongs to its wrapper, not to the window.
      ::SetMenu(Handle(), nullptr);
      // Returning false lets default processing continue.
      return false;
    default:
      return TLSPanel::HandleMessage(msg, wParam, lParam, result);
  }
}
