// Display scaling: the DPI of a window, pixels of a 96-DPI design at that DPI,
// the system's message font and a window's frame at that DPI. The per-monitor
// calls of Windows 10 are looked up at run time (older systems and Wine may
// lack them); without them every window has the screen's DPI.
//
// Header-only and built on the system alone, for the programs and the dialog
// library alike.
#pragma once

#include <windows.h>

constexpr UINT kLSBaseDpi = 96;

namespace lsdpi {

template <typename Function>
Function User32(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

}  // namespace lsdpi

// The DPI of the screen (LOGPIXELSX), the one of every window without per-monitor awareness.
inline UINT LSScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kLSBaseDpi;
}

// The DPI a window is shown at (that of its monitor for a per-monitor aware program).
inline UINT LSWindowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const GetDpi getDpi = lsdpi::User32<GetDpi>("GetDpiForWindow");
  const UINT dpi = getDpi && window ? getDpi(window) : 0;
  return dpi ? dpi : LSScreenDpi();
}

// A length of a 96-DPI design at dpi.
inline int LSScaleToDpi(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), kLSBaseDpi); }

// The system's message font (what dialogs and message boxes use) at dpi.
inline LOGFONTW LSMessageFontAt(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  using ForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const ForDpi forDpi = lsdpi::User32<ForDpi>("SystemParametersInfoForDpi");
  if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
    return metrics.lfMessageFont;
  // The font of the screen's DPI, scaled.
  LOGFONTW font{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font = metrics.lfMessageFont;
  } else {
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
  }
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(LSScreenDpi()));
  return font;
}

// The window rectangle around a client area of width x height pixels at dpi
// (caption, frame and menu bar at that DPI).
inline RECT LSWindowRectAt(int width, int height, DWORD style, bool menu, DWORD exStyle, UINT dpi) {
  RECT rect{0, 0, width, height};
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const Adjust adjust = lsdpi::User32<Adjust>("AdjustWindowRectExForDpi");
  if (!adjust || !adjust(&rect, style, menu, exStyle, dpi)) AdjustWindowRectEx(&rect, style, menu, exStyle);
  return rect;
}

// The suggested rectangle of a DPI change, no larger than the work area of its
// monitor and moved inside it.
inline RECT LSKeptInWorkArea(RECT rect) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)) return rect;
  const RECT area = info.rcWork;
  const LONG w =
      rect.right - rect.left < area.right - area.left ? rect.right - rect.left : area.right - area.left;
  const LONG h =
      rect.bottom - rect.top < area.bottom - area.top ? rect.bottom - rect.top : area.bottom - area.top;
  LONG x = rect.left + w > area.right ? area.right - w : rect.left;
  LONG y = rect.top + h > area.bottom ? area.bottom - h : rect.top;
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  return RECT{x, y, x + w, y + h};
}
