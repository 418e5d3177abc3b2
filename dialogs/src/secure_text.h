// A password held by the dialog library: one buffer, wiped whenever it is
// replaced and when it goes.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string_view>
#include <vector>

#include "ambrel/password_quality.h"

namespace kvrdlg {

class SecureText {
 public:
  SecureText() = default;
  explicit SecureText(size_t capacity) { Reset(capacity); }
  SecureText(const SecureText&) = delete;
  SecureText& operator=(const SecureText&) = delete;
  ~SecureText() { Wipe(); }

  // Wipes the old content and makes room for capacity characters (terminator included).
  void Reset(size_t capacity) {
    Wipe();
    buffer_.clear();
    buffer_.resize(capacity);
  }
  // Takes the text of a window (an edit control).
  void ReadWindow(HWND window) {
    Reset(static_cast<size_t>(GetWindowTextLengthW(window)) + 1);
    GetWindowTextW(window, buffer_.data(), static_cast<int>(buffer_.size()));
  }
  void Wipe() {
    if (!buffer_.empty()) SecureZeroMemory(buffer_.data(), buffer_.size() * sizeof(wchar_t));
  }

  wchar_t* data() { return buffer_.data(); }
  size_t capacity() const { return buffer_.size(); }
  // Up to the terminator; a buffer without one has no valid text (see Terminated).
  std::wstring_view view() const { return {buffer_.data(), wcsnlen(buffer_.data(), buffer_.size())}; }
  bool Terminated() const { return view().size() < buffer_.size(); }

 private:
  std::vector<wchar_t> buffer_;
};

// Rates a password; the UTF-8 copy it needs is wiped.
inline ambrel::PasswordQuality RateWide(std::wstring_view password) {
  const int wide = static_cast<int>(password.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, password.data(), wide, nullptr, 0, nullptr, nullptr);
  std::vector<char> utf8(static_cast<size_t>(bytes > 0 ? bytes : 0));
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, password.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  auto quality = ambrel::RatePassword({utf8.data(), utf8.size()});
  if (!utf8.empty()) SecureZeroMemory(utf8.data(), utf8.size());
  return quality;
}

}  // namespace kvrdlg
