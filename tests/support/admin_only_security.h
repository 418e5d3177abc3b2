// Wine gives every file and folder to its one user: no folder there is one that
// only administrators can change. Tests that install the service from the
// build folder stand in the access list of a Program Files folder with this
// reader (KVRSetSecurityReader), for as long as a TAdminOnlyFolders lives.
#pragma once

#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvr/service_control.h"

// Owned by the administrators; SYSTEM and administrators may change it, users
// read and run it, and what users create inside is theirs (an inherit-only entry).
inline constexpr wchar_t kProgramFilesSddl[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)";

inline bool SecurityFromSddl(const wchar_t* sddl, std::vector<uint8_t>* descriptor) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, &size)) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(sd);
  descriptor->assign(bytes, bytes + size);
  LocalFree(sd);
  return true;
}

inline bool AdminOnlySecurity(const std::wstring&, std::vector<uint8_t>* descriptor) {
  return SecurityFromSddl(kProgramFilesSddl, descriptor);
}

// Owned by an ordinary user who may change everything in it: a folder in the
// profile, Downloads, a USB stick.
inline bool UserWritableSecurity(const std::wstring&, std::vector<uint8_t>* descriptor) {
  return SecurityFromSddl(
      L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)",
      descriptor);
}

struct TAdminOnlyFolders {
  TAdminOnlyFolders() { KVRSetSecurityReader(&AdminOnlySecurity); }
  ~TAdminOnlyFolders() { KVRSetSecurityReader(nullptr); }
  TAdminOnlyFolders(const TAdminOnlyFolders&) = delete;
  TAdminOnlyFolders& operator=(const TAdminOnlyFolders&) = delete;
};
