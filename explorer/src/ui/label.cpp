/*
 * Static text control with its own text colour, background brush and font, applied through the
 * reflected WM_CTLCOLORSTATIC. SS_NOTIFY makes the control report clicks and double-clicks, which
 * run the matching handlers. The font is rebuilt from the stored style when the DPI changes.
 */
#include "explorer/ui/label.h"

bool TLSLabel::Create(TLSWindow* parent, const std::wstring& text, bool wordWrap) {
  // Without word wrap the text stays on one line, centred vertically, and ends in an ellipsis when
  // it does not fit.
  const DWORD layout = wordWrap ? SS_LEFT : SS_LEFT | SS_CENTERIMAGE | SS_ENDELLIPSIS;
  return CreateControl(parent, L"STATIC", WS_VISIBLE | SS_NOTIFY | SS_NOPREFIX | layout, 0, text);
}

void TLSLabel::SetColor(COLORREF color) {
  color_ = color;
  Invalidate();
}

void TLSLabel::SetBackground(COLORREF color) {
  background_.reset(CreateSolidBrush(color));
  transparent_ = false;
  Invalidate();
}

void TLSLabel::SetTransparent() {
  background_.reset();
  transparent_ = true;
  Invalidate();
}

void TLSLabel::SetFontStyle(const TLSFontStyle& style) {
  style_ = style;
  font_ = LSCreateFont(style, Dpi());
  SetFont(font_.get());
}

void TLSLabel::SetDpi(UINT dpi) {
  TLSWindow::SetDpi(dpi);
  // The font is rebuilt only if SetFontStyle has already made one.
  if (font_) SetFontStyle(style_);
}

void TLSLabel::SetAlignment(UINT align) {
  if (!Handle()) return;
  const LONG style = GetWindowLongW(Handle(), GWL_STYLE);
  // Only the SS_TYPEMASK bits are replaced, for example SS_LEFT by SS_RIGHT; every other style bit
  // stays.
  SetWindowLongW(Handle(), GWL_STYLE, (style & ~LONG(SS_TYPEMASK)) | LONG(align & SS_TYPEMASK));
  Invalidate();
}

bool TLSLabel::HandleMessage(UINT msg, WPARAM, LPARAM, LRESULT* result) {
  if (msg == WM_SETCURSOR && handCursor_ && Enabled() && !TLSWaitCursor::Active()) {
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
    *result = TRUE;
    return true;
  }
  return false;
}

bool TLSLabel::Reflected(UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
  if (msg == WM_CTLCOLORSTATIC) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, color_);
    SetBkMode(dc, TRANSPARENT);
    *result = reinterpret_cast<LRESULT>(transparent_ ? BackgroundBrush() : background_.get());
    return true;
  }
  if (msg == WM_COMMAND) {
    // A double-click runs onDblClick and a click runs onClick; the handler is copied before the
    // call, so it survives being replaced meanwhile.
    const std::function<void()>& handler = HIWORD(wParam) == STN_DBLCLK ? onDblClick : onClick;
    if ((HIWORD(wParam) == STN_CLICKED || HIWORD(wParam) == STN_DBLCLK) && handler) {
      auto run = handler;
      run();
      *result = 0;
      return true;
    }
  }
  return false;
}
