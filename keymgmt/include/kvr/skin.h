// Artwork of the skin library KVRPSkin.dll, which lies beside the program.
#pragma once

#include <windows.h>

#include "ls/owner.h"

// An owned bitmap handle.
class TLSImage {
 public:
  TLSImage() = default;
  explicit TLSImage(HBITMAP bitmap) : bitmap_(bitmap) {}
  TLSImage(const TLSImage&) = delete;
  TLSImage& operator=(const TLSImage&) = delete;
  ~TLSImage() { reset(); }
  HBITMAP get() const { return bitmap_; }
  explicit operator bool() const { return bitmap_ != nullptr; }
  void reset(HBITMAP bitmap = nullptr) {
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = bitmap;
  }
  SIZE Size() const;

 private:
  HBITMAP bitmap_ = nullptr;
};

// Loads bitmap `id` of the skin library into image. When the library or the
// bitmap is missing the image stays as it was and the result is false.
// moduleName and buildVersion name the asking program (for the trace log).
bool FLS_KVRLoadBitmap(TLSOwner* owner, int id, TLSImage* image, const wchar_t* moduleName,
                       const wchar_t* buildVersion);

// Skin bitmaps the programs use.
constexpr int KVR_BMP_START_LOGO = 1016;       // 400 x 40
constexpr int KVR_BMP_EXPLORER_BOTTOM = 1045;  // 500 x 30
