/*
 * The start-up form shared by the caller and setup programs, and the process entry that runs it.
 * RunStartUpProgram creates the process owner, loads the user configuration, visual styles, trace
 * and common controls, and builds the argument list: the program path first, then the split
 * command line. It then creates a TStartUpForm, shows it and pumps messages until the quit
 * message. The form is an invisible layered window whose first show starts a one-shot timer; the
 * tick runs the dispatcher once and closes the form. After the loop the form is destroyed, the
 * owner's trace is closed and the owner is released, and the exit code is 0.
 */
#include "caller/startup_form.h"

#include <commctrl.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "ambrel/cmdline.h"
#include "ambrel/options.h"
#include "handles/dpi.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr COLORREF kCallerColour = RGB(0xD7, 0xE4, 0xF2);  // a gradient inactive caption
constexpr COLORREF kSetupColour = RGB(0xF0, 0xF0, 0xF0);   // the menu colour

const wchar_t* WindowClass(TStartUpForm::Kind kind) {
  return kind == TStartUpForm::Kind::Caller ? L"TfrmDoCaller" : L"TfrmDoSetup";
}

void RegisterFormClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // An already registered class is kept, so a second form of the same kind reuses it, while each
  // kind still gets its own class.
  if (GetClassInfoExW(instance, name, &wc)) return;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, L"MAINICON");
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

std::wstring ProgramPath() {
  std::vector<wchar_t> buffer(512);
  for (;;) {
    // GetModuleFileNameW returns the buffer size when it truncates, so n < size means the whole
    // path fit. Otherwise the buffer doubles (512, 1024, …) and the call repeats; a failure
    // returns 0 and so an empty path.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

TStartUpForm::TStartUpForm(Kind kind, TLSOwner* owner, Dispatcher dispatcher)
    : kind_(kind), dispatcher_(std::move(dispatcher)) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterFormClass(instance, WindowClass(kind), &TStartUpForm::WndProc);
  // Borderless, layered and fully transparent: the form is never seen. A tool
  // window keeps it off the task bar.
  hwnd_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, WindowClass(kind), L"", WS_POPUP, 0, 0,
                          kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
  DoLSClassInit(owner);
}

TStartUpForm::~TStartUpForm() {
  initialised_ = false;
  ostrelTools_.reset();
  tools_.reset();
  file_.reset();
  TLSSystem::LSOLEUninitialize(oleInitialised_);
  if (owner_) {
    owner_->SetParentWindow(savedParentWindow_);
    // Cleared only while this window is still the main form, so a window that has since taken that
    // role is left in place.
    if (owner_->MainForm() == hwnd_) owner_->SetMainForm(nullptr);
    LS_TRACE_LOG(owner_->Trace(), 3, "OUT: %s::~%s", ClassName(), ClassName());
  }
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (font_) DeleteObject(font_);
  owner_.reset();
}

const char* TStartUpForm::ClassName() const { return kind_ == Kind::Caller ? "TfrmDoCaller" : "TfrmDoSetup"; }

std::wstring TStartUpForm::ClassNameW() const { return WindowClass(kind_); }

bool TStartUpForm::DoLSClassInit(TLSOwner* owner) {
  // Falls back to the owner registered for the process by RunStartUpProgram; it may still be null,
  // and the owner blocks are then skipped.
  if (!owner) owner = LSProcessOwner();
  TLSTrace* log = LSLog(owner);
  LS_TRACE_LOG(log, 3, "IN: %s::DoLSClassInit", ClassName());
  const bool setup = kind_ == Kind::Setup;

  if (owner) {
    if (!owner->IsUserConfigLoaded()) {
      TOstrelReg::DoGetUserConfigXML(owner, nullptr, L"UserConfig.XML", false);
    }
    owner_ = TLSOwnerRef(owner);
    errHandler_ = owner->ErrHandler();
    owner->SetMainForm(hwnd_);
    userConfig_ = owner->UserConfig();
    owner->SetSettingsKey(kAmbrelSettingsKey);
    portable_ = owner->HasFlag(LS_OWNER_PORTABLE);
  }

  // Appearance: invisible (alpha 0), centred, timer off until the first show.
  if (hwnd_) {
    SetLayeredWindowAttributes(hwnd_, 0, 0, LWA_ALPHA);
    // Size and font follow the window's DPI; for example, a scaled width of 603 on a 1920-wide
    // screen centres at x = (1920 − 603) / 2 = 658.
    const UINT dpi = LSWindowDpi(hwnd_);
    const int width = LSScaleToDpi(kClientWidth, dpi), height = LSScaleToDpi(kClientHeight, dpi);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    KillTimer(hwnd_, kStartUpTimerId);
    // The negative height asks GDI for a character height rather than a cell height, in scaled
    // pixels.
    font_ = CreateFontW(-LSScaleToDpi(13, dpi), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                        CLEARTYPE_QUALITY, 0, L"Segoe UI");
  }

  oleInitialised_ = TLSSystem::LSOLEInitialize(owner);

  // Both program files are looked up in this program's folder later on; the
  // family's record of it is kept up to date, and the administrative program
  // records it on every start.
  std::wstring rootPath;
  bool recordOutdated = false;
  // The setup kind writes the root path on every start and, because of the || order, never reads
  // it. The caller writes it only when reading fails or the record is reported outdated.
  if (setup || !TOstrelReg::KVRGetOstrelRootPath(owner, &rootPath, &recordOutdated) || recordOutdated) {
    TOstrelReg::KVRSetOstrelRootPath(owner, L"AmbrelSetup.exe");
  }

  SetCaption(XLS_TXT_BZN_AMBREL(owner));
  statusText_ = XLS_INFO_STARTUP(owner);

  ClearLSError(errHandler_);
  cancelled_ = false;
  if (owner) {
    file_ = GetTLSFile(owner);
    tools_ = GetTLSTools(owner);
    ostrelTools_ = std::make_unique<TOstrelTools>(owner, false);
    // Only the caller places the owner's dialogs relative to the form.
    if (!setup) {
      RECT rc{};
      if (hwnd_) GetWindowRect(hwnd_, &rc);
      owner->SetDialogPos(POINT{rc.left + 100, rc.top + 100});
    }
  }
  newVersion_ = false;
  firstShow_ = true;
  arguments_.clear();

  TOstrelReg::GetRegAccess(owner, &userRegAccess_, HKEY_CURRENT_USER);
  TOstrelReg::GetRegAccess(owner, &machineRegAccess_, HKEY_LOCAL_MACHINE);

  // The setup kind counts as initialised even without the helpers, while the caller needs all
  // three.
  initialised_ = setup || (file_ && tools_ && ostrelTools_);

  FLS_KVRLoadBitmap(owner, KVR_BMP_START_LOGO, &startLogo_, L"AmbrelSetup.exe", FLS_GETBUILDVER());
  if (!setup) srand(static_cast<unsigned>(time(nullptr)));

  // Design: the skin's colours, a slim bar, the logo hidden.
  TOstrelReg::GetSkin(owner, &skin_);
  if (hwnd_) {
    const UINT dpi = LSWindowDpi(hwnd_);
    // Shrinks to the slim design height at the same DPI scale, keeping the position worked out for
    // the full height.
    SetWindowPos(hwnd_, nullptr, 0, 0, LSScaleToDpi(kClientWidth, dpi), LSScaleToDpi(kDesignHeight, dpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  LS_TRACE_LOG(log, 3, "OUT: %s::DoLSClassInit: RetVal = %d", ClassName(), initialised_);
  return initialised_;
}

void TStartUpForm::Show() {
  if (hwnd_) ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
}

void TStartUpForm::Hide() {
  // Hides only a visible window, so repeated Hide calls from the dispatcher's branches do nothing.
  if (Visible()) ShowWindow(hwnd_, SW_HIDE);
}

void TStartUpForm::Close() {
  if (!hwnd_ || closed_) return;
  FormClose();
  closed_ = true;
  ShowWindow(hwnd_, SW_HIDE);
  // Only a form marked through SetEndsProgram posts the quit message; RunStartUpProgram marks its
  // form, so closing it ends that message loop.
  if (endsProgram_) PostQuitMessage(0);
}

void TStartUpForm::TakeParentWindow() {
  if (!owner_) return;
  // Saves the owner's parent window before making this form the parent; FormClose and the
  // destructor restore the saved window.
  savedParentWindow_ = owner_->ParentWindow();
  owner_->SetParentWindow(hwnd_);
}

void TStartUpForm::SetStatusText(const std::wstring& text) {
  statusText_ = text;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

void TStartUpForm::SetCaption(const std::wstring& text) {
  if (hwnd_) SetWindowTextW(hwnd_, text.c_str());
}

void TStartUpForm::RunDispatcher() {
  // dispatched_ keeps the dispatcher to a single run, even if the timer message arrives again.
  if (dispatched_) return;
  dispatched_ = true;
  if (dispatcher_) dispatcher_(*this);
}

void TStartUpForm::FormShow() {
  if (firstShow_ && hwnd_) SetTimer(hwnd_, kStartUpTimerId, kStartUpInterval, nullptr);
  firstShow_ = false;
}

void TStartUpForm::FormClose() {
  if (!owner_) return;
  // Marks the owner as closing, then hands back the parent window saved by TakeParentWindow.
  if (!owner_->IsClosing()) owner_->SetFlag(LS_OWNER_CLOSING, true);
  owner_->SetParentWindow(savedParentWindow_);
}

void TStartUpForm::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT rc;
  GetClientRect(hwnd_, &rc);
  // Caller and setup forms differ only in this base colour; the skin's panel colours drawn next
  // cover it.
  HBRUSH form = CreateSolidBrush(kind_ == Kind::Caller ? kCallerColour : kSetupColour);
  FillRect(dc, &rc, form);
  DeleteObject(form);
  // pnlDo: the skin's border around pnlSubDo, which holds the status label.
  HBRUSH border = CreateSolidBrush(skin_.clrPanel);
  FillRect(dc, &rc, border);
  DeleteObject(border);
  // With borderWidth 3, a 402×25 client leaves a 396×19 inner rectangle for the centred status
  // text.
  InflateRect(&rc, -skin_.borderWidth, -skin_.borderWidth);
  HBRUSH inner = CreateSolidBrush(skin_.clrPanelSub);
  FillRect(dc, &rc, inner);
  DeleteObject(inner);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  HGDIOBJ oldFont = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
  DrawTextW(dc, statusText_.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, oldFont);
  EndPaint(hwnd_, &ps);
}

LRESULT CALLBACK TStartUpForm::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* form = static_cast<TStartUpForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<TStartUpForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return form ? form->Handle(msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT TStartUpForm::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SHOWWINDOW:
      if (wParam) FormShow();
      break;
    case WM_TIMER:
      if (wParam == kStartUpTimerId) {
        // The timer is killed before dispatching, so it fires once; Close then runs even if the
        // dispatcher already closed the form, because closed_ guards it.
        KillTimer(hwnd_, kStartUpTimerId);
        RunDispatcher();
        Close();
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
      return 1;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

int RunStartUpProgram(TStartUpForm::Kind kind, const wchar_t* moduleName, const char* traceModuleName,
                      const wchar_t* rawCommandLine, TStartUpForm::Dispatcher dispatcher) {
  // The owner may be null; each step guarded by if (owner) is then skipped.
  TLSOwner* owner = GetLSOwnerHandle(moduleName, nullptr, nullptr, false, kAmbrelSettingsKey);
  if (owner) owner->SetSettingsKey(kAmbrelSettingsKey);
  // Registered before the form exists, so DoLSClassInit can find the owner through LSProcessOwner.
  LSSetProcessOwner(owner);

  TOstrelReg::DoGetUserConfigXML(owner, nullptr, L"UserConfig.XML", false);
  TOstrelTools::DoLoadVisualStyles(owner);

  TLSTrace* log = LS_TRACE_INIT(owner, nullptr, 5, nullptr, false);
  LS_TRACE_LOG(log, 3, "WinMain - VER: %s | MODUL: %s ", LSU8(FLS_GETBUILDVER()).c_str(), traceModuleName);

  INITCOMMONCONTROLSEX icc{8, 0x0497};  // list view, tree view, bar, up-down, animate, cool bar
  InitCommonControlsEx(&icc);

  const std::wstring commandLine = rawCommandLine ? rawCommandLine : L"";
  // The silent flag is set before the form is built, so DoLSClassInit and the dispatcher already
  // see it.
  if (owner && TLSTools::IsSubStringInString(commandLine, L"/SILENT")) {
    owner->SetFlag(LS_OWNER_SILENT, true);
  }

  {
    // The inner block destroys the form and its window before the owner's trace is closed and the
    // owner released.
    TStartUpForm form(kind, owner, std::move(dispatcher));
    form.SetEndsProgram(true);
    form.SetCommandLine(commandLine);
    // arguments[0] is this program's own path, so an argument count above 1 means the user passed
    // arguments.
    TLSStringList arguments{ProgramPath()};
    for (auto& token : ambrel::SplitCommandLine(commandLine)) arguments.push_back(std::move(token));
    if (owner) {
      LS_TRACE_LOG(log, 4, "WinMain - arguments: %zu, silent: %d", arguments.size(),
                   owner->HasFlag(LS_OWNER_SILENT));
      for (size_t i = 0; i < arguments.size(); ++i) {
        // A password given to the administrative program never reaches the log.
        const bool secret =
            ambrel::NormaliseOption(std::wstring_view(arguments[i]).substr(0, 6)) == L"-PASS:";
        LS_TRACE_LOG(log, 4, "WinMain - argument %zu: %s", i,
                     secret ? "-PASS:***" : LSU8(arguments[i]).c_str());
      }
    }
    form.SetArguments(std::move(arguments));

    // Showing the form sends WM_SHOWWINDOW, which starts the timer, so the dispatcher runs from
    // inside the message loop below.
    form.Show();
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on an error; the > 0 test ends the loop in both
    // cases.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  if (owner) {
    LS_TRACE_LOG(owner->Trace(), 3, "WinMain - exit");
    LS_TRACE_CLOSE(owner);
    // The process-wide registration is removed before Release, so no later lookup returns the
    // released owner.
    LSSetProcessOwner(nullptr);
    owner->Release();
  }
  return 0;
}
