#include "dialog_support.h"

#include <commctrl.h>

#include <algorithm>
#include <mutex>

namespace kvrdlg {
namespace {

std::once_flag g_contextOnce;
HANDLE g_context = INVALID_HANDLE_VALUE;

HANDLE ActivationContext(HMODULE module) {
  std::call_once(g_contextOnce, [module] {
    wchar_t path[MAX_PATH];
    if (!GetModuleFileNameW(module, path, MAX_PATH)) return;
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path;
    context.hModule = module;
    context.lpResourceName = MAKEINTRESOURCEW(2);
    g_context = CreateActCtxW(&context);
  });
  return g_context;
}

}  // namespace

void RegisterDialogClass(HMODULE module, const wchar_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = DefDlgProcW;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
}

Activation::Activation(HMODULE module) {
  HANDLE context = ActivationContext(module);
  active_ = context != INVALID_HANDLE_VALUE && ActivateActCtx(context, &cookie_);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
}

Activation::~Activation() {
  if (active_) DeactivateActCtx(0, cookie_);
}

void ReleaseActivationContext() {
  if (g_context != INVALID_HANDLE_VALUE) ReleaseActCtx(g_context);
  g_context = INVALID_HANDLE_VALUE;
}

void Center(HWND window, HWND parent) {
  const bool onParent = parent && IsWindowVisible(parent) && !IsIconic(parent);
  HMONITOR monitor = onParent ? MonitorFromWindow(parent, MONITOR_DEFAULTTONEAREST)
                              : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const RECT area = info.rcWork;
  RECT anchor = area;
  if (onParent) GetWindowRect(parent, &anchor);
  RECT own;
  GetWindowRect(window, &own);
  const int w = own.right - own.left, h = own.bottom - own.top;
  int x = anchor.left + (anchor.right - anchor.left - w) / 2;
  int y = anchor.top + (anchor.bottom - anchor.top - h) / 2;
  x = std::max<int>(area.left, std::min<int>(x, area.right - w));
  y = std::max<int>(area.top, std::min<int>(y, area.bottom - h));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace kvrdlg
