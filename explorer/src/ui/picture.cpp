#include "explorer/ui/picture.h"

#include <cstdlib>

bool TLSPicture::Create(TLSWindow* parent) { return CreateOwn(parent, WS_CHILD | WS_VISIBLE, 0); }

void TLSPicture::SetImage(HBITMAP bitmap) {
  bitmap_ = bitmap;
  size_ = SIZE{0, 0};
  BITMAP info{};
  if (bitmap && GetObjectW(bitmap, sizeof info, &info)) size_ = SIZE{info.bmWidth, std::abs(info.bmHeight)};
  Invalidate();
}

void TLSPicture::Paint(HDC dc) {
  RECT rect = ClientRect();
  FillRect(dc, &rect, BackgroundBrush());
  if (!bitmap_) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, bitmap_);
  BitBlt(dc, 0, (rect.bottom - size_.cy) / 2, size_.cx, size_.cy, source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
}
