// A timer of the calling thread: runs onTimer every interval while enabled.
// A one-shot timer disables itself in its handler.
#pragma once

#include <windows.h>

#include <functional>

class TLSTimer {
 public:
  explicit TLSTimer(UINT interval = 1000) : interval_(interval) {}
  ~TLSTimer() { SetEnabled(false); }
  TLSTimer(const TLSTimer&) = delete;
  TLSTimer& operator=(const TLSTimer&) = delete;

  void SetInterval(UINT ms);
  UINT Interval() const { return interval_; }
  void SetEnabled(bool enabled);
  bool Enabled() const { return id_ != 0; }

  std::function<void()> onTimer;

 private:
  static void CALLBACK Proc(HWND, UINT, UINT_PTR id, DWORD);

  UINT interval_;
  UINT_PTR id_ = 0;
};
