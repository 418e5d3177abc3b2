// Security keys through the Windows WebAuthn API.
#include "kvr/security_key.h"

bool TSecurityKeys::Available() { return false; }

TSecurityKeyOutcome TSecurityKeys::Enroll(TLSOwner*, HWND, const std::wstring&, const ambrel::BoxKey&,
                                          std::string*) {
  return TSecurityKeyOutcome::Unavailable;
}

TSecurityKeyOutcome TSecurityKeys::Unlock(TLSOwner*, HWND, const ambrel::KeyFile&, ambrel::BoxKey*) {
  return TSecurityKeyOutcome::Unavailable;
}
