// A new recovery key, shown once: the eight groups large, Save / Print / Copy,
// then its group 3 typed back. And the report with action buttons, whose
// caller does the work of the button pressed.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "dialog_support.h"
#include "handles/handle.h"
#include "kvrdlg/dlgapi.h"
#include "other_dialogs.h"
#include "password_dialogs.h"
#include "report_dialog.h"
#include "template.h"
#include "texts.h"
#include "tool_dialogs.h"

namespace kvrdlg {
namespace {

// Dialog units, like the rest of this template.
constexpr short kWidth = 300;
constexpr short kContent = kWidth - 2 * kMargin;
constexpr short kKeyHeight = 44;  // two lines of four groups
constexpr int kPromptLines = 8;
// A provider that never answers right must not hold its caller forever.
constexpr int kMostChecks = 100;

// What the key page needs while it runs, reached through DWLP_USER. document is the text that is
// saved and printed; key is the text that is drawn and copied.
struct KeyPage {
  std::wstring key, document, fileName;
  HWND parent;
};

KeyPage* Page(HWND dialog) { return reinterpret_cast<KeyPage*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// The groups of "123456-234567-..." in two lines of four.
std::wstring TwoLines(const std::wstring& key) {
  std::wstring shown = key;
  size_t dash = 0;
  // Finds the fourth dash; the search starts one past the previous dash. For
  // "111111-222222-333333-444444-555555-…" this is the dash after 444444. That dash becomes the
  // line break, and every other dash becomes a space.
  for (int group = 0; group < 4 && dash != std::wstring::npos; ++group) dash = shown.find(L'-', dash + 1);
  if (dash != std::wstring::npos) shown.replace(dash, 1, L"\n");
  for (auto& c : shown) {
    if (c == L'-') c = L' ';
  }
  return shown;
}

std::vector<WORD> BuildKeyTemplate(const std::wstring& title, const std::wstring& prompt, bool hasParent) {
  DialogTemplate t = DialogTemplate::Modal(KVRDLG_CLASS_RECOVERY_KEY, title, hasParent);
  short y = kMargin;
  t.Add(Control::Static, KVRDLG_ID_PROMPT, prompt, SS_LEFT | SS_NOPREFIX, kMargin, y, kContent, 8);
  y += 8 + 6;
  t.Add(Control::Static, KVRDLG_ID_RECOVERY_KEY, L"", SS_OWNERDRAW, kMargin, y, kContent, kKeyHeight);
  y += kKeyHeight + 4;
  t.Add(Control::Static, KVRDLG_ID_RECOVERY_STATUS, L"", SS_LEFT | SS_NOPREFIX, kMargin, y, kContent, 16);
  y += 16 + 6;
  short x = kMargin;
  for (const auto& [id, label] : {std::pair{KVRDLG_ID_RECOVERY_SAVE, LSText::DLG_RECOVERY_SAVE},
                                  std::pair{KVRDLG_ID_RECOVERY_PRINT, LSText::DLG_RECOVERY_PRINT},
                                  std::pair{KVRDLG_ID_RECOVERY_COPY, LSText::BTN_KOPIEREN}}) {
    t.Add(Control::Button, id, Text(label), BS_PUSHBUTTON | WS_TABSTOP, x, y, kButtonWidth, kButtonHeight);
    x += kButtonWidth + 4;
  }
  t.Add(Control::Button, IDOK, Text(LSText::DLG_NEXT), BS_DEFPUSHBUTTON | WS_TABSTOP,
        kWidth - kMargin - 2 * kButtonWidth - 4, y, kButtonWidth, kButtonHeight);
  t.Add(Control::Button, IDCANCEL, Text(LSText::DLG_CANCEL), BS_PUSHBUTTON | WS_TABSTOP,
        kWidth - kMargin - kButtonWidth, y, kButtonWidth, kButtonHeight);
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

// A GDI object or device context that goes with its owner.
struct DeleteFont {
  void operator()(HFONT font) const {
    if (font) DeleteObject(font);
  }
};
using FontHolder = std::unique_ptr<std::remove_pointer_t<HFONT>, DeleteFont>;

// A fixed-pitch font of the given cell height.
FontHolder KeyFont(int height) {
  LOGFONTW font{};
  // A negative lfHeight asks for the character height without internal leading, in logical units.
  font.lfHeight = -height;
  font.lfWeight = FW_SEMIBOLD;
  font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  font.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(font.lfFaceName, L"Consolas", LF_FACESIZE);
  return FontHolder(CreateFontIndirectW(&font));
}

// The key in a fixed-pitch font as large as the control takes: it follows
// the display scale by itself, and never runs out of its place.
void DrawKey(const KeyPage& page, const DRAWITEMSTRUCT& item) {
  RECT r = item.rcItem;
  FillRect(item.hDC, &r, GetSysColorBrush(COLOR_WINDOW));
  FrameRect(item.hDC, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  InflateRect(&r, -6, -4);
  const std::wstring shown = TwoLines(page.key);
  const int lineWidth = static_cast<int>(shown.find(L'\n'));
  // Starts at half the inner height, but never below 8, and shrinks one unit at a time until the
  // first line fits the width. If nothing fits, the loop ends with the font at height 7.
  int height = std::max(8, static_cast<int>((r.bottom - r.top) / 2));
  FontHolder font;
  for (; height > 6; --height) {
    font = KeyFont(height);
    const HGDIOBJ old = SelectObject(item.hDC, font.get());
    SIZE size{};
    GetTextExtentPoint32W(item.hDC, shown.c_str(), lineWidth, &size);
    SelectObject(item.hDC, old);
    if (size.cx <= r.right - r.left) break;
  }
  const HGDIOBJ old = SelectObject(item.hDC, font.get());
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(COLOR_WINDOWTEXT));
  RECT text = r;
  DrawTextW(item.hDC, shown.c_str(), -1, &text, DT_CALCRECT | DT_NOPREFIX);
  // Measures the two lines with DT_CALCRECT first, then centres that block vertically in the
  // frame.
  const int top = r.top + ((r.bottom - r.top) - (text.bottom - text.top)) / 2;
  RECT place{r.left, top, r.right, r.bottom};
  DrawTextW(item.hDC, shown.c_str(), -1, &place, DT_CENTER | DT_NOPREFIX);
  SelectObject(item.hDC, old);
}

void SetStatus(HWND dialog, const std::wstring& text) {
  SetDlgItemTextW(dialog, KVRDLG_ID_RECOVERY_STATUS, text.c_str());
}

std::wstring ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const TLSLocalMem owned(buffer);
  // Uses the system message text when there is one, and the decimal error number otherwise.
  // Trailing line breaks and spaces are then removed.
  std::wstring text = buffer ? buffer : std::to_wstring(error);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return text;
}

// The document as UTF-8 with a byte order mark, which Notepad reads everywhere.
bool WriteDocument(const std::wstring& path, const std::wstring& document) {
  const int wide = static_cast<int>(document.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, document.data(), wide, nullptr, 0, nullptr, nullptr);
  // The three bytes are the UTF-8 byte order mark, written ahead of the converted text.
  std::string text = "\xEF\xBB\xBF";
  text.resize(3 + static_cast<size_t>(std::max(bytes, 0)));
  WideCharToMultiByte(CP_UTF8, 0, document.data(), wide, text.data() + 3, bytes, nullptr, nullptr);
  TLSHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  const bool ok = file &&
                  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file.get());
  // The error is saved before the buffer is overwritten with zeros and restored afterwards, so the
  // caller still reads the failure from GetLastError.
  const DWORD error = GetLastError();
  std::fill(text.begin(), text.end(), '\0');
  SetLastError(error);
  return ok;
}

void Save(HWND dialog) {
  const KeyPage& page = *Page(dialog);
  std::wstring path = page.fileName;
  // The picker starts at the suggested file name. When it does not return KVRDLG_OK, nothing is
  // written and the status line is left alone.
  if (ShowSaveAsPicker(dialog, Text(LSText::DLG_RECOVERY_SAVE), L"*.txt", path) != KVRDLG_OK) return;
  if (WriteDocument(path, page.document)) {
    SetStatus(dialog, Text(LSText::DLG_RECOVERY_SAVED, {path}));
  } else {
    SetStatus(dialog, Text(LSText::DLG_RECOVERY_NOT_SAVED, {ErrorText(GetLastError())}));
  }
}

struct DeleteDc {
  void operator()(HDC dc) const {
    if (dc) DeleteDC(dc);
  }
};

// The document on the printer the user picks, a line at a time in a
// fixed-pitch font. Without a printer (Wine often has none) it says so.
bool Print(HWND dialog, const std::wstring& document) {
  PRINTDLGW choice{};
  choice.lStructSize = sizeof choice;
  choice.hwndOwner = dialog;
  choice.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE;
  // Hides this thread's progress forms while the print dialog and the printing run; they return
  // when the function ends.
  const ProgressPause pause;
  if (!PrintDlgW(&choice)) return false;
  // The device mode and device names returned by PrintDlgW are freed with these holders, and the
  // device context with dc.
  const TLSGlobal mode(choice.hDevMode), names(choice.hDevNames);
  const std::unique_ptr<std::remove_pointer_t<HDC>, DeleteDc> dc(choice.hDC);
  if (!dc) return false;
  const int dpi = GetDeviceCaps(dc.get(), LOGPIXELSY);
  // A 12-point font at the printer's vertical resolution.
  FontHolder font = KeyFont(MulDiv(12, dpi, 72));
  DOCINFOW info{};
  info.cbSize = sizeof info;
  info.lpszDocName = L"Ambrel";
  if (StartDocW(dc.get(), &info) <= 0) return false;
  StartPage(dc.get());
  const HGDIOBJ old = SelectObject(dc.get(), font.get());
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc.get(), &metrics);
  int y = dpi;  // an inch from the top
  size_t start = 0;
  // Prints one line per CRLF, starting an inch from the left and top; each line advances by the
  // font's height plus its external leading. A document ending in CRLF prints a last empty line,
  // and an empty document prints one empty line. All lines go on a single page.
  while (start <= document.size()) {
    size_t end = document.find(L"\r\n", start);
    if (end == std::wstring::npos) end = document.size();
    TextOutW(dc.get(), dpi, y, document.c_str() + start, static_cast<int>(end - start));
    y += metrics.tmHeight + metrics.tmExternalLeading;
    start = end + 2;
  }
  SelectObject(dc.get(), old);
  EndPage(dc.get());
  return EndDoc(dc.get()) > 0;
}

INT_PTR CALLBACK KeyProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* page = reinterpret_cast<KeyPage*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      // The key as the control's text too, for programs that read the window.
      SetDlgItemTextW(dialog, KVRDLG_ID_RECOVERY_KEY, page->key.c_str());
      GrowToFit(dialog, KVRDLG_ID_PROMPT, kPromptLines);
      Center(dialog, page->parent);
      SetForegroundWindow(dialog);
      return TRUE;
    }
    case WM_DRAWITEM:
      if (wParam == KVRDLG_ID_RECOVERY_KEY) {
        DrawKey(*Page(dialog), *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case KVRDLG_ID_RECOVERY_SAVE:
          Save(dialog);
          return TRUE;
        case KVRDLG_ID_RECOVERY_PRINT:
          SetStatus(dialog, Text(Print(dialog, Page(dialog)->document) ? LSText::DLG_RECOVERY_PRINTED
                                                                       : LSText::DLG_RECOVERY_NOT_PRINTED));
          return TRUE;
        case KVRDLG_ID_RECOVERY_COPY:
          if (CopyToClipboard(dialog, Page(dialog)->key)) {
            SetStatus(dialog, Text(LSText::DLG_RECOVERY_COPIED));
          } else {
            MessageBeep(MB_ICONWARNING);
          }
          return TRUE;
        case IDOK:
          EndDialog(dialog, kEndOk);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, kEndCancel);
          return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      // Clears the key from the control's text before the dialog goes away.
      SetDlgItemTextW(dialog, KVRDLG_ID_RECOVERY_KEY, L"");
      return FALSE;
  }
  return FALSE;
}

// The third group of the key ("" when it has none).
std::wstring GroupThree(const std::wstring& key) {
  std::wstring digits;
  for (wchar_t c : key) {
    if (c >= L'0' && c <= L'9') digits += c;
  }
  // Collects every digit, then takes digits 12 to 17, which is the third group of six.
  // "123456-234567-345678-…" gives "345678". Fewer than 18 digits give "".
  return digits.size() >= 18 ? digits.substr(12, 6) : std::wstring();
}

// What the user typed back, without blanks and dashes around it.
std::wstring Trimmed(std::wstring_view typed) {
  // Drops every space and dash, not only those at the ends.
  std::wstring text;
  for (wchar_t c : typed) {
    if (c != L' ' && c != L'-') text += c;
  }
  return text;
}

// One try at group 3: KVRDLG_OK with the typed text in typed.
int AskGroupThree(HWND parent, const std::wstring& title, const std::wstring& key,
                  const std::wstring& errorText, SecureText& typed) {
  PasswordQuestion q;
  q.kind = KVRDLG_KIND_RECOVERY_KEY;
  q.title = title;
  q.prompt = Text(LSText::DLG_RECOVERY_CHECK_PROMPT);
  q.errorText = errorText;
  // When an answer provider is set, it answers instead of a window. The request carries the key in
  // report and a 64-character buffer for the answer.
  if (const auto [provider, context] = AnswerProvider(); provider) {
    constexpr int kCapacity = 64;
    typed.Reset(kCapacity);
    KVRDlgRequest request = ToolRequest(q.kind, q.title.c_str());
    request.prompt = q.prompt.c_str();
    request.errorText = q.errorText.c_str();
    request.report = key.c_str();
    request.password = typed.data();
    request.capacity = kCapacity;
    const int result = ProviderAnswer(provider(context, &request));
    // An answer that fills the buffer without a terminator is rejected as too long, even when the
    // provider reported success.
    if (result == KVRDLG_OK && !typed.Terminated()) return FailWith(ERROR_INSUFFICIENT_BUFFER);
    return result;
  }
  PasswordAnswer answer;
  const int result = ShowPasswordDialog(Module(), parent, q, answer);
  typed = std::move(answer.password);
  return result;
}

// Fails with ERROR_INVALID_PARAMETER when the key has no third group. Otherwise it alternates the
// key page and the check until the typed group matches, the user or provider stops, or kMostChecks
// tries are used up.
int ShowRecoveryKey(HWND parent, const std::wstring& title, const std::wstring& prompt,
                    const std::wstring& key, const std::wstring& document, const std::wstring& fileName) {
  if (parent && !IsWindow(parent)) parent = nullptr;
  const std::wstring group = GroupThree(key);
  if (group.empty()) return FailWith(ERROR_INVALID_PARAMETER);
  const auto [provider, context] = AnswerProvider();
  std::wstring errorText;
  for (int attempt = 0; attempt < kMostChecks; ++attempt) {
    // The key again before each try (a person looks it up again); a provider sees it in each request.
    if (!provider) {
      RegisterDialogClass(Module(), KVRDLG_CLASS_RECOVERY_KEY);
      KeyPage page{key, document, fileName, parent};
      const int shown = RunModal(Module(), parent, BuildKeyTemplate(title, prompt, parent != nullptr),
                                 KeyProc, reinterpret_cast<LPARAM>(&page));
      // Cancel on the key page ends the whole call with that result.
      if (shown != KVRDLG_OK) return shown;
    }
    SecureText typed;
    const int result = AskGroupThree(parent, title, key, errorText, typed);
    if (result != KVRDLG_OK) return result;
    if (Trimmed(typed.view()) == group) return KVRDLG_OK;
    // From the second try on, the question carries the wrong-group message.
    errorText = Text(LSText::DLG_RECOVERY_WRONG_GROUP);
  }
  return FailWith(ERROR_CANCELLED);
}

// "a\nb\n" as its lines.
std::vector<std::wstring> Lines(const wchar_t* text) {
  std::vector<std::wstring> lines;
  std::wstring line;
  // A null text gives no lines. Empty lines are dropped, so "a\n\nb" gives two labels.
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    if (*p == L'\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += *p;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }

}  // namespace
}  // namespace kvrdlg

extern "C" {

int WINAPI KVRDlgShowRecoveryKey(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                 const wchar_t* recoveryKey, const wchar_t* document,
                                 const wchar_t* fileName) {
  using namespace kvrdlg;
  return ShowRecoveryKey(parent, OrEmpty(title), OrEmpty(prompt), OrEmpty(recoveryKey), OrEmpty(document),
                         OrEmpty(fileName));
}

// Without a provider this runs the report dialog with the action labels. With one, the provider's
// answer must lie between 0 and the number of labels, or the call fails with ERROR_INVALID_DATA.
int WINAPI KVRDlgShowReportEx(HWND parent, const wchar_t* title, const wchar_t* intro, const wchar_t* report,
                              const wchar_t* actions, int* action) {
  using namespace kvrdlg;
  if (!action) return FailWith(ERROR_INVALID_PARAMETER);
  *action = 0;
  const std::vector<std::wstring> labels = Lines(actions);
  if (const auto [provider, context] = AnswerProvider(); provider) {
    KVRDlgRequest request = ToolRequest(KVRDLG_KIND_REPORT, OrEmpty(title));
    request.prompt = OrEmpty(intro);
    request.report = OrEmpty(report);
    request.actions = OrEmpty(actions);
    const int result = provider(context, &request);
    if (result == KVRDLG_ERROR) return KVRDLG_ERROR;
    if (request.answer < 0 || request.answer > static_cast<int>(labels.size()))
      return FailWith(ERROR_INVALID_DATA);
    *action = result == KVRDLG_OK ? request.answer : 0;
    return KVRDLG_OK;
  }
  return ShowReportDialog(Module(), parent, OrEmpty(title), OrEmpty(intro), OrEmpty(report), labels, action);
}

}  // extern "C"
