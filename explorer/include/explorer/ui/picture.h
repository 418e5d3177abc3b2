// A picture: a bitmap of a 96-DPI design that only shows, drawn at the left
// edge and centred vertically, on the parent's background, scaled to the
// window's DPI.
#pragma once

#include "explorer/ui/window.h"

class TLSPicture : public TLSPaintedWindow {
 public:
  bool Create(TLSWindow* parent);
  // The bitmap stays the caller's.
  void SetImage(HBITMAP bitmap);
  SIZE ImageSize() const { return size_; }

 protected:
  void Paint(HDC dc) override;

 private:
  HBITMAP bitmap_ = nullptr;
  SIZE size_{0, 0};
};
