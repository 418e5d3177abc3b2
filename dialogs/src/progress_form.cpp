// The progress form: a modeless window with the file name, the detail text, a
// bar and a Cancel button. It appears only when the work lasts longer than a
// moment, so that quick operations do not flash a window.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "dialog_support.h"
#include "handles/dpi.h"
#include "kvrdlg/dlgapi.h"
#include "texts.h"

// Per-form state shared by the window procedure and the exported calls. Every exported call except
// Create, Lock, Unlock and Free rejects a form used from any thread but the one that created it,
// because the window and its messages belong to that thread.
struct KVRDlgProgress {
  DWORD thread = GetCurrentThreadId();
  HWND window = nullptr;
  HWND file = nullptr, detail = nullptr, bar = nullptr, cancel = nullptr;
  HWND signer = nullptr;  // who signed what was checked last, beside Cancel
  bool signerValid = false;
  std::wstring signerText;
  HFONT font = nullptr;
  // Starts at the 96 DPI base so that the first ScaleForm call in MakeWindow is not skipped as a
  // no-op.
  UINT dpi = kLSBaseDpi;       // the DPI the form is laid out for
  kvrdlg::ChildLayout layout;  // as made, at 96 DPI
  bool open = false;
  bool cancelRequested = false;
  // A nesting count, not a flag: each pause adds one and each resume removes one, and the form can
  // reappear only when the count is back to zero.
  int paused = 0;
  // The shown code never takes this lock itself; only KVRDlgProgressLock and KVRDlgProgressUnlock
  // use it, so it only orders drivers that call both. Being recursive, one thread may nest Lock
  // calls.
  std::recursive_mutex lock;  // held by a driver around one update
  // Tick count of the last open call; the form stays hidden until kShowDelayMs have passed since
  // then.
  ULONGLONG openedAt = 0;
  // The last texts and bar position sent to the controls, so that an update that changes nothing
  // sends no messages. A shownBar of -1 can never match a real position, so the first update
  // always sets the bar.
  std::wstring shownCaption, shownFile, shownDetail;
  int shownBar = -1;
};

namespace kvrdlg {
namespace {

// Work that ends within this many milliseconds of opening never shows the form.
constexpr ULONGLONG kShowDelayMs = 300;
constexpr UINT_PTR kShowTimer = 1;
constexpr int kClientWidth = 440;
constexpr int kClientHeight = 132;
constexpr int kMargin = 16;
// The bar runs from 0 to 10000, so a 64-bit current/maximum pair keeps a resolution of one
// hundredth of a percent.
constexpr int kBarRange = 10000;

// The forms that exist, for the pause around questions.
std::mutex g_formsMutex;
// Every form between KVRDlgProgressCreate and KVRDlgProgressFree, whatever its thread, guarded by
// g_formsMutex.
std::vector<KVRDlgProgress*> g_forms;

// Copies the matching pointers while holding the mutex and returns the copy. Callers then change
// the forms without holding the mutex, which stays safe only while no form of this thread is freed
// meanwhile.
std::vector<KVRDlgProgress*> FormsOfThisThread() {
  std::lock_guard lock(g_formsMutex);
  std::vector<KVRDlgProgress*> forms;
  for (KVRDlgProgress* form : g_forms) {
    if (form->thread == GetCurrentThreadId()) forms.push_back(form);
  }
  return forms;
}

// Reads a fixed-size text field up to its first NUL, or the whole array when it has none. For
// example, an array of 8 holding L"ab" and NULs gives L"ab".
template <size_t N>
std::wstring Field(const wchar_t (&text)[N]) {
  return std::wstring(text, std::find(text, text + N, L'\0'));
}

// Kind 104 and kind 300 have their own captions; any other kind, including 0, gets the general
// one.
const wchar_t* KindCaption(int kind) {
  switch (kind) {
    case 104:
      return Text(LSText::DLG_PROGRESS_REMOVING);
    case 300:
      return Text(LSText::DLG_PROGRESS_REFRESHING);
    default:
      return Text(LSText::CRYPT_OP_GENERAL);
  }
}

// All conditions must hold: the form is open, has a window, is not paused, is still hidden, and
// the delay since openedAt has passed. Because of the visibility check, showing happens once and
// later calls do nothing.
bool ShouldShow(const KVRDlgProgress& form) {
  return form.open && form.window && !form.paused && !IsWindowVisible(form.window) &&
         GetTickCount64() - form.openedAt >= kShowDelayMs;
}

void ShowIfDue(KVRDlgProgress& form) {
  // SW_SHOWNOACTIVATE leaves the focus in the caller's window while the form appears.
  if (ShouldShow(form)) ShowWindow(form.window, SW_SHOWNOACTIVATE);
}

// The form laid out for dpi: its children scaled, the message font at dpi.
void ScaleForm(KVRDlgProgress& form, UINT dpi) {
  // Also keeps a repeated WM_DPICHANGED for the same DPI from recreating the font.
  if (dpi == form.dpi) return;
  LOGFONTW message = LSMessageFontAt(dpi);
  HFONT font = CreateFontIndirectW(&message);
  // The new font is handed to the children before the old one is deleted, so no control is ever
  // left holding a deleted font.
  form.layout.ScaleTo(dpi, font);
  if (form.font) DeleteObject(form.font);
  form.font = font;
  form.dpi = dpi;
}

// GWLP_USERDATA is still zero for the messages sent while CreateWindowExW runs, so every case
// checks form before using it.
LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<KVRDlgProgress*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    // Fires every 50 ms. This shows the form after the delay even when the driver is busy between
    // updates and does not call KVRDlgProgressUpdate.
    case WM_TIMER:
      if (form && wParam == kShowTimer) ShowIfDue(*form);
      return 0;
    case WM_COMMAND:
      // Cancel only records the request; the driver learns of it from its next update. The button
      // is disabled so that a second click does nothing until the next open enables it again.
      if (form && LOWORD(wParam) == IDCANCEL) {
        form->cancelRequested = true;
        EnableWindow(form->cancel, FALSE);
      }
      return 0;
    // Returning 0 here keeps DefWindowProcW from destroying the window; only
    // KVRDlgProgressSetStateEx with open = 0 or KVRDlgProgressFree destroy it.
    case WM_CLOSE:  // the close box cancels; the owner closes the form
      if (form) {
        form->cancelRequested = true;
        EnableWindow(form->cancel, FALSE);
      }
      return 0;
    case WM_DPICHANGED:
      if (form) ScaleForm(*form, LOWORD(wParam));
      // Takes the size and place that Windows proposes for the new DPI, after the children are
      // scaled.
      TakeSuggestedRect(hwnd, lParam);
      return 0;
    case WM_CTLCOLORSTATIC:
      if (form && reinterpret_cast<HWND>(lParam) == form->signer) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        // Green text when the last signature was valid, red otherwise, on the dialog face colour.
        SetTextColor(dc, form->signerValid ? RGB(0, 110, 40) : RGB(192, 0, 0));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      // The detail line is drawn in the grey text colour to set it apart from the file name.
      if (form && reinterpret_cast<HWND>(lParam) == form->detail) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Called on each MakeWindow. Once the class exists, RegisterClassExW fails, and its result is
// ignored.
void RegisterFormClass(HMODULE module) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FormProc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = KVRDLG_CLASS_PROGRESS;
  RegisterClassExW(&wc);
}

// Creates a visible child with the given control id and font. WM_SETFONT is sent with FALSE
// because the form is not shown yet.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w,
           int h, HFONT font) {
  HWND hwnd = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Module(), nullptr);
  if (hwnd) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return hwnd;
}

// Creates the form hidden, because the style has no WS_VISIBLE; the timer or an update shows it
// later. Fails only when the top-level window cannot be made.
bool MakeWindow(KVRDlgProgress& form, HWND parent, const std::wstring& title) {
  RegisterFormClass(Module());
  const Activation activation(Module());
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  // Without an owner the form is topmost and gets a taskbar button, so it cannot be lost behind
  // other programs.
  const DWORD exStyle = WS_EX_DLGMODALFRAME | (parent ? 0 : WS_EX_TOPMOST | WS_EX_APPWINDOW);
  RECT rect{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  form.window =
      CreateWindowExW(exStyle, KVRDLG_CLASS_PROGRESS, title.c_str(), style, 0, 0, rect.right - rect.left,
                      rect.bottom - rect.top, parent, nullptr, Module(), nullptr);
  if (!form.window) return false;
  // Set before any child exists, so from here on FormProc finds the form.
  SetWindowLongPtrW(form.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form));
  // Laid out in pixels of 96 DPI, then scaled to the form's own.
  LOGFONTW message = LSMessageFontAt(kLSBaseDpi);
  form.font = CreateFontIndirectW(&message);
  form.dpi = kLSBaseDpi;
  const int width = kClientWidth - 2 * kMargin;
  form.file = Child(form.window, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, KVRDLG_ID_FILE,
                    kMargin, 14, width, 20, form.font);
  form.detail = Child(form.window, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, KVRDLG_ID_DETAIL,
                      kMargin, 36, width, 18, form.font);
  form.bar = Child(form.window, PROGRESS_CLASSW, L"", 0, KVRDLG_ID_BAR, kMargin, 62, width, 16, form.font);
  SendMessageW(form.bar, PBM_SETRANGE32, 0, kBarRange);
  form.cancel = Child(form.window, L"BUTTON", Text(LSText::DLG_CANCEL), BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL,
                      kClientWidth - kMargin - 92, 92, 92, 26, form.font);
  // Takes signerText as it is now, so a signature shown before the window existed appears at once.
  // The line leaves room for Cancel on its right: 92 px for the button and a 12 px gap.
  form.signer = Child(form.window, L"STATIC", form.signerText.c_str(), SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS,
                      KVRDLG_ID_SIGNER, kMargin, 96, width - 92 - 12, 20, form.font);
  // Records the children's rectangles at 96 DPI. ScaleForm works from these, not from the current
  // sizes, so scaling back and forth does not pile up rounding.
  form.layout = ChildLayout(form.window, kLSBaseDpi);
  const UINT dpi = LSWindowDpi(form.window);
  if (dpi != kLSBaseDpi) {
    ScaleForm(form, dpi);
    // The client area is scaled and turned into an outer size for this DPI. For example, at 144
    // DPI a 440 x 132 client becomes about 660 x 198 plus the frame.
    const RECT scaled = LSWindowRectAt(LSScaleToDpi(kClientWidth, dpi), LSScaleToDpi(kClientHeight, dpi),
                                       style, false, exStyle, dpi);
    SetWindowPos(form.window, nullptr, 0, 0, scaled.right - scaled.left, scaled.bottom - scaled.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Center(form.window, parent);
  SetTimer(form.window, kShowTimer, 50, nullptr);
  return true;
}

// Used both when closing and when freeing. The form object stays usable: the caches are reset so
// that the next window gets every text and the bar position again.
void DestroyFormWindow(KVRDlgProgress& form) {
  if (form.window) DestroyWindow(form.window);
  // The font is deleted after DestroyWindow, because the children use it until they are gone.
  if (form.font) DeleteObject(form.font);
  form.window = form.file = form.detail = form.bar = form.cancel = form.signer = nullptr;
  form.font = nullptr;
  form.signerText.clear();
  form.shownCaption.clear();
  form.shownFile.clear();
  form.shownDetail.clear();
  form.shownBar = -1;
}

// The record on the form: the caption (when it has one) as its title, the
// file name, and the detail or, without one, the description of the work.
void Show(KVRDlgProgress& form, const KVRDlgUpdateData& data) {
  if (!form.window) return;
  // updateType 3 clears the signer line, so a verdict on one item does not stay beside the next
  // one.
  if (data.updateType == 3 && !form.signerText.empty()) {  // a reset: the next item has no signer yet
    form.signerText.clear();
    SetWindowTextW(form.signer, L"");
  }
  const std::wstring caption = Field(data.caption);
  // An empty caption leaves the current title as it is.
  if (!caption.empty() && caption != form.shownCaption) {
    SetWindowTextW(form.window, caption.c_str());
    form.shownCaption = caption;
  }
  const std::wstring file = Field(data.fileName);
  std::wstring detail = Field(data.detail);
  if (detail.empty()) detail = Field(data.description);
  if (file != form.shownFile) SetWindowTextW(form.file, file.c_str());
  if (detail != form.shownDetail) SetWindowTextW(form.detail, detail.c_str());
  form.shownFile = file;
  form.shownDetail = detail;
  // current is clamped to maximum, and a maximum of 0 gives position 0. For example, current 250
  // of maximum 1000 gives 250 * 10000 / 1000 = 2500. The long double keeps current * 10000 from
  // overflowing 64 bits.
  const unsigned long long current = std::min(data.current, data.maximum);
  const int position =
      data.maximum ? static_cast<int>(static_cast<long double>(current) * kBarRange / data.maximum) : 0;
  if (position != form.shownBar) SendMessageW(form.bar, PBM_SETPOS, position, 0);
  form.shownBar = position;
}

// The form's own messages only: the caller's windows wait for its loop.
void PumpForm(KVRDlgProgress& form) {
  MSG msg;
  // The window filter lets through messages for the form and its children only, so the Cancel
  // click, timer and painting run here while the caller's other windows wait. form.window is
  // checked again on each pass.
  while (form.window && PeekMessageW(&msg, form.window, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

// Pauses every form of the calling thread, whether or not it is open. Only the first level of
// nesting hides a visible window.
ProgressPause::ProgressPause() {
  for (KVRDlgProgress* form : FormsOfThisThread()) {
    if (form->paused++ == 0 && form->window && IsWindowVisible(form->window)) {
      ShowWindow(form->window, SW_HIDE);
    }
  }
}

// Undoes the constructor's count. When the last pause ends, the form returns only if it is still
// open and its delay has passed; a hidden form that is not yet due is left to the timer.
ProgressPause::~ProgressPause() {
  for (KVRDlgProgress* form : FormsOfThisThread()) {
    if (form->paused > 0 && --form->paused == 0 && form->open && form->window) {
      ShowIfDue(*form);
    }
  }
}

}  // namespace kvrdlg

extern "C" {

// The thread field is set at construction, so the calling thread owns the form. Returns null when
// allocation fails.
KVRDlgProgress* WINAPI KVRDlgProgressCreate() {
  auto* form = new (std::nothrow) KVRDlgProgress;
  if (!form) return nullptr;
  std::lock_guard lock(kvrdlg::g_formsMutex);
  kvrdlg::g_forms.push_back(form);
  return form;
}

int WINAPI KVRDlgProgressSetStateEx(KVRDlgProgress* form, HWND parent, const KVRDlgUpdateData* data, int open,
                                    int kind, int* result, int flags);

int WINAPI KVRDlgProgressSetState(KVRDlgProgress* form, HWND parent, const KVRDlgUpdateData* data, int open,
                                  int kind) {
  return KVRDlgProgressSetStateEx(form, parent, data, open, kind, nullptr, 0);
}

// flags is accepted and ignored. open = 0 closes the form; any other value opens it or, when it
// already has a window, reuses that window.
int WINAPI KVRDlgProgressSetStateEx(KVRDlgProgress* form, HWND parent, const KVRDlgUpdateData* data, int open,
                                    int kind, int* result, int) {
  if (!form || form->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return KVRDLG_ERROR;
  }
  if (!open) {
    // When the driver passes result on close, it is set to 1 only if Cancel was pressed while the
    // form was open; otherwise it is left untouched.
    if (result && form->open && form->cancelRequested) *result = 1;
    form->open = false;
    kvrdlg::DestroyFormWindow(*form);
    return KVRDLG_OK;
  }
  // A parent that is no longer a window is dropped, which makes the form ownerless, topmost and
  // shown in the taskbar.
  if (parent && !IsWindow(parent)) parent = nullptr;
  std::wstring title = data ? kvrdlg::Field(data->caption) : std::wstring();
  if (title.empty()) title = kvrdlg::KindCaption(kind);
  // An existing window keeps the parent it was made with; a new parent takes effect only after a
  // close.
  if (!form->window && !kvrdlg::MakeWindow(*form, parent, title)) return KVRDLG_ERROR;
  SetWindowTextW(form->window, title.c_str());
  form->shownCaption = title;
  EnableWindow(form->cancel, TRUE);
  form->cancelRequested = false;
  form->open = true;
  // Each open call resets the cancel request and restarts the delay, even when the window already
  // exists.
  form->openedAt = GetTickCount64();
  if (data) kvrdlg::Show(*form, *data);
  if (result) *result = 1;
  return KVRDLG_OK;
}

// Returns KVRDLG_CANCEL once Cancel or the close box was used, even on a closed form. The flag
// stays set until the next open.
int WINAPI KVRDlgProgressUpdate(KVRDlgProgress* form, const KVRDlgUpdateData* data, int* cancelled) {
  if (!form || form->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return KVRDLG_ERROR;
  }
  if (form->open) {
    if (data) kvrdlg::Show(*form, *data);
    kvrdlg::ShowIfDue(*form);
    kvrdlg::PumpForm(*form);
  }
  if (cancelled) *cancelled = form->cancelRequested ? 1 : 0;
  return form->cancelRequested ? KVRDLG_CANCEL : KVRDLG_OK;
}

void WINAPI KVRDlgProgressLock(KVRDlgProgress* form) {
  if (form) form->lock.lock();
}

void WINAPI KVRDlgProgressUnlock(KVRDlgProgress* form) {
  if (form) form->lock.unlock();
}

int WINAPI KVRDlgProgressIsReady(KVRDlgProgress* form) {
  // Ready means usable from this thread: open and with a window, shown or not.
  return form && form->thread == GetCurrentThreadId() && form->open && form->window ? 1 : 0;
}

int WINAPI KVRDlgProgressPause(KVRDlgProgress* form) {
  // Unlike ProgressPause, this pauses only an open form, and it returns 0 when nothing was paused.
  if (!form || form->thread != GetCurrentThreadId() || !form->open) return 0;
  if (form->paused++ == 0 && form->window && IsWindowVisible(form->window)) ShowWindow(form->window, SW_HIDE);
  return 1;
}

void WINAPI KVRDlgProgressResume(KVRDlgProgress* form) {
  // Ignores a resume without a matching pause, so the count never goes below zero.
  if (!form || form->thread != GetCurrentThreadId() || form->paused <= 0) return;
  if (--form->paused == 0 && form->open && form->window) kvrdlg::ShowIfDue(*form);
}

int WINAPI KVRDlgProgressShowSignature(KVRDlgProgress* form, const KVRDlgSignerInfo* info) {
  // The size check rejects a KVRDlgSignerInfo of any other layout.
  if (!form || form->thread != GetCurrentThreadId() || !info || info->size != sizeof(KVRDlgSignerInfo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return KVRDLG_ERROR;
  }
  // The form keeps the verdict in sight once the question is answered.
  form->signerText = kvrdlg::SignerLine(*info);
  form->signerValid = info->valid != 0;
  if (form->signer) SetWindowTextW(form->signer, form->signerText.c_str());
  // Over the form's own parent: the form itself steps aside while it is shown.
  HWND parent = form->window ? GetWindow(form->window, GW_OWNER) : nullptr;
  return kvrdlg::AskSignature(parent, *info);
}

// The form is removed from the registry first, so no ProgressPause made afterwards can reach the
// freed object.
void WINAPI KVRDlgProgressFree(KVRDlgProgress* form) {
  if (!form) return;
  {
    std::lock_guard lock(kvrdlg::g_formsMutex);
    std::erase(kvrdlg::g_forms, form);
  }
  kvrdlg::DestroyFormWindow(*form);
  delete form;
}

}  // extern "C"
