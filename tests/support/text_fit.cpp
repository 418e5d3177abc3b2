/*
 * Finds the controls of a window whose text does not fit them, and sends a window a simulated DPI
 * change. TextsCutIn enumerates every descendant with CheckChild, which skips hidden windows and
 * sends static, button and header controls by class name to their checkers. Each checker measures
 * the text in the control's own font with Needed and passes the result to Check. Check appends one
 * line for each control that falls short, to the vector that travels through the LPARAM.
 */
#include "text_fit.h"

#include <commctrl.h>

#include <cstdio>

namespace {

std::string Narrow(const std::wstring& text) {
  std::string out;
  // Every code unit of 0x80 or above becomes '?', so a surrogate pair gives two of them.
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::wstring WindowText(HWND control) {
  // The reported length may be larger than the real one, so the buffer has room for the terminator
  // and is then cut to the count that GetWindowTextW actually copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The rectangle text needs in control's font: one line, or wrapped at width.
SIZE Needed(HWND control, const std::wstring& text, UINT format, int width) {
  HDC dc = GetDC(control);
  // The control's own font is selected before measuring, because the DC's default font would give
  // other sizes; the old object is put back before the DC is released.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  // The height starts at zero and DT_CALCRECT grows the rectangle to fit the text; with
  // DT_WORDBREAK the text wraps at width, and single lines are measured with a width of 0.
  RECT r{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_CALCRECT | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return SIZE{r.right, r.bottom};
}

void Check(std::vector<std::string>& cut, const std::wstring& what, const std::wstring& text, SIZE need,
           SIZE have) {
  // The text fits only when both its width and its height fit; a group box's height of 0 always
  // passes.
  if (need.cx <= have.cx && need.cy <= have.cy) return;
  char line[160];
  std::snprintf(line, sizeof line, " needs %ldx%ld, has %ldx%ld", need.cx, need.cy, have.cx, have.cy);
  cut.push_back(Narrow(what) + " \"" + Narrow(text) + "\"" + line);
}

void CheckStatic(std::vector<std::string>& cut, HWND control, SIZE have) {
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  const UINT type = style & SS_TYPEMASK;
  if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP &&
      type != SS_SIMPLE) {
    return;  // a picture or a frame
  }
  const std::wstring text = WindowText(control);
  if (text.empty()) return;
  const UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
  // A text cut with an ellipsis or centred as one line is one line; the others wrap.
  const bool oneLine = (style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS | SS_WORDELLIPSIS | SS_CENTERIMAGE)) ||
                       type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE;
  if (oneLine) {
    Check(cut, L"static", text, Needed(control, text, DT_SINGLELINE | prefix, 0), have);
  } else {
    // The text wraps at the client width, so the height it needs shows how many lines it takes.
    const SIZE need = Needed(control, text, DT_WORDBREAK | prefix, have.cx);
    Check(cut, L"static", text, need, have);
  }
}

void CheckButton(std::vector<std::string>& cut, HWND control, SIZE have) {
  const LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
  const std::wstring text = WindowText(control);
  if (text.empty()) return;
  SIZE need = Needed(control, text, DT_SINGLELINE, 0);
  if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
      type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
    need.cx += need.cy;  // the box beside the text is about a line high
  }
  // A group box's caption sits on its frame, so only its width is checked.
  need.cy = type == BS_GROUPBOX ? 0 : need.cy;
  Check(cut, L"button", text, need, have);
}

void CheckHeader(std::vector<std::string>& cut, HWND header) {
  const int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[260] = L"";
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = text;
    item.cchTextMax = 260;
    RECT r{};
    if (!SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item)) ||
        !SendMessageW(header, HDM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r))) {
      continue;
    }
    SIZE need = Needed(header, text, DT_SINGLELINE, 0);
    // The header keeps a margin of about a third of a line on each side.
    need.cx += 2 * need.cy / 3;
    Check(cut, L"column", text, need, SIZE{r.right - r.left, r.bottom - r.top});
  }
}

BOOL CALLBACK CheckChild(HWND control, LPARAM param) {
  auto& cut = *reinterpret_cast<std::vector<std::string>*>(param);
  // A child of a hidden window is also reported as not visible, so a whole hidden subtree is
  // skipped; returning TRUE keeps the enumeration going.
  if (!IsWindowVisible(control)) return TRUE;
  wchar_t name[64] = L"";
  GetClassNameW(control, name, 64);
  RECT client{};
  GetClientRect(control, &client);
  const SIZE have{client.right, client.bottom};
  if (!lstrcmpiW(name, L"Static")) CheckStatic(cut, control, have);
  if (!lstrcmpiW(name, L"Button")) CheckButton(cut, control, have);
  if (!lstrcmpiW(name, WC_HEADERW)) CheckHeader(cut, control);
  return TRUE;
}

}  // namespace

void SendDpiChange(HWND window, UINT from, UINT dpi) {
  RECT r{};
  GetWindowRect(window, &r);
  // MulDiv rounds the result: a width of 1000 pixels scaled from 96 to 144 DPI becomes 1500.
  auto scale = [from, dpi](LONG v) { return MulDiv(v, static_cast<int>(dpi), static_cast<int>(from)); };
  RECT suggested{r.left, r.top, r.left + scale(r.right - r.left), r.top + scale(r.bottom - r.top)};
  // Both words of wParam carry the new DPI, one for each axis; the top-left corner stays where it
  // is and only the size is scaled.
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

std::vector<std::string> TextsCutIn(HWND window) {
  std::vector<std::string> cut;
  EnumChildWindows(window, CheckChild, reinterpret_cast<LPARAM>(&cut));
  return cut;
}
