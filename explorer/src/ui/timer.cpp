#include "explorer/ui/timer.h"

#include <unordered_map>

namespace {

// Thread timers carry no data of their own: their ids lead to their wrappers.
std::unordered_map<UINT_PTR, TLSTimer*>& Timers() {
  static thread_local std::unordered_map<UINT_PTR, TLSTimer*> timers;
  return timers;
}

}  // namespace

void TLSTimer::SetInterval(UINT ms) {
  interval_ = ms;
  if (Enabled()) {
    SetEnabled(false);
    SetEnabled(true);
  }
}

void TLSTimer::SetEnabled(bool enabled) {
  if (enabled == Enabled()) return;
  if (enabled) {
    id_ = SetTimer(nullptr, 0, interval_, &TLSTimer::Proc);
    if (id_) Timers()[id_] = this;
  } else {
    KillTimer(nullptr, id_);
    Timers().erase(id_);
    id_ = 0;
  }
}

void CALLBACK TLSTimer::Proc(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Timers().find(id);
  if (it == Timers().end()) return;
  // The handler may disable or even destroy the timer: run a copy.
  if (auto handler = it->second->onTimer) handler();
}
