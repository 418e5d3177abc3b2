/*
 * Owner-painted image button. It draws a centred bitmap, shifted one pixel while pressed under the
 * mouse, and a pale grey copy while disabled. It adds a coloured frame while hot and a focus
 * rectangle while focused. Mouse moves and leave tracking drive the hot state. A press then
 * release inside runs onClick, as do Space and Enter. One tooltip holds two tools for the hint,
 * one on the button and one on its rectangle in the parent, so the hint also shows when the button
 * is disabled.
 */
#include "explorer/ui/imagebutton.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cstdlib>
#include <vector>

namespace {

// A pale grey copy of a bitmap, as 32-bit pixels; the transparent key stays as it is.
HBITMAP MakeDisabled(HBITMAP source, SIZE size, bool keepKey, COLORREF key) {
  BITMAPINFO info{};
  // The negative height asks for a top-down 32-bit DIB, so the vector holds rows from the top.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), size.cx, -size.cy, 1, 32, BI_RGB};
  std::vector<RGBQUAD> pixels(static_cast<size_t>(size.cx) * size.cy);
  HDC screen = GetDC(nullptr);
  const bool read = GetDIBits(screen, source, 0, size.cy, pixels.data(), &info, DIB_RGB_COLORS) != 0;
  HBITMAP result = nullptr;
  if (read) {
    for (RGBQUAD& p : pixels) {
      // Pixels of the key colour keep their colour, so TransparentBlt still drops them from the
      // grey copy.
      if (keepKey && RGB(p.rgbRed, p.rgbGreen, p.rgbBlue) == key) continue;
      // Luma weights of 30, 59 and 11 per cent; the grey then moves 3/5 of the way to white, so
      // grey 100 becomes 100 + 155*3/5 = 193.
      const int grey = (p.rgbRed * 30 + p.rgbGreen * 59 + p.rgbBlue * 11) / 100;
      const BYTE pale = static_cast<BYTE>(grey + (255 - grey) * 3 / 5);
      p.rgbRed = p.rgbGreen = p.rgbBlue = pale;
    }
    result = CreateCompatibleBitmap(screen, size.cx, size.cy);
    if (result) SetDIBits(screen, result, 0, size.cy, pixels.data(), &info, DIB_RGB_COLORS);
  }
  // The result is null if reading or creating failed; Paint then falls back to the normal bitmap.
  ReleaseDC(nullptr, screen);
  return result;
}

// The tool of a button's hint over its rectangle in its parent.
TTTOOLINFOW ParentTool(const TLSWindow& button, std::wstring& hint) {
  // A rectangle tool identified by the parent's handle and id 1, over the button's bounds;
  // WM_WINDOWPOSCHANGED keeps the rectangle current.
  TTTOOLINFOW tool{sizeof tool};
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = GetParent(button.Handle());
  tool.uId = 1;
  tool.rect = button.Bounds();
  // The text points into the caller's string, which must still exist when the tool is sent;
  // callers pass hint_.
  tool.lpszText = hint.data();
  return tool;
}

}  // namespace

TLSImageButton::~TLSImageButton() {
  if (tooltip_) DestroyWindow(tooltip_);
}

bool TLSImageButton::Create(TLSWindow* parent) {
  return CreateOwn(parent, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0);
}

// Only the handle is stored, not a copy. The grey copy is rebuilt on each call, and an unreadable
// bitmap leaves the size at zero and no grey copy.
void TLSImageButton::SetImage(HBITMAP bitmap, bool transparent) {
  bitmap_ = bitmap;
  transparent_ = transparent;
  size_ = SIZE{0, 0};
  disabled_.reset();
  BITMAP info{};
  if (bitmap && GetObjectW(bitmap, sizeof info, &info)) {
    size_ = SIZE{info.bmWidth, std::abs(info.bmHeight)};
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The bottom-left pixel's colour becomes the transparent key.
    key_ = GetPixel(dc, 0, size_.cy - 1);
    SelectObject(dc, old);
    DeleteDC(dc);
    disabled_.reset(MakeDisabled(bitmap, size_, transparent, key_));
  }
  Invalidate();
}

void TLSImageButton::SetHoverColor(COLORREF color) {
  hoverColor_ = color;
  Invalidate();
}

void TLSImageButton::SetHint(const std::wstring& hint) {
  hint_ = hint;
  // Before the window exists the hint is only stored; nothing is registered here until a call
  // after creation.
  if (!Handle()) return;
  TTTOOLINFOW tool{sizeof tool};
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = Handle();
  tool.uId = reinterpret_cast<UINT_PTR>(Handle());
  tool.lpszText = hint_.data();
  // A disabled window gets no mouse messages, its parent does: a second tool
  // over the button's rectangle in the parent shows the hint (a disabled
  // button's hint says why it is disabled).
  TTTOOLINFOW overParent = ParentTool(*this, hint_);
  // The first call with a window creates the tooltip and adds both tools; later calls only update
  // their text.
  if (!tooltip_) {
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (tooltip_) SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (tooltip_ && overParent.hwnd)
      SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&overParent));
  } else {
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    if (overParent.hwnd) SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&overParent));
  }
}

// Leave tracking is requested each time the button becomes hot, because TME_LEAVE ends after one
// WM_MOUSELEAVE.
void TLSImageButton::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  if (hot) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, Handle(), 0};
    TrackMouseEvent(&track);
  }
  Invalidate();
}

void TLSImageButton::Paint(HDC dc) {
  RECT rect = ClientRect();
  FillRect(dc, &rect, BackgroundBrush());
  if (bitmap_) {
    // With a 24-wide client and a 16-wide bitmap, x is 4, and 5 while pressed under the mouse.
    const int x = (rect.right - size_.cx) / 2 + (pressed_ && hot_ ? 1 : 0);
    const int y = (rect.bottom - size_.cy) / 2 + (pressed_ && hot_ ? 1 : 0);
    HDC source = CreateCompatibleDC(dc);
    // While disabled with no grey copy, the normal bitmap is shown.
    HBITMAP shown = Enabled() || !disabled_ ? bitmap_ : disabled_.get();
    HGDIOBJ old = SelectObject(source, shown);
    if (transparent_) {
      TransparentBlt(dc, x, y, size_.cx, size_.cy, source, 0, 0, size_.cx, size_.cy, key_);
    } else {
      BitBlt(dc, x, y, size_.cx, size_.cy, source, 0, 0, SRCCOPY);
    }
    SelectObject(source, old);
    DeleteDC(source);
  }
  if (hot_ && Enabled()) {
    TLSBrush frame(CreateSolidBrush(hoverColor_));
    FrameRect(dc, &rect, frame.get());
  }
  if (focused_) {
    InflateRect(&rect, -2, -2);
    DrawFocusRect(dc, &rect);
  }
}

bool TLSImageButton::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (msg) {
    case WM_ENABLE:
      if (!wParam) SetHot(false);
      Invalidate();
      return true;
    case WM_MOUSEMOVE: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const RECT rect = ClientRect();
      // Moving outside while captured turns hot off, which also drops the pressed shift in Paint.
      SetHot(PtInRect(&rect, pt) != FALSE);
      return true;
    }
    case WM_MOUSELEAVE:
      SetHot(false);
      return true;
    case WM_WINDOWPOSCHANGED:
      if (tooltip_) {
        TTTOOLINFOW overParent = ParentTool(*this, hint_);
        SendMessageW(tooltip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&overParent));
      }
      return TLSPaintedWindow::HandleMessage(msg, wParam, lParam, result);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      focused_ = msg == WM_SETFOCUS;
      Invalidate();
      return true;
    case WM_GETDLGCODE:
      *result = DLGC_BUTTON;
      return true;
    case WM_KEYDOWN:
      if ((wParam == VK_SPACE || wParam == VK_RETURN) && onClick) {
        // The handler is copied before the call, so it still runs to its end if it replaces or
        // clears onClick.
        auto run = onClick;
        run();
      }
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      pressed_ = true;
      SetCapture(Handle());
      Invalidate();
      return true;
    case WM_LBUTTONUP: {
      const bool wasPressed = pressed_;
      pressed_ = false;
      // Capture is released only if this button holds it.
      if (GetCapture() == Handle()) ReleaseCapture();
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const RECT rect = ClientRect();
      Invalidate();
      // A click needs the press to start on the button and the release to land inside; releasing
      // elsewhere only redraws.
      if (wasPressed && PtInRect(&rect, pt) && onClick) {
        auto run = onClick;
        run();
      }
      return true;
    }
    case WM_SETCURSOR:
      // While a wait cursor is active, returning false leaves the cursor to the default handling.
      if (TLSWaitCursor::Active()) return false;
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      *result = TRUE;
      return true;
    default:
      return TLSPaintedWindow::HandleMessage(msg, wParam, lParam, result);
  }
}
