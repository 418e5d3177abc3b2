// A clickable image: the bitmap centred on the parent's background, a highlight
// frame while the mouse is over it, a pale grey copy while disabled, the hand
// cursor and a tooltip hint. It takes the focus by Tab (a dotted frame shows
// it) and clicks on Space or Enter.
#pragma once

#include <functional>
#include <string>

#include "explorer/ui/gdi.h"
#include "explorer/ui/window.h"

class TLSImageButton : public TLSPaintedWindow {
 public:
  ~TLSImageButton() override;

  bool Create(TLSWindow* parent);

  // The bitmap stays the caller's; the disabled look is derived from it.
  // transparent: the colour of the bottom-left pixel is not drawn.
  void SetImage(HBITMAP bitmap, bool transparent = false);
  void SetHoverColor(COLORREF color);
  void SetHint(const std::wstring& hint);
  const std::wstring& Hint() const { return hint_; }
  bool Hot() const { return hot_; }

  std::function<void()> onClick;

 protected:
  bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  void Paint(HDC dc) override;
  void SetHot(bool hot);

  HBITMAP bitmap_ = nullptr;
  TLSBitmap disabled_;
  SIZE size_{0, 0};
  bool transparent_ = false;
  COLORREF key_ = 0;
  COLORREF hoverColor_ = GetSysColor(COLOR_HOTLIGHT);
  bool hot_ = false;
  bool pressed_ = false;
  bool focused_ = false;
  HWND tooltip_ = nullptr;
  std::wstring hint_;
};
