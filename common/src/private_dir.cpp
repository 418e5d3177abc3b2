// Folders for plain copies: an access list for the user and SYSTEM only, so that
// other users of the machine can neither read the copies nor swap them.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "ls/errors.h"
#include "ls/file.h"
#include "ls/handle.h"
#include "ls/system.h"
#include "ls/trace.h"

namespace {

constexpr const wchar_t* kSource = L"LSFile";

// The user the calling thread acts for: the impersonated client, else the process's user.
std::wstring CallerSid() {
  HANDLE raw = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return {};
  }
  TLSHandle token(raw);
  return LSTokenUserSid(token.get());
}

// A SID given as text; empty when the text is none.
TLSLocalMem SidFromText(const std::wstring& text) {
  PSID sid = nullptr;
  ConvertStringSidToSidW(text.c_str(), &sid);
  return TLSLocalMem(sid);
}

// Whether an access list is exactly the one we set: protected, and full access
// for the user and SYSTEM alone, passed on to files and folders inside.
bool IsPrivate(PSECURITY_DESCRIPTOR descriptor, PACL dacl, PSID user, PSID system) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!dacl || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !(control & SE_DACL_PROTECTED) || dacl->AceCount != 2) {
    return false;
  }
  bool userSeen = false, systemSeen = false;
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (allowed->Header.AceFlags & kInherit) != kInherit ||
        (allowed->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS) {
      return false;
    }
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (EqualSid(sid, user)) {
      userSeen = true;
    } else if (EqualSid(sid, system)) {
      systemSeen = true;
    } else {
      return false;
    }
  }
  return userSeen && (systemSeen || EqualSid(user, system));
}

// Whether the volume of path keeps access lists at all (FAT does not).
bool VolumeKeepsAccessLists(const std::wstring& path) {
  wchar_t volume[MAX_PATH + 1] = L"";
  DWORD flags = 0;
  if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH) ||
      !GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    return true;  // unknown: treated as one that does
  }
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

}  // namespace

std::wstring LSPrivateFolderSddl() {
  const std::wstring sid = CallerSid();
  return sid.empty() ? std::wstring() : L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
}

bool TLSFile::CreatePrivateDir(const std::wstring& path) {
  LS_TRACE_LOG(LSLog(owner_), 3, "IN: TLSFile::CreatePrivateDir: pPath = %s", LSU8(path).c_str());
  if (!VolumeKeepsAccessLists(path)) {
    LS_TRACE_LOG(LSLog(owner_), 3, "OUT: TLSFile::CreatePrivateDir: a volume without access lists");
    return CreateDir(path);
  }
  const std::wstring sddl = LSPrivateFolderSddl();
  TLSSecurityAttributes attributes(sddl);
  const std::wstring longPath = LSLongPath(path);
  bool ok = !sddl.empty() && attributes.Valid();
  bool created = false;
  if (ok && !DirExist(path)) {
    // The parents as usual; the folder itself is born with its own list.
    const size_t sep = path.find_last_of(L"\\/");
    ok = sep == std::wstring::npos || DirExist(path.substr(0, sep)) || CreateDir(path.substr(0, sep));
    created = ok && CreateDirectoryW(longPath.c_str(), attributes.get());
    ok = created || (ok && GetLastError() == ERROR_ALREADY_EXISTS);
  }
  if (ok && !created) {
    // Made by someone before (or at the same moment): its list is checked.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    const TLSLocalMem user = SidFromText(CallerSid());
    std::vector<BYTE> system(SECURITY_MAX_SID_SIZE);
    DWORD systemSize = static_cast<DWORD>(system.size());
    const DWORD read = GetNamedSecurityInfoW(longPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, &dacl, nullptr, &current);
    const TLSLocalMem descriptor(current);
    const bool isPrivate = read == ERROR_SUCCESS && user.get() &&
                           CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize) &&
                           IsPrivate(current, dacl, user.get(), system.data());
    if (!isPrivate) {
      BOOL present = FALSE, defaulted = FALSE;
      PACL wanted = nullptr;
      GetSecurityDescriptorDacl(attributes.get()->lpSecurityDescriptor, &present, &wanted, &defaulted);
      const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(longPath.c_str()), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, wanted, nullptr);
      ok = set == ERROR_SUCCESS;
      if (!ok) SetLastError(set);
      LS_TRACE_LOG(LSLog(owner_), 4, "TLSFile::CreatePrivateDir: access list set: %d", ok);
    }
  }
  if (!ok) LS_FAIL(LSErr(owner_), kSource, L"TLSFile::CreatePrivateDir failed!");
  LS_TRACE_LOG(LSLog(owner_), 3, "OUT: TLSFile::CreatePrivateDir: RetVal = %d", ok);
  return ok;
}
