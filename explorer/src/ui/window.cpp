/*
 * Supplies the base window wrapper the other controls build on: one window class for own windows,
 * subclassing for common controls, and a window property that maps each handle back to its
 * TLSWindow. Every message goes through Dispatch. It offers the message to OnMessage handlers
 * newest first, then to the virtual HandleMessage, then reflects control notifications to the
 * child that sent them, and finally applies built-in handling and the default procedure. Realign
 * lays out children from their align and extent, while DPI and font flow down from parent to
 * child.
 */
#include "explorer/ui/window.h"

#include <commctrl.h>

#include <algorithm>
#include <map>

#include "explorer/ui/gdi.h"
#include "handles/dpi.h"
#include "explorer/ui/menu.h"

namespace {

constexpr wchar_t kClassName[] = L"AmbrelWindow";
// Name of the window property that holds the wrapper pointer, read by FromHandle.
constexpr wchar_t kWrapperProp[] = L"AmbrelWrapper";
// Number of live TLSWaitCursor objects.
int g_waitCount = 0;

}  // namespace

bool TLSWindow::RegisterOwnClass() {
  // The class is registered once, on first use; later calls return the saved result.
  static const bool registered = [] {
    WNDCLASSEXW wc{sizeof wc};
    // CS_DBLCLKS is needed for double-click messages to reach own windows.
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = TLSWindow::OwnProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

TLSFont LSCreateFont(const TLSFontStyle& style, UINT dpi) {
  if (dpi == 0) dpi = LSScreenDpi();
  LOGFONTW font = LSMessageFontAt(dpi);
  // A negative height asks for character height: 9 points at 144 DPI gives -MulDiv(9, 144, 72) =
  // -18 pixels.
  if (style.pointSize > 0) font.lfHeight = -MulDiv(style.pointSize, static_cast<int>(dpi), 72);
  if (style.bold) font.lfWeight = FW_BOLD;
  font.lfUnderline = style.underline;
  font.lfItalic = style.italic;
  // lstrcpynW cuts long face names to LF_FACESIZE characters including the terminator.
  if (!style.face.empty()) lstrcpynW(font.lfFaceName, style.face.c_str(), LF_FACESIZE);
  font.lfQuality = CLEARTYPE_QUALITY;
  return TLSFont(CreateFontIndirectW(&font));
}

HFONT LSDefaultFont(UINT dpi) {
  // The few DPIs of a session's monitors; the fonts live as long as the process.
  static std::map<UINT, TLSFont> fonts;
  if (dpi == 0) dpi = LSScreenDpi();
  // operator[] inserts an empty font for a new DPI, which the next line creates.
  TLSFont& font = fonts[dpi];
  if (!font) font = LSCreateFont({}, dpi);
  return font.get();
}

TLSWindow::~TLSWindow() {
  // Children are unlinked so they no longer point here, and this wrapper leaves its parent's list
  // so Realign skips it.
  Destroy();
  for (TLSWindow* child : children_) child->parent_ = nullptr;
  if (parent_) std::erase(parent_->children_, this);
}

TLSWindow* TLSWindow::FromHandle(HWND hwnd) {
  return hwnd ? static_cast<TLSWindow*>(GetPropW(hwnd, kWrapperProp)) : nullptr;
}

bool TLSWindow::CreateOwn(TLSWindow* parent, DWORD style, DWORD exStyle, const std::wstring& text) {
  if (hwnd_ || !RegisterOwnClass()) return false;
  // Until it is attached the window runs on the default procedure.
  const int pos = (style & WS_CHILD) ? 0 : CW_USEDEFAULT;
  HWND hwnd =
      CreateWindowExW(exStyle, kClassName, text.c_str(), style, pos, pos, pos, pos,
                      parent ? parent->Handle() : nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return false;
  Attach(hwnd, parent);
  return true;
}

bool TLSWindow::CreateControl(TLSWindow* parent, const wchar_t* className, DWORD style, DWORD exStyle,
                              const std::wstring& text) {
  static const bool classesReady = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES |
                                                       ICC_ANIMATE_CLASS | ICC_BAR_CLASSES |
                                                       ICC_STANDARD_CLASSES};
    return InitCommonControlsEx(&controls) != FALSE;
  }();
  // A control needs a parent that already has a handle.
  if (hwnd_ || !classesReady || !parent || !parent->Handle()) return false;
  HWND hwnd = CreateWindowExW(exStyle, className, text.c_str(), style | WS_CHILD, 0, 0, 0, 0,
                              parent->Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return false;
  Attach(hwnd, parent);
  // Subclass id 1 carries this wrapper as reference data for SubclassProc; CreateControl reports
  // whether subclassing succeeded.
  subclassed_ =
      SetWindowSubclass(hwnd, &TLSWindow::SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
  return subclassed_;
}

void TLSWindow::Attach(HWND hwnd, TLSWindow* parent) {
  hwnd_ = hwnd;
  SetPropW(hwnd, kWrapperProp, this);
  if (parent) {
    parent_ = parent;
    parent->children_.push_back(this);
  }
  // DPI is inherited from a parent that knows it, otherwise read from the window, and the default
  // font matches it.
  dpi_ = parent && parent->dpi_ ? parent->dpi_ : LSWindowDpi(hwnd);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(LSDefaultFont(dpi_)), FALSE);
}

void TLSWindow::Detach() {
  if (!hwnd_) return;
  // Removing the property and the subclass stops later messages from reaching this wrapper.
  RemovePropW(hwnd_, kWrapperProp);
  if (subclassed_) RemoveWindowSubclass(hwnd_, &TLSWindow::SubclassProc, 1);
  subclassed_ = false;
  hwnd_ = nullptr;
}

void TLSWindow::Destroy() {
  HWND hwnd = hwnd_;
  // Detached first: the window goes without calling back into a wrapper that is
  // being destroyed.
  Detach();
  if (hwnd) DestroyWindow(hwnd);
}

LRESULT CALLBACK TLSWindow::OwnProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TLSWindow* self = FromHandle(hwnd);
  return self ? self->Dispatch(msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK TLSWindow::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR data) {
  auto* self = reinterpret_cast<TLSWindow*>(data);
  // The handle check keeps messages from reaching a wrapper that has detached.
  return self && self->hwnd_ == hwnd ? self->Dispatch(msg, wParam, lParam)
                                     : DefSubclassProc(hwnd, msg, wParam, lParam);
}

LRESULT TLSWindow::CallDefault(UINT msg, WPARAM wParam, LPARAM lParam) {
  return subclassed_ ? DefSubclassProc(hwnd_, msg, wParam, lParam)
                     : DefWindowProcW(hwnd_, msg, wParam, lParam);
}

LRESULT TLSWindow::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Handlers run newest first; the first one returning true ends dispatch with its result.
  for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
    if (it->first == msg && it->second(wParam, lParam, &result)) return result;
  }
  if (HandleMessage(msg, wParam, lParam, &result)) return result;
  if (Reflect(msg, wParam, lParam, &result)) return result;
  switch (msg) {
    case WM_COMMAND:
      // lParam 0 marks a menu or accelerator command; commands from controls carry the control
      // handle and were offered to Reflect above.
      if (lParam == 0 && TLSMenu::DispatchCommand(LOWORD(wParam))) return 0;
      break;
    case WM_SIZE:
      // Children are laid out again, and default handling still runs afterwards.
      Realign();
      break;
    case WM_SETCURSOR:
      if (TLSWaitCursor::Active()) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_NCDESTROY: {
      // WM_NCDESTROY is the last message: the wrapper detaches, and the subclass flag is saved
      // first because Detach clears it.
      HWND hwnd = hwnd_;
      const bool subclassed = subclassed_;
      Detach();
      return subclassed ? DefSubclassProc(hwnd, msg, wParam, lParam)
                        : DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    default:
      break;
  }
  return CallDefault(msg, wParam, lParam);
}

bool TLSWindow::Reflect(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  HWND from = nullptr;
  switch (msg) {
    case WM_NOTIFY:
      from = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
      break;
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
      from = reinterpret_cast<HWND>(lParam);
      break;
    case WM_DRAWITEM:
      from = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
      break;
    default:
      return false;
  }
  // A window is not reflected to itself, and senders without a wrapper are ignored.
  TLSWindow* child = from && from != hwnd_ ? FromHandle(from) : nullptr;
  return child && child->Reflected(msg, wParam, lParam, result);
}

bool TLSWindow::HandleMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }
bool TLSWindow::Reflected(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

HBRUSH TLSWindow::BackgroundBrush() const {
  // Asks the parent, so children share their ancestor's background; a window with no parent uses
  // the system button-face brush.
  return parent_ ? parent_->BackgroundBrush() : GetSysColorBrush(COLOR_BTNFACE);
}

void TLSWindow::OnMessage(UINT msg, Handler handler) { handlers_.emplace_back(msg, std::move(handler)); }

void TLSWindow::SetBounds(int x, int y, int width, int height) {
  if (hwnd_) SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT TLSWindow::Bounds() const {
  RECT rect{};
  if (!hwnd_) return rect;
  GetWindowRect(hwnd_, &rect);
  // Child windows get coordinates in their parent's client area, as SetBounds expects;
  // MapWindowPoints converts both corners of the rect.
  if (HWND parent = GetAncestor(hwnd_, GA_PARENT); parent && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_CHILD)) {
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  }
  return rect;
}

RECT TLSWindow::ClientRect() const {
  RECT rect{};
  if (hwnd_) GetClientRect(hwnd_, &rect);
  return rect;
}

void TLSWindow::SetAlign(TLSAlign align, int extent) {
  align_ = align;
  extent_ = extent;
  if (parent_) parent_->Realign();
}

void TLSWindow::SetPadding(int padding) {
  padding_ = padding;
  Realign();
}

void TLSWindow::Realign() {
  if (!hwnd_ || children_.empty()) return;
  RECT area = ClientRect();
  // Padding shrinks the area on all four sides.
  InflateRect(&area, -padding_, -padding_);
  // Sizes that go negative in an overfull area become 0.
  auto place = [](TLSWindow* child, int x, int y, int w, int h) {
    child->SetBounds(x, y, std::max(w, 0), std::max(h, 0));
  };
  // Bands first, then sides, then what is left: the order forms are designed in.
  for (int pass = 0; pass < 3; ++pass) {
    // Hidden children are skipped, and within a pass children are placed in list order: a 400x300
    // client with a Top child of 30, a Left child of 120 and a Client child gives (0,0,400,30),
    // (0,30,120,270) and (120,30,280,270).
    for (TLSWindow* child : children_) {
      if (!child->hwnd_ || !child->Visible()) continue;
      const int e = child->extent_;
      const TLSAlign a = child->align_;
      if (pass == 0 && a == TLSAlign::Top) {
        place(child, area.left, area.top, area.right - area.left, e);
        area.top += e;
      } else if (pass == 0 && a == TLSAlign::Bottom) {
        place(child, area.left, area.bottom - e, area.right - area.left, e);
        area.bottom -= e;
      } else if (pass == 1 && a == TLSAlign::Left) {
        place(child, area.left, area.top, e, area.bottom - area.top);
        area.left += e;
      } else if (pass == 1 && a == TLSAlign::Right) {
        place(child, area.right - e, area.top, e, area.bottom - area.top);
        area.right -= e;
      } else if (pass == 2 && a == TLSAlign::Client) {
        place(child, area.left, area.top, area.right - area.left, area.bottom - area.top);
      }
    }
  }
}

void TLSWindow::Show(bool visible) {
  if (!hwnd_) return;
  ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
  // Visibility changes the layout, since Realign skips hidden children.
  if (parent_ && align_ != TLSAlign::None) parent_->Realign();
}

bool TLSWindow::Visible() const { return hwnd_ && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_VISIBLE); }

void TLSWindow::Enable(bool enabled) {
  if (hwnd_) EnableWindow(hwnd_, enabled);
}

bool TLSWindow::Enabled() const { return hwnd_ && IsWindowEnabled(hwnd_); }

void TLSWindow::SetText(const std::wstring& text) {
  if (hwnd_) SetWindowTextW(hwnd_, text.c_str());
}

std::wstring TLSWindow::Text() const {
  if (!hwnd_) return {};
  // One extra character for the terminator; the string is then cut to the count actually copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
  return text;
}

void TLSWindow::SetFont(HFONT font) {
  if (hwnd_) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// Until a DPI is known, values are scaled at the base DPI.
int TLSWindow::Scaled(int value) const { return LSScaleToDpi(value, dpi_ ? dpi_ : kLSBaseDpi); }

void TLSWindow::SetDpi(UINT dpi) {
  dpi_ = dpi;
  SetFont(LSDefaultFont(dpi));
  // Children take the same DPI and font, recursively.
  for (TLSWindow* child : children_) child->SetDpi(dpi);
}

void TLSWindow::SetFocus() {
  if (hwnd_) ::SetFocus(hwnd_);
}

void TLSWindow::Invalidate() {
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

bool TLSPaintedWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
  switch (msg) {
    case WM_ERASEBKGND:
      *result = 1;
      return true;
    case WM_PRINTCLIENT:
      // wParam carries the DC to draw into.
      Paint(reinterpret_cast<HDC>(wParam));
      *result = 0;
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      Paint(dc);
      EndPaint(Handle(), &ps);
      *result = 0;
      return true;
    }
    default:
      return false;
  }
}

TLSWaitCursor::TLSWaitCursor() {
  // Counted so nested wait cursors restore the arrow only when the last one ends; while any
  // exists, Dispatch keeps the wait cursor on WM_SETCURSOR.
  ++g_waitCount;
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

TLSWaitCursor::~TLSWaitCursor() {
  if (--g_waitCount == 0) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool TLSWaitCursor::Active() { return g_waitCount > 0; }
