// A password held by the dialog library: a buffer of a fixed room for the
// Windows calls that fill one, over the wiped secret of core.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string_view>
#include <vector>

#include "ambrel/password_quality.h"
#include "ambrel/secret.h"

namespace kvrdlg {

class SecureText {
 public:
  SecureText() = default;
  explicit SecureText(size_t capacity) { Reset(capacity); }

  // Wipes the old content and makes room for capacity characters (terminator included).
  void Reset(size_t capacity) { text_.Resize(capacity); }
  // Takes the text of a window (an edit control).
  void ReadWindow(HWND window) {
    Reset(static_cast<size_t>(GetWindowTextLengthW(window)) + 1);
    GetWindowTextW(window, text_.data(), static_cast<int>(text_.size()));
  }
  // Zeros over the content; the room stays.
  void Wipe() { text_.Resize(text_.size()); }

  wchar_t* data() { return text_.data(); }
  size_t capacity() const { return text_.size(); }
  // Up to the terminator; a buffer without one has no valid text (see Terminated).
  std::wstring_view view() const { return {text_.c_str(), wcsnlen(text_.c_str(), text_.size())}; }
  bool Terminated() const { return view().size() < text_.size(); }

 private:
  ambrel::WideSecret text_;
};

// Rates a password; the UTF-8 copy it needs is wiped.
inline ambrel::PasswordQuality RateWide(std::wstring_view password) {
  const int wide = static_cast<int>(password.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, password.data(), wide, nullptr, 0, nullptr, nullptr);
  std::vector<char> utf8(static_cast<size_t>(bytes > 0 ? bytes : 0));
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, password.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  auto quality = ambrel::RatePassword({utf8.data(), utf8.size()});
  ambrel::WipeMemory(utf8.data(), utf8.size());
  return quality;
}

}  // namespace kvrdlg
