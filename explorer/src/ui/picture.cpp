/*
 * Shows one bitmap at the left edge of its client area, vertically centered and scaled from 96 DPI
 * to the window's DPI with halftone stretching; SetImage records the bitmap's pixel size and
 * repaints.
 */
#include "explorer/ui/picture.h"

#include <cstdlib>

bool TLSPicture::Create(TLSWindow* parent) { return CreateOwn(parent, WS_CHILD | WS_VISIBLE, 0); }

void TLSPicture::SetImage(HBITMAP bitmap) {
  bitmap_ = bitmap;
  size_ = SIZE{0, 0};
  BITMAP info{};
  // Height is taken as absolute because top-down bitmaps report a negative bmHeight.
  if (bitmap && GetObjectW(bitmap, sizeof info, &info)) size_ = SIZE{info.bmWidth, std::abs(info.bmHeight)};
  Invalidate();
}

void TLSPicture::Paint(HDC dc) {
  RECT rect = ClientRect();
  FillRect(dc, &rect, BackgroundBrush());
  if (!bitmap_) return;
  // The image is drawn for 96 DPI: larger at higher ones, with the smoothing filter.
  const int w = Scaled(size_.cx), h = Scaled(size_.cy);
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, bitmap_);
  SetStretchBltMode(dc, HALFTONE);
  // Halftone stretching needs the brush origin reset after the mode is set.
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchBlt(dc, 0, (rect.bottom - h) / 2, w, h, source, 0, 0, size_.cx, size_.cy, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
}
