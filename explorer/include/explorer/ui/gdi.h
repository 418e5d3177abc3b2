// Owned GDI handles: fonts, brushes, pens and bitmaps, deleted with their holder.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

template <typename Handle>
class TLSGdi {
 public:
  TLSGdi() = default;
  explicit TLSGdi(Handle handle) : handle_(handle) {}
  TLSGdi(const TLSGdi&) = delete;
  TLSGdi& operator=(const TLSGdi&) = delete;
  TLSGdi(TLSGdi&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  TLSGdi& operator=(TLSGdi&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~TLSGdi() { reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(Handle handle = nullptr) {
    if (handle_) DeleteObject(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = nullptr;
};

using TLSFont = TLSGdi<HFONT>;
using TLSBrush = TLSGdi<HBRUSH>;
using TLSPen = TLSGdi<HPEN>;
using TLSBitmap = TLSGdi<HBITMAP>;

// Styles of a font made from the system's message font.
struct TLSFontStyle {
  int pointSize = 0;  // 0: the message font's size
  bool bold = false;
  bool underline = false;
  bool italic = false;
  std::wstring face;  // empty: the message font's face
};

// The system's message font (what dialogs use) at dpi (0: the screen's), changed by style.
TLSFont LSCreateFont(const TLSFontStyle& style = {}, UINT dpi = 0);
// One shared message font per DPI for every window of the process that has no font of its own.
HFONT LSDefaultFont(UINT dpi = 0);
