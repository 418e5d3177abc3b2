/*
 * System helpers: named locks across the process built on Global mutexes, platform and theme
 * checks, SID lookups for tokens and processes, security attributes from SDDL, restart detection
 * and request with replaceable actions, and shell launching. A held lock is the open handle of its
 * named mutex, kept in a table guarded by a mutex, so this process never takes the same name
 * twice. The restart functions copy their actions under a lock, call them outside it, and fall
 * back to the system checks when none are set.
 */
#include "ls/system.h"

#include <ole2.h>
#include <shellapi.h>
#include <sddl.h>
#include <shlwapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/reg.h"
#include "ls/tools.h"
#include "ls/trace.h"

namespace {

constexpr const wchar_t* kSource = L"LSSystem";

// The named locks this process holds.
struct TLockTable {
  std::mutex mutex;
  // The open handle keeps the named mutex object alive; the mutex is never waited on, its
  // existence is the lock.
  std::map<std::wstring, TLSHandle> held;
};

TLockTable& Locks() {
  static TLockTable table;
  return table;
}

// The Global namespace makes the lock visible to processes in every session.
std::wstring GlobalName(const std::wstring& name) { return L"Global\\" + name; }

// Creates the lock's object when nobody holds it and keeps it in the table:
// true, or false with the error code (ERROR_BUSY while it is held).
bool TryCreateLock(const std::wstring& name, DWORD* code) {
  TLockTable& locks = Locks();
  std::lock_guard lock(locks.mutex);
  // A name this process already holds is busy, even for another of its threads.
  if (locks.held.count(name)) {
    *code = ERROR_BUSY;
    return false;
  }
  // Not owned: only the object matters, and the last error must be read right after this call.
  TLSHandle h(CreateMutexW(nullptr, FALSE, GlobalName(name).c_str()));
  *code = GetLastError();
  // A handle to an existing object means someone else holds the lock, so ours is dropped.
  if (h && *code == ERROR_ALREADY_EXISTS) h.reset();
  // A holder with a stricter access list (the service) denies even the look.
  if (!h && (*code == ERROR_ALREADY_EXISTS || *code == ERROR_ACCESS_DENIED)) *code = ERROR_BUSY;
  if (!h) return false;
  locks.held[name] = std::move(h);
  return true;
}

template <typename Fn>
Fn SystemFunction(const wchar_t* module, const char* name) {
  HMODULE h = GetModuleHandleW(module);
  // Looks only in modules already loaded; a missing module or function gives nullptr.
  return h ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(h, name))) : nullptr;
}

}  // namespace

bool TLSSystem::SetGlobalSemaLock(TLSOwner* owner, const std::wstring& name, DWORD waitMs) {
  TLSTraceScope trace(LSLog(owner), "TLSSystem::SetGlobalSemaLock", "pName = %s, dwWait = %lu",
                      LSU8(name).c_str(), static_cast<unsigned long>(waitMs));
  // The deadline; waitMs 0 still allows one try.
  const ULONGLONG end = GetTickCount64() + waitMs;
  // An empty name fails at once with ERROR_INVALID_NAME and is not retried.
  DWORD code = ERROR_INVALID_NAME;
  bool held = !name.empty() && TryCreateLock(name, &code);
  // Only a busy lock is retried, about every 25 ms until the deadline.
  while (!held && code == ERROR_BUSY && GetTickCount64() < end) {
    // The last sleep is cut to the time left.
    TLSTools::LSSleep(static_cast<DWORD>(std::min<ULONGLONG>(25, end - GetTickCount64())));
    held = TryCreateLock(name, &code);
  }
  if (!held)
    SetDefError(LSErr(owner), false, kSource, __LINE__, code, L"TLSSystem::SetGlobalSemaLock failed!");
  return trace.Result(held);
}

bool TLSSystem::IsGlobalSemaLock(const std::wstring& name) {
  if (name.empty()) return false;
  {
    TLockTable& locks = Locks();
    std::lock_guard lock(locks.mutex);
    // Held by this process.
    if (locks.held.count(name)) return true;
  }
  // Held by another process whose object this one may open.
  if (TLSHandle(OpenMutexW(SYNCHRONIZE, FALSE, GlobalName(name).c_str()))) return true;
  // The object exists but its access list hides it, so it is held.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

bool TLSSystem::RmvGlobalSemaLock(TLSOwner* owner, const std::wstring& name) {
  TLSTraceScope trace(LSLog(owner), "TLSSystem::RmvGlobalSemaLock", "pName = %s", LSU8(name).c_str());
  TLSHandle h;
  {
    TLockTable& locks = Locks();
    std::lock_guard lock(locks.mutex);
    auto it = locks.held.find(name);
    if (it != locks.held.end()) {
      // Taken out of the table under its lock and closed after the lock is released.
      h = std::move(it->second);
      locks.held.erase(it);
    }
  }
  const bool held = static_cast<bool>(h);
  // Closed here, not by the owner type: a failing close is this call's failure.
  const bool ok = held && CloseHandle(h.release());
  if (!ok)
    SetDefError(LSErr(owner), false, kSource, __LINE__, held ? GetLastError() : ERROR_NOT_OWNER,
                L"TLSSystem::RmvGlobalSemaLock failed!");
  return trace.Result(ok);
}

bool TLSSystem::Is64() {
#ifdef _WIN64
  // A 64-bit build can only run on a 64-bit system.
  return true;
#else
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  // Where it exists, IsWow64Process2 names the native machine directly.
  if (auto isWow64Process2 = SystemFunction<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2")) {
    USHORT process = 0;
    USHORT native = 0;
    if (isWow64Process2(GetCurrentProcess(), &process, &native)) {
      return native == IMAGE_FILE_MACHINE_AMD64 || native == IMAGE_FILE_MACHINE_ARM64 ||
             native == IMAGE_FILE_MACHINE_IA64;
    }
  }
  BOOL wow64 = FALSE;
  // A 32-bit process that runs under WOW64 is on a 64-bit system.
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

bool TLSSystem::IsVistaBased() {
  // GetVersionEx reports what the program's manifest allows; the kernel tells the truth.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = SystemFunction<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // Major version 6 and above is Vista and later; a missing function counts as older.
  return rtlGetVersion && rtlGetVersion(&info) == 0 && info.dwMajorVersion >= 6;
}

bool TLSSystem::LSOLEInitialize(TLSOwner* owner) {
  // S_FALSE (already started on this thread) counts too and must be undone as well.
  const HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) {
    SetDefError(LSErr(owner), false, kSource, __LINE__, static_cast<DWORD>(hr),
                L"TLSSystem::LSOLEInitialize failed!");
    return false;
  }
  return true;
}

// Pass the result of LSOLEInitialize, so only a successful start is undone.
void TLSSystem::LSOLEUninitialize(bool initialized) {
  if (initialized) OleUninitialize();
}

bool TLSSystem::IsVisualStyles() {
  // The common controls that the process's activation context selects.
  const TLSLibrary comctl(LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!comctl) return false;
  DLLVERSIONINFO version{};
  version.cbSize = sizeof version;
  auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(
      reinterpret_cast<void*>(GetProcAddress(comctl.get(), "DllGetVersion")));
  // True only when version 6 of the controls is loaded and theming is on for the application and
  // the system.
  const bool v6 = getVersion && SUCCEEDED(getVersion(&version)) && version.dwMajorVersion >= 6;
  return v6 && IsAppThemed() && IsThemeActive();
}

std::wstring LSTokenUserSid(HANDLE token) {
  DWORD size = 0;
  // The first call only learns the buffer size; size 0 means the token could not be queried.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!size || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  // The returned wstring is built before owned frees the system's buffer.
  const TLSLocalMem owned(text);
  return text;
}

std::wstring LSCurrentUserSid() {
  HANDLE token = nullptr;
  // The thread's impersonation token comes first, opened with the process's own rights; without
  // one, the process token is used.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return {};
  }
  const TLSHandle owned(token);
  return LSTokenUserSid(owned.get());
}

std::wstring LSProcessUserSid(DWORD processId) {
  const TLSHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  HANDLE token = nullptr;
  if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return {};
  const TLSHandle owned(token);
  return LSTokenUserSid(owned.get());
}

TLSSecurityAttributes::TLSSecurityAttributes(const std::wstring& sddl) {
  // The descriptor is allocated with LocalAlloc by the system, which is why the destructor frees
  // it with LocalFree.
  ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                       &sa_.lpSecurityDescriptor, nullptr);
}

TLSSecurityAttributes::~TLSSecurityAttributes() {
  if (sa_.lpSecurityDescriptor) LocalFree(sa_.lpSecurityDescriptor);
}

namespace {

std::mutex g_restartMutex;
// Replaced through SetLSRestartActions; empty actions fall back to the system checks.
TLSRestartActions g_restartActions;

// Windows marks an unfinished installation with files to replace at the next
// start, or with the servicing and update keys below.
bool SystemRestartPending() {
  // The 64-bit view, so a 32-bit process sees the real servicing keys.
  TLSReg machine(nullptr, KEY_WOW64_64KEY);
  for (const wchar_t* key :
       {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending",
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired"}) {
    if (machine.KeyExists(HKEY_LOCAL_MACHINE, key)) return true;
  }
  DWORD size = 0;
  const LONG status =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                   L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size);
  // An empty multi-string is two NULs, 4 bytes; anything larger holds at least one pending rename.
  return status == ERROR_SUCCESS && size > 2 * sizeof(wchar_t);  // more than the empty list
}

// Restarting needs the shutdown privilege, which a user's token holds disabled.
bool SystemRestart() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
    return false;
  }
  TLSHandle token(raw);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges succeeds even when it could not enable the privilege, reporting
  // ERROR_NOT_ALL_ASSIGNED in the last error, so that is checked too.
  if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) ||
      !AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) ||
      GetLastError() != ERROR_SUCCESS) {
    return false;
  }
  // Reported as a planned restart for an application's installation.
  return ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION |
                                       SHTDN_REASON_FLAG_PLANNED) != FALSE;
}

}  // namespace

void SetLSRestartActions(TLSRestartActions actions) {
  std::lock_guard lock(g_restartMutex);
  g_restartActions = std::move(actions);
}

bool LSRestartPending() {
  std::function<bool()> pending;
  {
    std::lock_guard lock(g_restartMutex);
    // Copied under the lock and called outside it, so an action may itself call
    // SetLSRestartActions.
    pending = g_restartActions.pending;
  }
  return pending ? pending() : SystemRestartPending();
}

bool LSRequestRestart() {
  std::function<bool()> restart;
  {
    std::lock_guard lock(g_restartMutex);
    restart = g_restartActions.restart;
  }
  return restart ? restart() : SystemRestart();
}

bool LSShellStart(HWND parent, const std::wstring& program, const std::wstring& parameters,
                  const std::wstring& verb, bool wait) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC finishes the launch before the call returns, NO_UI suppresses error dialogs, and
  // NOCLOSEPROCESS asks for the process handle only when it is waited on.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (wait ? SEE_MASK_NOCLOSEPROCESS : 0);
  info.hwnd = parent;
  info.lpVerb = verb.empty() ? nullptr : verb.c_str();
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return false;
  // The handle may be null even when waiting, when the shell started no new process; the call then
  // returns without waiting.
  const TLSHandle process(info.hProcess);
  if (wait && process) WaitForSingleObject(process.get(), INFINITE);
  return true;
}
