/*
 * Finds the user logged on at the console and lets a thread act as that user. The console
 * session's token is first asked of the terminal services API, which serves only the system
 * account. A process not running as the system account instead uses its own token, but only when
 * it sits in the console session. That token tells whether someone is logged on and gives their
 * SID, and TLSImpersonation impersonates it, always reverting any earlier impersonation first.
 */
#include "service/user_session.h"

#include <wtsapi32.h>

#include <vector>

namespace {

bool TokenUserIs(HANDLE token, WELL_KNOWN_SID_TYPE type) {
  DWORD size = 0;
  // The first call only gives the size; a zero size or a failed second call counts as no match.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!size || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, type) != FALSE;
}

TLSHandle OwnProcessToken() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &token)) {
    return TLSHandle();
  }
  return TLSHandle(token);
}

}  // namespace

bool LSIsSystemAccount() {
  const TLSHandle token = OwnProcessToken();
  return token && TokenUserIs(token.get(), WinLocalSystemSid);
}

TLSHandle LSOpenInteractiveUserToken() {
  const DWORD session = WTSGetActiveConsoleSessionId();
  // 0xFFFFFFFF means no session is attached to the console.
  if (session == 0xFFFFFFFF) return TLSHandle();
  HANDLE token = nullptr;
  if (WTSQueryUserToken(session, &token)) return TLSHandle(token);
  // Only the system account may ask for another session's token; any other
  // process can stand for the console user only when it runs in that session.
  DWORD own = 0;
  if (LSIsSystemAccount() || !ProcessIdToSessionId(GetCurrentProcessId(), &own) || own != session) {
    return TLSHandle();
  }
  return OwnProcessToken();
}

bool LSIsUserLoggedOn(std::wstring* sid) {
  const TLSHandle token = LSOpenInteractiveUserToken();
  if (!token) return false;
  if (sid) *sid = LSTokenUserSid(token.get());
  return true;
}

bool TLSImpersonation::SwitchToUser(std::wstring* sid) {
  const TLSHandle token = LSOpenInteractiveUserToken();
  if (!token) return false;
  const bool ok = Impersonate(token.get());
  if (ok && sid) *sid = LSTokenUserSid(token.get());
  return ok;
}

bool TLSImpersonation::Impersonate(HANDLE token) {
  // Reverting first means a failed impersonation never leaves an earlier one active; active_
  // records whether Revert must call RevertToSelf.
  Revert();
  active_ = ImpersonateLoggedOnUser(token) != FALSE;
  return active_;
}

void TLSImpersonation::Revert() {
  if (active_) RevertToSelf();
  active_ = false;
}
