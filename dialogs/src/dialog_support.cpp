/*
 * Shared plumbing for the library's modal dialogs: one activation context per load built from the
 * module's own manifest resource, dialog class registration, centring, growth of wrapped statics
 * and per-monitor DPI rescaling. RunModal ties these together. It activates the context and pauses
 * progress forms for the span of a DialogBoxIndirectParamW call, whose procedure ScalingProc wraps
 * the caller's. ScalingProc keeps a Scaling record in a window property and records the child
 * layout once the caller's WM_INITDIALOG has run. On each WM_DPICHANGED it rescales every child
 * from that record, rebuilds the font, scales list columns, takes the suggested rectangle and
 * regrows wrapped statics.
 */
#include "dialog_support.h"

#include <commctrl.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "handles/dpi.h"
#include "kvrdlg/dlgapi.h"

namespace kvrdlg {
namespace {

// g_contextOnce makes the context get built at most once per load. g_context keeps
// INVALID_HANDLE_VALUE when the module path or CreateActCtxW fails, and Activation reads that as
// no context.
std::once_flag g_contextOnce;
HANDLE g_context = INVALID_HANDLE_VALUE;

// Builds the shared context on the first call only. Later calls ignore module and return the first
// result, even a failed one.
HANDLE ActivationContext(HMODULE module) {
  std::call_once(g_contextOnce, [module] {
    wchar_t path[MAX_PATH];
    // Returning here still spends the once flag, so a failed path lookup leaves g_context invalid
    // for this load.
    if (!GetModuleFileNameW(module, path, MAX_PATH)) return;
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path;
    context.hModule = module;
    // The manifest is read from resource 2 of the module itself. lpSource only names the module's
    // file.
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
  // DefDlgProcW with DLGWINDOWEXTRA bytes lets templates name this class as their dialog class.
  // CS_DBLCLKS passes double clicks through.
  wc.lpfnWndProc = DefDlgProcW;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
}

Activation::Activation(HMODULE module) {
  HANDLE context = ActivationContext(module);
  // active_ is set only when ActivateActCtx succeeded, so the destructor deactivates only what
  // this object activated. The cookie pairs the two calls.
  active_ = context != INVALID_HANDLE_VALUE && ActivateActCtx(context, &cookie_);
  // Controls are initialised while the context is active, so the windows made next get the classes
  // that context provides.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
}

Activation::~Activation() {
  if (active_) DeactivateActCtx(0, cookie_);
}

// g_contextOnce is not reset here. A later ActivationContext call in the same load returns
// INVALID_HANDLE_VALUE, and Activation then runs without a context.
void ReleaseActivationContext() {
  if (g_context != INVALID_HANDLE_VALUE) ReleaseActCtx(g_context);
  g_context = INVALID_HANDLE_VALUE;
}

void Center(HWND window, HWND parent) {
  // The parent anchors the window only when it is visible and not minimised. Otherwise the primary
  // monitor's work area does.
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
  // Example: an anchor 1000 wide at left 0 and a window 300 wide give x = (1000 - 300) / 2 = 350.
  int x = anchor.left + (anchor.right - anchor.left - w) / 2;
  int y = anchor.top + (anchor.bottom - anchor.top - h) / 2;
  // The right-edge limit applies first, then the left. A window wider than the work area therefore
  // ends flush with the work area's left edge.
  x = std::max<int>(area.left, std::min<int>(x, area.right - w));
  y = std::max<int>(area.top, std::min<int>(y, area.bottom - h));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

RECT ChildRect(HWND dialog, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  // Maps the child's screen rectangle into the dialog's client coordinates. The two POINTs are the
  // rectangle's corners.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The height the control's text needs at the control's width, at most maxLines lines.
int NeededHeight(HWND control, int maxLines) {
  RECT client;
  GetClientRect(control, &client);
  const int length = GetWindowTextLengthW(control);
  // One extra character for the terminator GetWindowTextW writes. Without it the last character
  // would be cut off.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(control, text.data(), length + 1);
  HDC dc = GetDC(control);
  // The control's own font is selected so DrawTextW measures the text as it is drawn, not in the
  // DC's default font.
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // The width is the client width and the height is zero. DT_CALCRECT with DT_WORDBREAK then sets
  // bottom to the wrapped text's height without drawing.
  RECT needed{0, 0, client.right, 0};
  DrawTextW(dc, text.c_str(), length, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, oldFont);
  ReleaseDC(control, dc);
  // The result is capped at maxLines lines. Example: tmHeight 16 and 8 lines allow at most 128
  // pixels.
  return std::min<int>(needed.bottom, metrics.tmHeight * maxLines);
}

void GrowControlToFit(HWND dialog, HWND control, int maxLines) {
  RECT client;
  GetClientRect(control, &client);
  const int delta = NeededHeight(control, maxLines) - client.bottom;
  // Only growth is handled. A control that is already tall enough moves nothing.
  if (delta <= 0) return;
  const RECT own = ChildRect(dialog, control);
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const RECT r = ChildRect(dialog, child);
    // Each sibling whose top is at or below the control's old bottom moves down by delta. Controls
    // beside it stay put.
    if (r.top >= own.bottom)
      SetWindowPos(child, nullptr, r.left, r.top + delta, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  SetWindowPos(control, nullptr, 0, 0, own.right - own.left, own.bottom - own.top + delta,
               SWP_NOMOVE | SWP_NOZORDER);
  RECT window;
  GetWindowRect(dialog, &window);
  // The dialog's outer height grows by the same delta, so the moved controls stay inside it.
  SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + delta,
               SWP_NOMOVE | SWP_NOZORDER);
}

// Statics whose text wraps grow to their text: a font's lines do not scale
// exactly with the DPI.
void GrowWrappedTexts(HWND dialog) {
  constexpr int kMostLines = 8;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = L"";
    GetClassNameW(child, name, 16);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    const LONG type = style & SS_TYPEMASK;
    // Only left, centre and right statics wrap. Ellipsis and centred-image styles keep a single
    // line, so they are skipped.
    const bool wraps = (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) &&
                       !(style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS | SS_WORDELLIPSIS | SS_CENTERIMAGE));
    // The class name is compared case-insensitively. Statics without text need no room and are
    // skipped.
    if (!lstrcmpiW(name, L"Static") && wraps && GetWindowTextLengthW(child) > 0) {
      GrowControlToFit(dialog, child, kMostLines);
    }
  }
}

}  // namespace

void GrowToFit(HWND dialog, int id, int maxLines) {
  // An id that names no control is ignored.
  if (HWND control = GetDlgItem(dialog, id)) GrowControlToFit(dialog, control, maxLines);
}

ChildLayout::ChildLayout(HWND window, UINT dpi) : window_(window), dpi_(dpi) {
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // Rectangles are kept in client coordinates at dpi_. Every later ScaleTo starts from them.
    children_.emplace_back(child, ChildRect(window, child));
  }
}

void ChildLayout::ScaleTo(UINT dpi, HFONT font) const {
  // A zero DPI on either side would divide by zero, so nothing is scaled.
  if (dpi_ == 0 || dpi == 0) return;
  // MulDiv rounds positions to the nearest pixel. Example: left 10 from 96 to 144 gives 15.
  auto at = [this, dpi](LONG v) { return MulDiv(v, static_cast<int>(dpi), static_cast<int>(dpi_)); };
  auto size = [this, dpi](LONG v) {
    // Sizes round up. Example: width 75 from 96 to 120 gives (9000 + 95) / 96 = 94, where the
    // exact value is 93.75.
    return static_cast<int>((static_cast<long long>(v) * dpi + dpi_ - 1) / dpi_);
  };
  for (const auto& [child, r] : children_) {
    // Children destroyed since the layout was taken are skipped.
    if (!IsWindow(child)) continue;
    // FALSE skips a repaint per child. The single InvalidateRect below repaints everything at
    // once.
    if (font) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowPos(child, nullptr, at(r.left), at(r.top), size(r.right - r.left), size(r.bottom - r.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(window_, nullptr, TRUE);
}

HFONT FontForDpi(HFONT current, UINT from, UINT to) {
  LOGFONTW font{};
  // With no font or an unreadable one, the message font at the source DPI is the base.
  if (!current || !GetObjectW(current, sizeof font, &font)) font = LSMessageFontAt(from);
  // lfHeight keeps its sign. Example: -12 from 96 to 144 gives -18.
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(to), static_cast<int>(from));
  return CreateFontIndirectW(&font);
}

void TakeSuggestedRect(HWND window, LPARAM suggested) {
  // lParam of WM_DPICHANGED points at the suggested rectangle in screen coordinates.
  const RECT r = LSKeptInWorkArea(*reinterpret_cast<const RECT*>(suggested));
  SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// A dialog of RunModal: its procedure and parameter, its layout as the
// template made it, and the font it was scaled to.
struct Scaling {
  DLGPROC proc;
  LPARAM param;
  // Taken once after the caller's WM_INITDIALOG. Every rescale starts from it.
  ChildLayout layout;
  // Owned here: deleted when a newer font replaces it, and by RunModal once the dialog has
  // returned.
  HFONT font = nullptr;
  UINT dpi = 0;  // the DPI the dialog is laid out for now
};
// ScalingProc finds its Scaling under this property for every message after WM_INITDIALOG.
constexpr wchar_t kScalingProp[] = L"KvrDlgScaling";

// Windows 10 scales dialogs of per-monitor programs itself, but not their
// fonts: the library does the whole of it, here as under older systems and Wine.
void TakeOverScaling(HWND dialog) {
  using Behavior = BOOL(WINAPI*)(HWND, int, int);
  // Looked up once per process. A null result skips the call.
  static const Behavior behavior = lsdpi::User32<Behavior>("SetDialogDpiChangeBehavior");
  constexpr int kDisableAll = 1;  // DDC_DISABLE_ALL
  if (behavior) behavior(dialog, kDisableAll, kDisableAll);
}

// The columns of the dialog's list views follow the scale from their present
// widths (a list fills and sizes its columns after the layout was taken, and
// the user may have dragged them), rounded up so that a title that fits keeps fitting.
void ScaleListColumns(HWND dialog, UINT from, UINT to) {
  // A zero or unchanged DPI leaves the columns alone.
  if (from == 0 || from == to) return;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[32] = L"";
    GetClassNameW(child, name, 32);
    // Only list views are asked for a header. Any other child gives a count of zero.
    HWND header = lstrcmpiW(name, WC_LISTVIEWW) ? nullptr : ListView_GetHeader(child);
    const int count = header ? Header_GetItemCount(header) : 0;
    for (int i = 0; i < count; ++i) {
      const long long width = ListView_GetColumnWidth(child, i);
      // Example: 100 pixels from 96 to 144 give (14400 + 95) / 96 = 150.
      ListView_SetColumnWidth(child, i, static_cast<int>((width * to + from - 1) / from));
    }
  }
}

INT_PTR CALLBACK ScalingProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages before WM_INITDIALOG find no property yet. They get FALSE and never reach the
  // caller's procedure.
  Scaling* scaling = msg == WM_INITDIALOG ? reinterpret_cast<Scaling*>(lParam)
                                          : static_cast<Scaling*>(GetPropW(dialog, kScalingProp));
  if (!scaling) return FALSE;
  switch (msg) {
    case WM_INITDIALOG: {
      // The property is set before the caller's procedure runs, so messages it sends during its
      // initialisation already reach it.
      SetPropW(dialog, kScalingProp, scaling);
      TakeOverScaling(dialog);
      // The caller receives its own param, not the Scaling pointer.
      const INT_PTR result = scaling->proc(dialog, msg, wParam, scaling->param);
      // The layout is taken after the caller's initialisation, so controls it made or moved are
      // included.
      scaling->layout = ChildLayout(dialog, LSWindowDpi(dialog));
      scaling->dpi = scaling->layout.Dpi();
      return result;
    }
    case WM_DPICHANGED: {
      // From the template's font and layout.
      const UINT dpi = LOWORD(wParam);
      // ScaleTo sets the new font only on children, never on the dialog. WM_GETFONT therefore
      // keeps returning the template's font, and fonts never compound across changes.
      HFONT font = FontForDpi(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)),
                              scaling->layout.Dpi(), dpi);
      scaling->layout.ScaleTo(dpi, font);
      // Columns scale from the last DPI, not the layout's, because their present widths are
      // already at scaling->dpi.
      ScaleListColumns(dialog, scaling->dpi, dpi);
      scaling->dpi = dpi;
      // The old font is freed only after every child has been given the new one.
      if (scaling->font) DeleteObject(scaling->font);
      scaling->font = font;
      TakeSuggestedRect(dialog, lParam);
      // Growth runs after the suggested rectangle is taken; in the other order, that rectangle
      // would overwrite the added height.
      GrowWrappedTexts(dialog);
      // A message result of zero reports WM_DPICHANGED as handled.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case WM_NCDESTROY: {
      RemovePropW(dialog, kScalingProp);
      // The property is removed first, yet the caller's procedure still receives WM_NCDESTROY.
      return scaling->proc(dialog, msg, wParam, lParam);
    }
    default:
      return scaling->proc(dialog, msg, wParam, lParam);
  }
}

}  // namespace

int RunModal(HMODULE module, HWND parent, const std::vector<WORD>& dialogTemplate, DLGPROC proc,
             LPARAM param) {
  INT_PTR result;
  DWORD error;
  // scaling lives on this frame for the whole DialogBoxIndirectParamW call, which is as long as
  // ScalingProc uses it.
  Scaling scaling{proc, param};
  {
    // The scope closes before the font is deleted and the result mapped. The context is
    // deactivated and the progress forms resume first.
    const ProgressPause pause;
    const Activation activation(module);
    result = DialogBoxIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()), parent,
                                     ScalingProc, reinterpret_cast<LPARAM>(&scaling));
    // Read inside the scope, before the destructors can change the last error.
    error = GetLastError();
  }
  if (scaling.font) DeleteObject(scaling.font);
  if (result == kEndOk) return KVRDLG_OK;
  if (result == kEndCancel) return KVRDLG_CANCEL;
  // Any result other than the two library end codes is an error. The error code is never left at
  // zero.
  SetLastError(error ? error : ERROR_CANNOT_MAKE);
  return KVRDLG_ERROR;
}

}  // namespace kvrdlg
