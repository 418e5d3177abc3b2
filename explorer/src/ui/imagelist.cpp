/*
 * Owns an image list of 32-bit masked images and adds icons and colour-keyed bitmaps to it; each
 * add returns the new index or -1. An icon smaller than the image size in both directions is
 * centred on a transparent image of the full size.
 */
#include "explorer/ui/imagelist.h"

#include "explorer/ui/gdi.h"

namespace {

// A monochrome icon (no colour bitmap) stacks its AND and XOR masks, so its height is half the
// mask's: a 32x64 mask gives 32x32. The bitmaps from GetIconInfo belong to the caller, so they are
// deleted here.
SIZE IconSize(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return SIZE{0, 0};
  BITMAP bm{};
  GetObjectW(info.hbmMask, sizeof bm, &bm);
  SIZE size{bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return size;
}

}  // namespace

// Any earlier list is destroyed before the new one is made.
bool TLSImageList::Create(int width, int height, int initial, int grow) {
  reset();
  list_ = ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, initial, grow);
  return list_ != nullptr;
}

int TLSImageList::AddIcon(HICON icon) {
  if (!list_ || !icon) return -1;
  const SIZE want = ImageSize();
  const SIZE have = IconSize(icon);
  // An icon as large as the list in either direction goes to ImageList_AddIcon as it is.
  if (have.cx >= want.cx || have.cy >= want.cy) return ImageList_AddIcon(list_, icon);
  // A smaller icon is centred on a transparent image of the list's size.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), want.cx, -want.cy, 1, 32, BI_RGB};
  void* bits = nullptr;
  TLSBitmap color(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  TLSBitmap mask(CreateBitmap(want.cx, want.cy, 1, 1, nullptr));
  if (!color || !mask) return -1;
  HDC dc = CreateCompatibleDC(nullptr);
  const int x = (want.cx - have.cx) / 2;
  const int y = (want.cy - have.cy) / 2;
  HGDIOBJ old = SelectObject(dc, mask.get());
  // The mask starts all white, which is transparent. DI_MASK then draws the icon's mask into the
  // centred area, and DI_IMAGE draws its colours into the DIB.
  PatBlt(dc, 0, 0, want.cx, want.cy, WHITENESS);
  DrawIconEx(dc, x, y, icon, have.cx, have.cy, 0, nullptr, DI_MASK);
  SelectObject(dc, color.get());
  DrawIconEx(dc, x, y, icon, have.cx, have.cy, 0, nullptr, DI_IMAGE);
  SelectObject(dc, old);
  DeleteDC(dc);
  // ImageList_Add copies the bitmaps, so the wrappers may free their own afterwards.
  return ImageList_Add(list_, color.get(), mask.get());
}

int TLSImageList::AddMasked(HBITMAP bitmap, COLORREF mask) {
  return list_ && bitmap ? ImageList_AddMasked(list_, bitmap, mask) : -1;
}

void TLSImageList::Clear() {
  if (list_) ImageList_Remove(list_, -1);
}

int TLSImageList::Count() const { return list_ ? ImageList_GetImageCount(list_) : 0; }

SIZE TLSImageList::ImageSize() const {
  int cx = 0;
  int cy = 0;
  if (list_) ImageList_GetIconSize(list_, &cx, &cy);
  return SIZE{cx, cy};
}

void TLSImageList::reset() {
  if (list_) ImageList_Destroy(list_);
  list_ = nullptr;
}
