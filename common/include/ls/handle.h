// Ownership of a kernel handle: closed when its owner goes.
#pragma once

#include <windows.h>

#include <utility>

class TLSHandle {
 public:
  TLSHandle() = default;
  // Takes h; INVALID_HANDLE_VALUE and null both mean "none".
  explicit TLSHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~TLSHandle() { reset(); }
  TLSHandle(TLSHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  TLSHandle& operator=(TLSHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  TLSHandle(const TLSHandle&) = delete;
  TLSHandle& operator=(const TLSHandle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_) {
      const DWORD code = GetLastError();  // closing must not hide why a call failed
      CloseHandle(h_);
      SetLastError(code);
    }
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};
