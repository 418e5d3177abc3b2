/*
 * A lock owned by a thread id kept in holder_, where 0 means free. Lock retries every millisecond
 * until it gets the lock or the wait runs out. Unlock frees it only for the holder.
 */
#include "ls/critical.h"

#include "ls/trace.h"

bool TLSCritical::Lock(int wait, const char* source, int line) {
  const DWORD self = GetCurrentThreadId();
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD expected = 0;
    if (holder_.compare_exchange_strong(expected, self)) return true;
    // A thread that already holds the lock fails at once instead of entering it again; a negative
    // wait that is not kNoWait never times out.
    const bool timedOut = wait == kNoWait || expected == self ||
                          (wait >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(wait));
    if (timedOut) {
      LS_TRACE_LOG(LSLog(owner_), 4, "TLSCritical: busy (%s %d)", source ? source : "", line);
      return false;
    }
    Sleep(1);
  }
}

void TLSCritical::Unlock() {
  DWORD self = GetCurrentThreadId();
  holder_.compare_exchange_strong(self, 0);
}
