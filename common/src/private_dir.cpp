// Folders for plain copies: an access list for the user and SYSTEM only, so that
// other users of the machine can neither read the copies nor swap them.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <mutex>
#include <vector>

#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/strings.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr const wchar_t* kSource = L"LSFile";

std::mutex g_ownerHookMutex;
TLSFolderOwnerHook g_ownerHook;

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

// The SID as text; empty when it cannot be converted.
std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
  const TLSLocalMem held(text);
  return text;
}

// Why a folder that exists may not hold plain copies; none when it may.
enum class TFolderDoubt { None, NotAFolder, Link, ForeignOwner, Unreadable };

std::wstring DoubtText(TLSOwner* owner, TFolderDoubt doubt) {
  switch (doubt) {
    case TFolderDoubt::NotAFolder:
      return XLS_TXT_FOLDER_NOT_A_FOLDER(owner);
    case TFolderDoubt::Link:
      return XLS_TXT_FOLDER_IS_LINK(owner);
    case TFolderDoubt::ForeignOwner:
      return XLS_TXT_FOLDER_FOREIGN_OWNER(owner);
    case TFolderDoubt::Unreadable:
      return XLS_TXT_FOLDER_OWNER_UNREADABLE(owner);
    case TFolderDoubt::None:
      break;
  }
  return {};
}

// Whoever owns a folder that may hold plain copies: the user, SYSTEM or the administrators.
bool IsTrustedOwner(const std::wstring& ownerSid, const std::wstring& userSid) {
  return !ownerSid.empty() && (LSEqualNoCase(ownerSid, userSid) || LSEqualNoCase(ownerSid, L"S-1-5-18") ||
                               LSEqualNoCase(ownerSid, L"S-1-5-32-544"));
}

// The owner of the opened folder as its descriptor names it, or as a test's hook names it.
std::wstring OwnerOf(HANDLE folder, const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                     nullptr, nullptr, &descriptor);
  const TLSLocalMem held(descriptor);
  const std::wstring found = read == ERROR_SUCCESS ? SidText(owner) : std::wstring();
  std::lock_guard lock(g_ownerHookMutex);
  return g_ownerHook ? g_ownerHook(path, found) : found;
}

// Opens a folder itself (never what a link leads to), to check it and set its
// list on the handle: nobody may rename or swap it while the handle is held.
TLSHandle OpenFolderItself(const std::wstring& longPath) {
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  TLSHandle folder(CreateFileW(longPath.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, kShare,
                               nullptr, OPEN_EXISTING, kFlags, nullptr));
  if (!folder && GetLastError() == ERROR_ACCESS_DENIED) {
    // Not allowed to change its list: it can still be checked (and refused).
    folder.reset(CreateFileW(longPath.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShare, nullptr,
                             OPEN_EXISTING, kFlags, nullptr));
  }
  return folder;
}

TFolderDoubt DoubtAbout(HANDLE folder, const std::wstring& path) {
  if (!folder) return TFolderDoubt::Unreadable;
  if (LSIsLink(folder, path)) return TFolderDoubt::Link;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder, &info)) return TFolderDoubt::Unreadable;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return TFolderDoubt::NotAFolder;
  const std::wstring owner = OwnerOf(folder, path);
  if (owner.empty()) return TFolderDoubt::Unreadable;
  return IsTrustedOwner(owner, CallerSid()) ? TFolderDoubt::None : TFolderDoubt::ForeignOwner;
}

// Gives the opened folder our list, unless it carries exactly that one already.
bool MakePrivate(HANDLE folder, TLSSecurityAttributes& attributes) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  const TLSLocalMem user = SidFromText(CallerSid());
  std::vector<BYTE> system(SECURITY_MAX_SID_SIZE);
  DWORD systemSize = static_cast<DWORD>(system.size());
  const DWORD read = GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     &dacl, nullptr, &current);
  const TLSLocalMem descriptor(current);
  if (read == ERROR_SUCCESS && user.get() &&
      CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize) &&
      IsPrivate(current, dacl, user.get(), system.data())) {
    return true;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL wanted = nullptr;
  GetSecurityDescriptorDacl(attributes.get()->lpSecurityDescriptor, &present, &wanted, &defaulted);
  const DWORD set =
      SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, wanted, nullptr);
  if (set != ERROR_SUCCESS) SetLastError(set);
  return set == ERROR_SUCCESS;
}

}  // namespace

void SetLSFolderOwnerHook(TLSFolderOwnerHook hook) {
  std::lock_guard lock(g_ownerHookMutex);
  g_ownerHook = std::move(hook);
}

std::wstring LSPrivateFolderSddl() {
  const std::wstring sid = CallerSid();
  return sid.empty() ? std::wstring() : L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
}

bool TLSFile::CreatePrivateDir(const std::wstring& path) {
  TLSOwner* owner = owner_.get();
  LS_TRACE_LOG(LSLog(owner), 3, "IN: TLSFile::CreatePrivateDir: pPath = %s", LSU8(path).c_str());
  if (!VolumeKeepsAccessLists(path)) {
    LS_TRACE_LOG(LSLog(owner), 3, "OUT: TLSFile::CreatePrivateDir: a volume without access lists");
    return CreateDir(path);
  }
  const std::wstring sddl = LSPrivateFolderSddl();
  TLSSecurityAttributes attributes(sddl);
  const std::wstring longPath = LSLongPath(path);
  bool ok = !sddl.empty() && attributes.Valid();
  if (ok && GetFileAttributesW(longPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // The parents as usual; the folder itself is born with its own list.
    const size_t sep = path.find_last_of(L"\\/");
    ok = sep == std::wstring::npos || DirExist(path.substr(0, sep)) || CreateDir(path.substr(0, sep));
    ok = ok &&
         (CreateDirectoryW(longPath.c_str(), attributes.get()) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  // Whether made now, before or by someone else at the same moment: what is
  // there is checked on the open folder, and used only when it is the user's own.
  const TLSHandle folder = ok ? OpenFolderItself(longPath) : TLSHandle();
  const TFolderDoubt doubt = ok ? DoubtAbout(folder.get(), path) : TFolderDoubt::None;
  if (doubt != TFolderDoubt::None) {
    const std::wstring reason = DoubtText(owner, doubt);
    LS_TRACE_LOG(LSLog(owner), 3, "OUT: TLSFile::CreatePrivateDir: %s refused: %s", LSU8(path).c_str(),
                 LSU8(reason).c_str());
    SetLSErrorText(LSErr(owner), 1000, L"TLSFile::CreatePrivateDir failed!",
                   LSFormatText(XLS_ERR_FOLDER_NOT_PRIVATE(owner), {path, reason}));
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (ok) {
    ok = MakePrivate(folder.get(), attributes);
    LS_TRACE_LOG(LSLog(owner), 4, "TLSFile::CreatePrivateDir: access list in place: %d", ok);
  }
  if (!ok) LS_FAIL(LSErr(owner), kSource, L"TLSFile::CreatePrivateDir failed!");
  LS_TRACE_LOG(LSLog(owner), 3, "OUT: TLSFile::CreatePrivateDir: RetVal = %d", ok);
  return ok;
}
