// An owned image list of icons or bitmaps.
#pragma once

#include <windows.h>

#include <commctrl.h>

class TLSImageList {
 public:
  TLSImageList() = default;
  ~TLSImageList() { reset(); }
  TLSImageList(const TLSImageList&) = delete;
  TLSImageList& operator=(const TLSImageList&) = delete;

  // 32-bit colour with a mask, so icons keep their transparency.
  bool Create(int width, int height, int initial = 16, int grow = 64);
  HIMAGELIST Handle() const { return list_; }
  // Adds an icon (the handle stays the caller's) and returns its index, -1 on failure.
  // An icon of another size is centred or scaled to the list's size.
  int AddIcon(HICON icon);
  // Adds a bitmap of the list's height (several images side by side) with a mask colour.
  int AddMasked(HBITMAP bitmap, COLORREF mask);
  void Clear();
  int Count() const;
  SIZE ImageSize() const;
  void reset();

 private:
  HIMAGELIST list_ = nullptr;
};
