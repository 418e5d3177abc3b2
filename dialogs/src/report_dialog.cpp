/*
 * Builds an in-memory dialog template for a read-only report or a signature verdict, runs it
 * modally, and lets the user copy the text to the clipboard. ShowPage registers the window class,
 * builds the template from the kind and the actions, and passes a DialogState on its stack to
 * DialogProc through the init parameter. DialogProc stores that pointer in DWLP_USER and reads it
 * on every later message. The report string is referenced, not copied, so it must outlive the
 * modal run; it does, because ShowPage blocks until the dialog ends. The action pressed, if any,
 * is returned through state.chosen after RunModal.
 */
#include "report_dialog.h"

#include <vector>

#include "dialog_support.h"
#include "kvrdlg/dlgapi.h"
#include "handles/handle.h"
#include "template.h"
#include "texts.h"

namespace kvrdlg {
namespace {

// Layout in dialog units: the field takes about 520 by 300 pixels at 96 dpi.
constexpr short kReportWidth = 320;
constexpr short kReportHeight = 180;
constexpr short kDetailsHeight = 120;  // a signature's details: a few lines per signer
constexpr int kIntroLines = 6;
constexpr short kIconSize = 21;  // 32 pixels at 96 dpi
// Control id of the icon static: BuildTemplate places it and WM_INITDIALOG sets its icon through
// this same id, so the two must agree.
constexpr int kIconId = 1406;

// The clipboard, open for a window while this lives.
class OpenClipboardScope {
 public:
  // Tries up to 10 times, 20 ms apart, so a clipboard held briefly elsewhere delays the copy by
  // about 200 ms at most before IsOpen reports false.
  explicit OpenClipboardScope(HWND owner) {
    // Another program may hold it for a moment.
    for (int attempt = 0; attempt < 10 && !open_; ++attempt) {
      open_ = OpenClipboard(owner) != FALSE;
      if (!open_) Sleep(20);
    }
  }
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }
  // Not copyable, so CloseClipboard runs only once, from the one object that opened it.
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  bool IsOpen() const { return open_; }

 private:
  bool open_ = false;
};

}  // namespace

bool CopyToClipboard(HWND owner, const std::wstring& text) {
  // The block is made before the clipboard is opened, so the clipboard stays open only for the
  // three calls below. The size counts the terminating null that CF_UNICODETEXT needs: 5
  // characters take 12 bytes.
  TLSGlobal block = LSGlobalCopy(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  if (!block) return false;
  const OpenClipboardScope clipboard(owner);
  // If any step fails, block still owns its memory and frees it on return; only a successful
  // SetClipboardData hands it to the system.
  if (!clipboard.IsOpen() || !EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, block.get()))
    return false;
  block.release();  // the clipboard's now
  return true;
}

namespace {

// The edit control breaks lines only at \r\n.
std::wstring ForDisplay(const std::wstring& report) {
  std::wstring shown;
  // The reserve guesses one added \r per 16 characters; more than that only costs a reallocation.
  shown.reserve(report.size() + report.size() / 16);
  for (size_t i = 0; i < report.size(); ++i) {
    // A \r is added only before a \n that does not already follow one, so existing pairs stay as
    // they are: "a\nb\r\nc" becomes "a\r\nb\r\nc".
    if (report[i] == L'\n' && (i == 0 || report[i - 1] != L'\r')) shown += L'\r';
    shown += report[i];
  }
  return shown;
}

// kind: 0 report, 1 valid signature, 2 signature that is not valid. A
// report's actions stand in a column right of the field.
std::vector<WORD> BuildTemplate(const std::wstring& title, const std::wstring& intro, bool hasParent,
                                int kind, const std::vector<std::wstring>& actions) {
  // Any nonzero kind is a signature question; kind also picks the verdict text, 1 for valid and
  // anything else for not valid.
  const bool question = kind != 0;
  constexpr short kActionWidth = 150;
  // Actions widen the dialog by the column plus a 6-unit gap: 320 + 150 + 6 = 476, content 462,
  // field 462 - 156 = 306. That is the same field width as without actions (320 - 14 = 306).
  const short kWidth = actions.empty() ? kReportWidth : kReportWidth + kActionWidth + 6;
  const short kContent = kWidth - 2 * kMargin;
  const short fieldWidth = actions.empty() ? kContent : kContent - kActionWidth - 6;
  DialogTemplate t =
      DialogTemplate::Modal(question ? KVRDLG_CLASS_SIGNATURE : KVRDLG_CLASS_REPORT, title, hasParent);
  short y = kMargin;
  if (question) {
    // The verdict beside its icon: who signed, and what it means.
    const short x = kMargin + kIconSize + 7;
    t.Add(Control::Static, kIconId, L"", SS_ICON, kMargin, y, kIconSize, kIconSize);
    t.Add(Control::Static, KVRDLG_ID_REPORT_INTRO, intro, SS_LEFT | SS_NOPREFIX, x, y, kWidth - kMargin - x,
          8);
    y += 8 + 3;
    t.Add(Control::Static, KVRDLG_ID_VERDICT,
          Text(kind == 1 ? LSText::DLG_SIGNATURE_VALID_TEXT : LSText::DLG_SIGNATURE_INVALID_TEXT),
          SS_LEFT | SS_NOPREFIX, x, y, kWidth - kMargin - x, 16);
    y += 16 + 6;
  } else if (!intro.empty()) {
    t.Add(Control::Static, KVRDLG_ID_REPORT_INTRO, intro, SS_LEFT | SS_NOPREFIX, kMargin, y, kContent, 8);
    y += 8 + 5;
  }
  t.Add(Control::Edit, KVRDLG_ID_REPORT, L"",
        ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_HSCROLL | WS_VSCROLL | WS_BORDER |
            WS_TABSTOP,
        kMargin, y, fieldWidth, question ? kDetailsHeight : kReportHeight);
  // Action buttons start level with the top of the field and step down 18 units (14 + 4). Each id
  // is KVRDLG_ID_REPORT_ACTION plus its index, and DialogProc subtracts the base back out.
  for (size_t i = 0; i < actions.size(); ++i) {
    t.Add(Control::Button, KVRDLG_ID_REPORT_ACTION + static_cast<int>(i), actions[i],
          BS_PUSHBUTTON | WS_TABSTOP, kWidth - kMargin - kActionWidth,
          static_cast<short>(y + i * (kButtonHeight + 4)), kActionWidth, kButtonHeight);
  }
  // Buttons sit 7 units below the field. For a report with an intro, y = 7 + 13 + 180 + 7 = 207,
  // and the dialog is 207 + 14 + 7 = 228 high.
  y += (question ? kDetailsHeight : kReportHeight) + 7;
  // Copy stays at the left margin, while AddButtonRow right-aligns the closing buttons on the same
  // line.
  t.Add(Control::Button, KVRDLG_ID_COPY, Text(LSText::BTN_KOPIEREN), BS_PUSHBUTTON | WS_TABSTOP, kMargin, y,
        kButtonWidth, kButtonHeight);
  if (question) {
    t.AddButtonRow(kWidth, y,
                   {{IDOK, Text(LSText::DLG_GO_ON), BS_DEFPUSHBUTTON}, {IDCANCEL, Text(LSText::DLG_CANCEL)}});
  } else {
    t.AddButtonRow(kWidth, y, {{IDOK, Text(LSText::BTN_SCHLIESSEN), BS_DEFPUSHBUTTON}});
  }
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

// Lives on ShowPage's stack for the whole modal run. actions bounds the command ids accepted as
// actions; chosen is the 1-based action pressed, or 0 if none.
struct DialogState {
  const std::wstring* report;
  HWND parent;
  bool question;
  bool valid;
  int actions = 0;
  int chosen = 0;
};

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<DialogState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      // A limit of 0 lifts the default limit, so SetDlgItemTextW does not cut off a long report.
      SendDlgItemMessageW(dialog, KVRDLG_ID_REPORT, EM_SETLIMITTEXT, 0, 0);  // no limit
      SetDlgItemTextW(dialog, KVRDLG_ID_REPORT, ForDisplay(*state->report).c_str());
      GrowToFit(dialog, KVRDLG_ID_REPORT_INTRO, kIntroLines);
      if (state->question) {
        GrowToFit(dialog, KVRDLG_ID_VERDICT, 4);
        HICON icon = LoadIconW(nullptr, state->valid ? IDI_INFORMATION : IDI_WARNING);
        SendDlgItemMessageW(dialog, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
      }
      Center(dialog, state->parent);
      SetForegroundWindow(dialog);
      // Focus on Close: a focused read-only field would show the whole report selected.
      SetFocus(GetDlgItem(dialog, IDOK));
      // Returns FALSE because focus was set by hand; TRUE would let the dialog manager move focus
      // to the first tab stop, which is the report field.
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case KVRDLG_ID_COPY: {
          const auto* state = reinterpret_cast<const DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
          if (!CopyToClipboard(dialog, *state->report)) MessageBeep(MB_ICONWARNING);
          return TRUE;
        }
        case IDOK:
        case IDCANCEL: {
          const auto* state = reinterpret_cast<const DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
          // Cancel and the close box both arrive as IDCANCEL. Only a question turns them into
          // kEndCancel; a report ends with kEndOk either way.
          EndDialog(dialog, state->question && LOWORD(wParam) == IDCANCEL ? kEndCancel : kEndOk);
          return TRUE;
        }
        default: {
          auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
          // The bounds check leaves every other command unhandled. With 2 actions, only offsets 0
          // and 1 end the dialog, recording 1 or 2.
          const int action = LOWORD(wParam) - KVRDLG_ID_REPORT_ACTION;
          if (action < 0 || action >= state->actions) return FALSE;
          state->chosen = action + 1;
          EndDialog(dialog, kEndOk);
          return TRUE;
        }
      }
    // Read-only edit controls ask for their colours through WM_CTLCOLORSTATIC, like static text,
    // so the report field is handled here along with the verdict.
    case WM_CTLCOLORSTATIC:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == KVRDLG_ID_VERDICT) {
        const auto* state = reinterpret_cast<const DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
        HDC dc = reinterpret_cast<HDC>(wParam);
        // Returning the button-face brush keeps the verdict's background the same as the dialog's,
        // so only its text turns green or red.
        SetTextColor(dc, state->valid ? RGB(0, 110, 40) : RGB(192, 0, 0));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      // Read-only, yet a page to read: the field keeps the background of text.
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == KVRDLG_ID_REPORT) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
      }
      return FALSE;
  }
  return FALSE;
}

int ShowPage(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& intro,
             const std::wstring& report, int kind, const std::vector<std::wstring>& actions = {},
             int* action = nullptr) {
  // A parent that is no longer a window is dropped, which also makes the template topmost and puts
  // it on the task bar.
  if (parent && !IsWindow(parent)) parent = nullptr;
  const bool question = kind != 0;
  RegisterDialogClass(module, question ? KVRDLG_CLASS_SIGNATURE : KVRDLG_CLASS_REPORT);
  const std::vector<WORD> dialogTemplate = BuildTemplate(title, intro, parent != nullptr, kind, actions);
  DialogState state{&report, parent, question, kind == 1, static_cast<int>(actions.size())};
  const int result = RunModal(module, parent, dialogTemplate, DialogProc, reinterpret_cast<LPARAM>(&state));
  // Written whatever the result: 0 unless an action button ended the dialog.
  if (action) *action = state.chosen;
  return result;
}

}  // namespace

int ShowReportDialog(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& intro,
                     const std::wstring& report) {
  return ShowPage(module, parent, title, intro, report, 0);
}

int ShowReportDialog(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& intro,
                     const std::wstring& report, const std::vector<std::wstring>& actions, int* action) {
  return ShowPage(module, parent, title, intro, report, 0, actions, action);
}

int ShowSignatureDialog(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& intro,
                        const std::wstring& details, bool valid) {
  return ShowPage(module, parent, title, intro, details, valid ? 1 : 2);
}

}  // namespace kvrdlg
