// A lock that keeps a piece of work from running twice at once, also on the
// same thread: work that dispatches window messages may be asked to start
// again by one of them, and must then be refused, not entered recursively.
#pragma once

#include <windows.h>

#include <atomic>

#include "ls/owner.h"

class TLSCritical {
 public:
  // Waits handed to Lock.
  static constexpr int kNoWait = -2;    // one attempt
  static constexpr int kInfinite = -1;  // until it is free

  explicit TLSCritical(TLSOwner* owner = nullptr) : owner_(owner) {}
  TLSCritical(const TLSCritical&) = delete;
  TLSCritical& operator=(const TLSCritical&) = delete;

  void SetOwner(TLSOwner* owner) { owner_ = TLSOwnerRef(owner); }
  // Takes the lock, waiting wait milliseconds (or kNoWait, kInfinite) for it.
  // Fails at once when the calling thread holds it already. source and line
  // name the caller in the trace line of a refusal.
  bool Lock(int wait, const char* source, int line);
  void Unlock();
  bool Locked() const { return holder_.load() != 0; }

 private:
  TLSOwnerRef owner_;
  std::atomic<DWORD> holder_{0};  // thread id; 0: free
};

// Holds a TLSCritical for a scope when it could be taken.
class TLSCriticalScope {
 public:
  TLSCriticalScope(TLSCritical& lock, int wait, const char* source, int line)
      : lock_(lock), held_(lock.Lock(wait, source, line)) {}
  ~TLSCriticalScope() {
    if (held_) lock_.Unlock();
  }
  TLSCriticalScope(const TLSCriticalScope&) = delete;
  TLSCriticalScope& operator=(const TLSCriticalScope&) = delete;
  explicit operator bool() const { return held_; }

 private:
  TLSCritical& lock_;
  bool held_;
};
