// A picture: a bitmap that only shows, drawn at the left edge and centred
// vertically, on the parent's background.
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
