// A text label: colour, font, transparent or on its own background, word wrap,
// clicks and double-clicks, and the hand cursor for labels that act as buttons.
// A disabled label is drawn in the system's grey.
#pragma once

#include <functional>
#include <string>

#include "explorer/ui/gdi.h"
#include "explorer/ui/window.h"

class TLSLabel : public TLSWindow {
 public:
  // wordWrap: several lines, broken at words; otherwise one line, vertically
  // centred and cut with an ellipsis.
  bool Create(TLSWindow* parent, const std::wstring& text, bool wordWrap = false);

  void SetColor(COLORREF color);
  // Transparent labels show their parent's background.
  void SetBackground(COLORREF color);
  void SetTransparent();
  // The label's own font, made from the message font (at every DPI the label takes).
  void SetFontStyle(const TLSFontStyle& style);
  void SetDpi(UINT dpi) override;
  void SetHandCursor(bool hand) { handCursor_ = hand; }
  void SetAlignment(UINT align);  // SS_LEFT, SS_CENTER or SS_RIGHT

  std::function<void()> onClick;
  std::function<void()> onDblClick;

 protected:
  bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  bool Reflected(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  COLORREF color_ = GetSysColor(COLOR_WINDOWTEXT);
  bool transparent_ = true;
  bool handCursor_ = false;
  TLSBrush background_;
  TLSFont font_;
  TLSFontStyle style_;
};
