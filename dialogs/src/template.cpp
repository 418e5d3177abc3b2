/*
 * Collects controls as Item records and serializes them in Build as a DLGTEMPLATEEX of 16-bit
 * words, from which the dialog functions create windows. Writer appends words, null-terminated
 * strings and padding. Build writes the header and the font from MessageFont, then each item
 * aligned to a DWORD. Modal supplies the window styles, and AddButtonRow and AddOkCancel place
 * buttons through Add. Items are written in the order they were added, which is also their tab
 * order.
 */
#include "template.h"
#include "texts.h"

#include <utility>

namespace kvrdlg {
namespace {

class Writer {
 public:
  void Word(WORD w) { out_.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  // Each wchar_t goes out as one UTF-16 unit, followed by the terminator.
  void Text(const std::wstring& s) {
    for (wchar_t c : s) Word(static_cast<WORD>(c));
    Word(0);
  }
  void AlignDword() {
    // Items must start on a 4-byte boundary. An odd count of words means a 2-byte offset from the
    // start of the buffer, so one zero word pads it.
    if (out_.size() % 2) Word(0);
  }
  std::vector<WORD> Take() { return std::move(out_); }

 private:
  std::vector<WORD> out_;
};

// The face and point size of the system's message font (what message boxes use).
std::pair<std::wstring, WORD> MessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    return {L"MS Shell Dlg 2", 8};
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  const LONG height = metrics.lfMessageFont.lfHeight;
  // A negative lfHeight is the character height in pixels: -12 at 96 dpi gives 12 * 72 / 96 = 9
  // points. A positive height is not converted and gives 9, and any result under 8 becomes 8.
  const int points = height < 0 ? MulDiv(-height, 72, dpi) : 9;
  return {metrics.lfMessageFont.lfFaceName, static_cast<WORD>(points < 8 ? 8 : points)};
}

}  // namespace

DialogTemplate::DialogTemplate(std::wstring windowClass, std::wstring title, DWORD style, DWORD exStyle)
    : windowClass_(std::move(windowClass)), title_(std::move(title)), style_(style), exStyle_(exStyle) {}

DialogTemplate DialogTemplate::Modal(std::wstring windowClass, std::wstring title, bool hasParent) {
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK;
  const DWORD exStyle =
      WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | (hasParent ? 0 : WS_EX_TOPMOST | WS_EX_APPWINDOW);
  return DialogTemplate(std::move(windowClass), std::move(title), style, exStyle);
}

void DialogTemplate::AddButtonRow(short cx, short y, const std::vector<RowButton>& buttons) {
  constexpr short kGap = 4;
  // Right-aligns the row: two buttons in a 250-wide dialog start at 250 - 7 - 108 + 4 = 139, and
  // the second at 193, ending at 243, the right margin.
  auto x =
      static_cast<short>(cx - kMargin - static_cast<short>(buttons.size()) * (kButtonWidth + kGap) + kGap);
  for (const RowButton& button : buttons) {
    Add(Control::Button, button.id, button.text, button.style | WS_TABSTOP, x, y, kButtonWidth,
        kButtonHeight);
    x = static_cast<short>(x + kButtonWidth + kGap);
  }
}

void DialogTemplate::AddOkCancel(short cx, short y) {
  AddButtonRow(cx, y, {{IDOK, Text(LSText::DLG_OK), BS_DEFPUSHBUTTON}, {IDCANCEL, Text(LSText::DLG_CANCEL)}});
}

void DialogTemplate::Add(Control control, int id, const std::wstring& text, DWORD style, short x, short y,
                         short cx, short cy) {
  items_.push_back({control, {}, id, text, style | WS_CHILD | WS_VISIBLE, x, y, cx, cy});
}

void DialogTemplate::Add(const wchar_t* className, int id, DWORD style, short x, short y, short cx,
                         short cy) {
  // control goes unused here; the non-empty class name makes Build write the name instead of an
  // ordinal.
  items_.push_back({Control::Static, className, id, {}, style | WS_CHILD | WS_VISIBLE, x, y, cx, cy});
}

std::vector<WORD> DialogTemplate::Build(short cx, short cy) const {
  const auto [face, points] = MessageFont();
  Writer w;
  w.Word(1);       // dlgVer
  w.Word(0xFFFF);  // signature of DLGTEMPLATEEX
  w.Dword(0);      // helpID
  w.Dword(exStyle_);
  // DS_SETFONT tells the format that point size, weight, italic, charset and face follow the
  // title.
  w.Dword(style_ | DS_SETFONT);
  w.Word(static_cast<WORD>(items_.size()));
  // Position 0,0; the size is in dialog units.
  for (short v : {short(0), short(0), cx, cy}) w.Word(static_cast<WORD>(v));
  w.Word(0);  // no menu
  w.Text(windowClass_);
  w.Text(title_);
  w.Word(points);
  w.Word(FW_NORMAL);
  w.Word(MAKEWORD(FALSE, DEFAULT_CHARSET));  // italic, charset
  w.Text(face);
  for (const Item& item : items_) {
    w.AlignDword();
    w.Dword(0);  // helpID
    w.Dword(0);  // exStyle
    w.Dword(item.style);
    for (short v : {item.x, item.y, item.cx, item.cy}) w.Word(static_cast<WORD>(v));
    w.Dword(static_cast<DWORD>(item.id));
    // A predefined class is written as 0xFFFF followed by its ordinal, for example 0x0081 for
    // Edit.
    if (item.className.empty()) {
      w.Word(0xFFFF);
      w.Word(static_cast<WORD>(item.control));
    } else {
      w.Text(item.className);
    }
    w.Text(item.text);
    w.Word(0);  // no creation data
  }
  return w.Take();
}

}  // namespace kvrdlg
