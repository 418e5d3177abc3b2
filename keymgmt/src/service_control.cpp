/*
 * Installs, starts, stops, removes and reconfigures one Windows service through the service
 * control manager, and decides whether a program file sits where only trusted accounts can change
 * it. TService opens the manager and then the service by its fixed name, and every control
 * function reaches the service through it. Start and stop poll the state until the pending state
 * ends or 30 seconds pass. Before the service is created, KVRIsAdminOnlyPath walks from the
 * program file up to the drive root. It reads each security descriptor through the replaceable
 * g_securityReader and requires a trusted owner and no untrusted allow entry holding change
 * rights. Failures are recorded on the owner's error object together with the Windows last error.
 */
#include "kvr/service_control.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cwctype>
#include <vector>

#include "kvr/paths.h"
#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

// Source name given to SetDefError, so errors recorded by this file carry it.
constexpr const wchar_t* kSource = L"KVRSerCtrl";
// Service type used when CheckAndAddCtrlSer creates the service, with auto start.
constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
// Upper bound for WaitFor's polling; at 250 ms per step that is at most about 120 state queries.
constexpr ULONGLONG kWaitMs = 30000;

// The service "Ambrel" opened with the given rights, and its manager.
class TService {
 public:
  // The service is opened only if the manager opened, so a failed manager leaves both handles
  // empty and the object tests false. The rights requested here limit which control calls the
  // caller can make next.
  TService(DWORD managerAccess, DWORD serviceAccess)
      : manager_(OpenSCManagerW(nullptr, nullptr, managerAccess)),
        service_(manager_ ? OpenServiceW(manager_.get(), KVR_SERVICE_NAME, serviceAccess) : nullptr) {}

  SC_HANDLE get() const { return service_.get(); }
  explicit operator bool() const { return static_cast<bool>(service_); }

  // Gives 0 when the service is not open or the query fails. No service state is 0, so WaitFor
  // then stops at once and reports false.
  DWORD State() const {
    SERVICE_STATUS status{};
    return service_ && QueryServiceStatus(service_.get(), &status) ? status.dwCurrentState : 0;
  }
  // Waits while the service is in `pending`; true when it reached `wanted`.
  bool WaitFor(DWORD pending, DWORD wanted) const {
    // Polls every 250 ms until the state leaves `pending` or 30 seconds pass. Any other state at
    // either end gives false, such as STOPPED after a failed start.
    const ULONGLONG end = GetTickCount64() + kWaitMs;
    DWORD state = State();
    while (state == pending && GetTickCount64() < end) {
      Sleep(250);
      state = State();
    }
    return state == wanted;
  }

 private:
  TLSServiceHandle manager_;
  TLSServiceHandle service_;  // after its manager: it goes first
};

// Records the current GetLastError with source and line on the owner's error object and always
// returns false, so callers can write `return Failed(...)`. It must run before anything else
// changes the last error.
bool Failed(TLSOwner* owner, int line, const wchar_t* summary) {
  SetDefError(LSErr(owner), false, kSource, line, GetLastError(), summary);
  return false;
}

// --- Who can change the service program ---

bool SystemSecurity(const std::wstring& path, std::vector<uint8_t>* descriptor) {
  // Reads the owner and access list of a file or folder. The descriptor returned is self-relative,
  // so copying its GetSecurityDescriptorLength bytes gives a complete descriptor owned by the
  // vector. On failure `descriptor` is left untouched.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const TLSLocalMem owned(sd);
  const auto* bytes = static_cast<const uint8_t*>(sd);
  descriptor->assign(bytes, bytes + GetSecurityDescriptorLength(sd));
  return true;
}

// PathIsAdminOnly calls through this reader. KVRSetSecurityReader replaces it, and passing null
// restores SystemSecurity; each check loads it once.
std::atomic<TKVRSecurityReader> g_securityReader{&SystemSecurity};

// SYSTEM, the administrators and TrustedInstaller. CREATOR OWNER is harmless
// too: an entry for it only ever reaches new children, as their owner.
bool IsTrustedSid(PSID sid) {
  static const wchar_t* const kTrusted[] = {
      L"S-1-5-18", L"S-1-5-32-544", L"S-1-3-0",
      L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};
  for (const wchar_t* text : kTrusted) {
    PSID trusted = nullptr;
    // A text that fails to convert is skipped and never counts as a match.
    if (!ConvertStringSidToSidW(text, &trusted)) continue;
    const TLSLocalMem owned(trusted);
    if (EqualSid(sid, trusted)) return true;
  }
  return false;
}

// Rights nobody else may hold on the program and its folder: write or add,
// delete, re-permission, take over.
constexpr ACCESS_MASK kChangeRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
// ... and on every folder above: whatever could take the folder below away.
constexpr ACCESS_MASK kReplaceRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// Whether the descriptor has a trusted owner and lets nobody else hold any of
// the rights in `forbidden`. A missing (null) access list lets everyone do
// everything.
bool OnlyTrustedMayChange(const std::vector<uint8_t>& descriptor, ACCESS_MASK forbidden) {
  // An empty descriptor (the reader filled nothing) or a malformed one counts as changeable by
  // others.
  if (descriptor.empty() || !IsValidSecurityDescriptor(const_cast<uint8_t*>(descriptor.data()))) {
    return false;
  }
  auto* sd = const_cast<uint8_t*>(descriptor.data());
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // An owner can always rewrite the access list, so an untrusted owner fails whatever the entries
  // say.
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner || !IsTrustedSid(owner)) {
    return false;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  // A null access list grants everything, so only a present, non-null list can pass.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) return false;
  // Generic rights are mapped to file rights before testing. An entry granting GENERIC_WRITE
  // becomes FILE_GENERIC_WRITE, which holds FILE_WRITE_DATA and so fails kChangeRights. It shares
  // no bit with kReplaceRights, so it passes on the upper folders.
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Deny entries only take rights away, and inherit-only entries do not apply to this object, so
    // neither needs testing.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ACCESS_MASK mask = allowed->Mask;
    MapGenericMask(&mask, &mapping);
    if ((mask & forbidden) && !IsTrustedSid(&allowed->SidStart)) return false;
  }
  return true;
}

bool PathIsAdminOnly(const std::wstring& path, ACCESS_MASK forbidden) {
  std::vector<uint8_t> descriptor;
  // A descriptor that cannot be read gives false, so an unreadable level stops the walk in
  // KVRIsAdminOnlyPath.
  return g_securityReader.load()(path, &descriptor) && OnlyTrustedMayChange(descriptor, forbidden);
}

// The running program's own file.
std::wstring ProgramFile() {
  // GetModuleFileNameW returns the buffer size when it truncates, so a count below the size is the
  // full path. Otherwise the buffer doubles (260, 520, …) and the call repeats. A failure returns
  // 0 and thus an empty string, which KVRIsAdminOnlyPath rejects.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool IsCTRLServiceInstalled(TLSOwner*) {
  // Installed means the service opens with query rights; a refused open also reads as not
  // installed.
  return static_cast<bool>(TService(SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS));
}

bool IsCTRLServiceStarted(TLSOwner*) {
  // A failure to open or query gives state 0, which reads as not started.
  return TService(SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS).State() == SERVICE_RUNNING;
}

bool DoStartCTRLService(TLSOwner* owner) {
  TLSTraceScope trace(LSLog(owner), "TOstrelReg::DoStartCTRLService");
  TService service(SC_MANAGER_CONNECT, SERVICE_START | SERVICE_QUERY_STATUS);
  // An already running service counts as started; WaitFor then returns at once because the state
  // is already RUNNING.
  bool ok = service &&
            (StartServiceW(service.get(), 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
  ok = ok && service.WaitFor(SERVICE_START_PENDING, SERVICE_RUNNING);
  if (!ok) Failed(owner, __LINE__, L"TOstrelReg::DoStartCTRLService failed!");
  return trace.Result(ok);
}

bool DoStopCTRLService(TLSOwner* owner) {
  TLSTraceScope trace(LSLog(owner), "TOstrelReg::DoStopCTRLService");
  TService service(SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  // A service that is not running counts as stopped; WaitFor then sees STOPPED and returns true.
  bool ok = service && (ControlService(service.get(), SERVICE_CONTROL_STOP, &status) ||
                        GetLastError() == ERROR_SERVICE_NOT_ACTIVE);
  ok = ok && service.WaitFor(SERVICE_STOP_PENDING, SERVICE_STOPPED);
  if (!ok) Failed(owner, __LINE__, L"TOstrelReg::DoStopCTRLService failed!");
  return trace.Result(ok);
}

std::wstring KVRServiceProgramPath() {
  // Picks the 64-bit or 32-bit service program to match the system, inside the program folder.
  return KVRProgramFolder() + L"\\" + (TLSSystem::Is64() ? KVR_SERVICE_PROGRAM_64 : KVR_SERVICE_PROGRAM_32);
}

void KVRSetSecurityReader(TKVRSecurityReader reader) { g_securityReader = reader ? reader : &SystemSecurity; }

bool KVRIsAdminOnlyPath(const std::wstring& program, std::wstring* unsafe) {
  // A local path "X:\...": what a share's server allows cannot be seen here.
  bool ok = program.size() > 3 && iswalpha(program[0]) && program[1] == L':' && program[2] == L'\\' &&
            program.find(L"\\..") == std::wstring::npos;
  std::wstring path = program;
  // The program, its folder, then every folder above up to the drive's root.
  for (int level = 0; ok; ++level) {
    ok = PathIsAdminOnly(path, level < 2 ? kChangeRights : kReplaceRights);
    if (!ok || path.size() <= 3) break;
    const size_t slash = path.find_last_of(L'\\');
    // A slash at index 2 or earlier means the parent is the root, which is kept with its backslash
    // as "X:\".
    path = slash <= 2 ? path.substr(0, 3) : path.substr(0, slash);
  }
  if (!ok && unsafe) *unsafe = path;
  return ok;
}

bool KVRMayChangeMachineFrom(TLSOwner* owner, const std::wstring& file, std::wstring* refusal) {
  // An empty `file` means the running program's own file is checked.
  const std::wstring path = file.empty() ? ProgramFile() : file;
  std::wstring unsafe;
  // On refusal, the trace gets both paths, the error gets code 1000 with a text naming the first
  // changeable path, and `refusal` receives the same text when given.
  if (KVRIsAdminOnlyPath(path, &unsafe)) return true;
  LS_TRACE_LOG(LSLog(owner), 3, "KVRMayChangeMachineFrom: refused for %s: %s can be changed by others",
               LSU8(path).c_str(), LSU8(unsafe).c_str());
  const std::wstring text = LSFormatText(XLS_ERR_ELEVATED_FOLDER_UNSAFE(owner), unsafe);
  SetLSErrorText(LSErr(owner), 1000, L"KVRMayChangeMachineFrom failed!", text);
  if (refusal) *refusal = text;
  return false;
}

bool CheckAndAddCtrlSer(TLSOwner* owner, bool startIt, std::wstring* refusal) {
  TLSTraceScope trace(LSLog(owner), "TOstrelReg::CheckAndAddCtrlSer");
  // An installed service is accepted as it is: its program and that program's place are not
  // checked again.
  if (IsCTRLServiceInstalled(owner)) return trace.Result(true);
  const std::wstring program = KVRServiceProgramPath();
  // The program must exist; a missing file falls through to Failed with the attribute error.
  bool ok = GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES;
  std::wstring unsafe;
  if (ok && !KVRIsAdminOnlyPath(program, &unsafe)) {
    LS_TRACE_LOG(LSLog(owner), 3, "CheckAndAddCtrlSer: refused: %s", LSU8(unsafe).c_str());
    const std::wstring text = LSFormatText(XLS_ERR_SERVICE_FOLDER_UNSAFE(owner), unsafe);
    SetLSErrorText(LSErr(owner), 1000, L"TOstrelTools::CheckAndAddCtrlSer failed!", text);
    if (refusal) *refusal = text;
    return trace.Result(false);
  }
  if (ok) {
    const TLSServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    // Quoted: a path with blanks must name this program and nothing before it.
    const std::wstring image = L"\"" + program + L"\"";
    // The service is created for auto start with full access. The handle is closed at the end of
    // the scope, and only whether creation succeeded is used.
    const TLSServiceHandle service(
        manager ? CreateServiceW(manager.get(), KVR_SERVICE_NAME, KVR_SERVICE_DISPLAY_NAME,
                                 SERVICE_ALL_ACCESS, kServiceType, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                 image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)
                : nullptr);
    ok = static_cast<bool>(service);
  }
  if (!ok) return trace.Result(Failed(owner, __LINE__, L"TOstrelTools::CheckAndAddCtrlSer failed!"));
  // Starting is optional. If the install succeeds but the start fails, false is returned and the
  // service stays installed.
  return trace.Result(!startIt || DoStartCTRLService(owner));
}

bool CheckAndRmvCtrlSer(TLSOwner* owner) {
  TLSTraceScope trace(LSLog(owner), "TOstrelReg::CheckAndRmvCtrlSer");
  // Nothing to remove counts as success. A running service is stopped first, and a failed stop
  // leaves the service installed.
  if (!IsCTRLServiceInstalled(owner)) return trace.Result(true);
  if (IsCTRLServiceStarted(owner) && !DoStopCTRLService(owner)) return trace.Result(false);
  TService service(SC_MANAGER_CONNECT, DELETE);
  // A removal already under way (the service's process still ending) counts.
  const bool ok =
      service && (DeleteService(service.get()) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE);
  if (!ok) Failed(owner, __LINE__, L"TOstrelTools::CheckAndRmvCtrlSer failed!");
  return trace.Result(ok);
}

bool GetCTRLServiceStartType(TLSOwner* owner, DWORD* startType) {
  TService service(SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG);
  DWORD needed = 0;
  // The first call only sizes the buffer: it fails and sets `needed`. The buffer keeps at least
  // one byte so data() is usable even when sizing gave 0, and that case then fails below.
  if (service) QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  const bool ok = service && needed && QueryServiceConfigW(service.get(), config, needed, &needed);
  if (!ok) return Failed(owner, __LINE__, L"GetCTRLServiceStartType failed!");
  if (startType) *startType = config->dwStartType;
  return true;
}

bool SetCTRLServiceStartType(TLSOwner* owner, DWORD startType) {
  // Only auto, demand and disabled are accepted. Any other value sets ERROR_INVALID_PARAMETER so
  // that Failed records it.
  if (startType != SERVICE_AUTO_START && startType != SERVICE_DEMAND_START && startType != SERVICE_DISABLED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Failed(owner, __LINE__, L"SetCTRLServiceStartType failed!");
  }
  TService service(SC_MANAGER_CONNECT, SERVICE_CHANGE_CONFIG);
  const bool ok =
      service && ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!ok) return Failed(owner, __LINE__, L"SetCTRLServiceStartType failed!");
  LS_TRACE_LOG(LSLog(owner), 3, "SetCTRLServiceStartType: %lu", startType);
  return true;
}
