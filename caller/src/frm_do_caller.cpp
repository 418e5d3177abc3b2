/*
 * An invisible start-up window that holds the helpers for one run. The constructor registers the
 * window class, creates a layered, fully transparent tool window and calls DoLSClassInit, which
 * binds the owner, loads the user configuration, skin and helper objects and decides initialised_.
 * The first show starts a one-shot timer; its tick calls RunDispatcher once and then Close, which
 * marks the owner as closing, restores the saved parent window and posts the quit message that
 * ends the message loop. The destructor releases the helpers and OLE before destroying the window
 * and dropping the owner reference.
 */
#include "frm_do_caller.h"

#include <cstdlib>
#include <ctime>

#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "program.h"

namespace {

constexpr wchar_t kClassName[] = L"TfrmDoCaller";
constexpr COLORREF kFormColour = RGB(0xD7, 0xE4, 0xF2);  // a gradient inactive caption

ATOM RegisterFormClass(HINSTANCE instance, WNDPROC proc) {
  // The static initialiser runs once per process, so only the first construction registers the
  // class; later calls return that first atom even when given another proc or instance.
  static const ATOM atom = [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(instance, L"MAINICON");
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  return atom;
}

}  // namespace

TfrmDoCaller::TfrmDoCaller(TLSOwner* owner) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterFormClass(instance, &TfrmDoCaller::WndProc);
  // Borderless, layered and fully transparent: the form is never seen. A tool
  // window keeps it off the task bar.
  hwnd_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0,
                          kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
  // Runs after CreateWindowExW, so hwnd_ is already set by WndProc at WM_NCCREATE and can become
  // the owner's main form.
  DoLSClassInit(owner);
}

TfrmDoCaller::~TfrmDoCaller() {
  // Cleared first, so any query during teardown sees the form as unusable.
  initialised_ = false;
  ostrelTools_.reset();
  tools_.reset();
  file_.reset();
  TLSSystem::LSOLEUninitialize(oleInitialised_);
  if (owner_) {
    owner_->SetParentWindow(savedParentWindow_);
    owner_->SetMainForm(nullptr);
    LS_TRACE_LOG(owner_->Trace(), 3, "OUT: TfrmDoCaller::~TfrmDoCaller");
  }
  if (hwnd_) {
    // Clearing the user data first sends the messages DestroyWindow produces to DefWindowProcW
    // instead of this half-destroyed object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (font_) DeleteObject(font_);
  owner_.reset();
}

bool TfrmDoCaller::DoLSClassInit(TLSOwner* owner) {
  // With no owner given, the program-wide one is used; it can still be null, and each block
  // guarded by if (owner) is then skipped.
  if (!owner) owner = AmbrelProgram::Owner();
  TLSTrace* log = owner ? owner->Trace() : nullptr;
  LS_TRACE_LOG(log, 3, "IN: TfrmDoCaller::DoLSClassInit");

  if (owner) {
    if (!owner->IsUserConfigLoaded()) {
      TOstrelReg::DoGetUserConfigXML(owner, nullptr, L"UserConfig.XML", false);
    }
    owner_ = TLSOwnerRef(owner);
    errHandler_ = owner->ErrHandler();
    owner->SetMainForm(hwnd_);
    userConfig_ = owner->UserConfig();
    owner->SetSettingsKey(AmbrelProgram::kSettingsKey);
  }

  // Appearance: invisible (alpha 0), centred, timer off until the first show.
  if (hwnd_) {
    // Alpha 0 makes the window fully transparent while it still counts as shown, so WM_SHOWWINDOW
    // still arrives and starts the timer.
    SetLayeredWindowAttributes(hwnd_, 0, 0, LWA_ALPHA);
    // Centred on the primary screen; on 1920×1080 this gives x = (1920 − 402) / 2 = 759 and y =
    // (1080 − 42) / 2 = 519.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - kClientWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - kClientHeight) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, kClientWidth, kClientHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    KillTimer(hwnd_, kStartUpTimerId);
    font_ = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY,
                        0, L"Segoe UI");
  }

  oleInitialised_ = TLSSystem::LSOLEInitialize(owner);

  // Both program files are looked up in the installation folder later on.
  std::wstring rootPath;
  bool isDefault = false;
  // A failed lookup, or one that reports the default value, writes the root path again from
  // AmbrelSetup.exe.
  if (!TOstrelReg::KVRGetOstrelRootPath(owner, &rootPath, &isDefault) || isDefault) {
    TOstrelReg::KVRSetOstrelRootPath(owner, L"AmbrelSetup.exe");
  }

  if (hwnd_) SetWindowTextW(hwnd_, XLS_TXT_BZN_AMBREL(owner).c_str());
  statusText_ = XLS_INFO_STARTUP(owner);

  ClearLSError(errHandler_);
  cancelled_ = false;
  if (owner) {
    file_ = GetTLSFile(owner);
    tools_ = GetTLSTools(owner);
    ostrelTools_ = std::make_unique<TOstrelTools>(owner, false);
    RECT rc{};
    if (hwnd_) GetWindowRect(hwnd_, &rc);
    // Dialogs open 100 pixels right of and below the form's top-left corner; without a window rc
    // stays zero and they open at 100,100.
    owner->SetDialogPos(POINT{rc.left + 100, rc.top + 100});
  }
  newVersion_ = false;
  firstShow_ = true;
  arguments_.clear();

  TOstrelReg::GetRegAccess(owner, &userRegAccess_, HKEY_CURRENT_USER);
  TOstrelReg::GetRegAccess(owner, &machineRegAccess_, HKEY_LOCAL_MACHINE);

  // Usable only when all three helpers were created; without an owner none of them is.
  initialised_ = file_ && tools_ && ostrelTools_;

  FLS_KVRLoadBitmap(owner, KVR_BMP_START_LOGO, &startLogo_, L"AmbrelSetup.exe", FLS_GETBUILDVER());
  srand(static_cast<unsigned>(time(nullptr)));

  // Design: the skin's colours, a slim bar, the logo hidden.
  TOstrelReg::GetSkin(owner, &skin_);
  logoVisible_ = false;
  if (hwnd_) {
    // Only the height shrinks, from 42 to 25; the position worked out for the 42-pixel height is
    // kept through SWP_NOMOVE.
    SetWindowPos(hwnd_, nullptr, 0, 0, kClientWidth, kDesignHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  LS_TRACE_LOG(log, 3, "OUT: TfrmDoCaller::DoLSClassInit: RetVal = %d", initialised_);
  return initialised_;
}

void TfrmDoCaller::Show() {
  if (hwnd_) ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
}

void TfrmDoCaller::Close() {
  // closed_ lets both the timer path and WM_CLOSE call Close, while the quit message is posted
  // only once.
  if (!hwnd_ || closed_) return;
  FormClose();
  closed_ = true;
  ShowWindow(hwnd_, SW_HIDE);
  // The start-up form is the main form: closing it ends the message loop.
  PostQuitMessage(0);
}

void TfrmDoCaller::SetStatusText(const std::wstring& text) {
  statusText_ = text;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

void TfrmDoCaller::FormShow() {
  // Only the first show starts the timer, since firstShow_ stays false afterwards.
  if (firstShow_ && hwnd_) SetTimer(hwnd_, kStartUpTimerId, kStartUpInterval, nullptr);
  firstShow_ = false;
}

void TfrmDoCaller::FormClose() {
  if (!owner_) return;
  if (!owner_->IsClosing()) owner_->SetFlag(LS_OWNER_CLOSING, true);
  owner_->SetParentWindow(savedParentWindow_);
}

void TfrmDoCaller::tmrStartUpTimer() {
  // The timer is killed before dispatching, so a dispatcher that pumps messages, for example in a
  // modal dialog, cannot be re-entered by another tick.
  KillTimer(hwnd_, kStartUpTimerId);
  RunDispatcher(*this);
  Close();
}

void TfrmDoCaller::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT rc;
  GetClientRect(hwnd_, &rc);
  HBRUSH form = CreateSolidBrush(kFormColour);
  FillRect(dc, &rc, form);
  DeleteObject(form);
  // pnlDo: the skin's border around pnlSubDo, which holds the status label.
  HBRUSH border = CreateSolidBrush(skin_.clrPanel);
  FillRect(dc, &rc, border);
  DeleteObject(border);
  // Shrinking by borderWidth on each side leaves the panel colour as a frame; with borderWidth 2
  // the 402×25 client becomes a 398×21 inner rectangle for the text.
  InflateRect(&rc, -skin_.borderWidth, -skin_.borderWidth);
  HBRUSH inner = CreateSolidBrush(skin_.clrPanelSub);
  FillRect(dc, &rc, inner);
  DeleteObject(inner);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  // Falls back to the stock GUI font if CreateFontW failed; the previous font is selected back
  // before EndPaint.
  HGDIOBJ oldFont = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  DrawTextW(dc, statusText_.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, oldFont);
  EndPaint(hwnd_, &ps);
}

LRESULT CALLBACK TfrmDoCaller::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    // lpCreateParams carries the this pointer passed to CreateWindowExW; storing it at WM_NCCREATE
    // routes every later message to the object and sets hwnd_ before CreateWindowExW returns.
    auto* form = static_cast<TfrmDoCaller*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<TfrmDoCaller*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE, or after the destructor cleared the user data, go to
  // DefWindowProcW.
  return form ? form->Handle(msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT TfrmDoCaller::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SHOWWINDOW:
      if (wParam) FormShow();
      break;
    case WM_TIMER:
      if (wParam == kStartUpTimerId) {
        tmrStartUpTimer();
        return 0;
      }
      break;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased, because Paint fills the whole client area itself.
      return 1;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}
