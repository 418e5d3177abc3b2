/*
 * Routes the start-up programs' system access (elevation facts, starting programs, drive types and
 * the box explorer) through one process-wide set of replaceable functions. Each public function
 * copies the current set under the mutex, then calls its hook when one is set and otherwise the
 * real system call. SetStartUpEnvironment installs a new set and returns the previous one, so a
 * caller can put that one back afterwards.
 */
#include "caller/environment.h"

#include <shellapi.h>

#include <mutex>

#include "explorer/frm_ambrel.h"
#include "kvr/settings.h"
#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/system.h"
#include "ls/trace.h"

namespace {

std::mutex g_mutex;
TStartUpEnvironment g_environment;

// Returns a copy, so a hook runs without the mutex held and may call SetStartUpEnvironment itself
// without deadlocking.
TStartUpEnvironment Current() {
  std::lock_guard lock(g_mutex);
  return g_environment;
}

bool ShellStart(TLSOwner* owner, const std::wstring& program, const std::wstring& parameters,
                const std::wstring& verb, bool wait) {
  const bool ok = LSShellStart(owner ? owner->ParentWindow() : nullptr, program, parameters, verb, wait);
  LS_TRACE_LOG(LSLog(owner), 3, "ShellCmd: %s (%s) started = %d", LSU8(program).c_str(), LSU8(verb).c_str(),
               ok);
  // A failed start is logged with its result and recorded in the owner's error handler, unless the
  // last error is ERROR_CANCELLED or there is no owner.
  if (!ok) {
    // The user declining the rights is no failure of the command.
    if (GetLastError() != ERROR_CANCELLED && owner) {
      LS_FAIL(owner->ErrHandler(), L"CryptMain", L"TShellAPI::ShellCmd failed!");
    }
    return false;
  }
  return true;
}

}  // namespace

TStartUpEnvironment SetStartUpEnvironment(TStartUpEnvironment env) {
  std::lock_guard lock(g_mutex);
  // After the swap env holds the previous set, which goes back to the caller for restoring.
  std::swap(env, g_environment);
  return env;
}

bool DYN_IsAdminUser(TLSOwner*) {
  HANDLE raw = nullptr;
  // Without a readable process token the user counts as no administrator.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const TLSHandle token(raw);
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size) &&
      type != TokenElevationTypeDefault) {
    return true;  // a split token exists only for administrators
  }
  // With no split token, membership of the built-in Administrators group decides; the null token
  // handle makes CheckTokenMembership test the calling thread's effective token.
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof administrators;
  BOOL member = FALSE;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) &&
         CheckTokenMembership(nullptr, administrators, &member) && member;
}

TElevationFacts StartUpFacts(TLSOwner* owner) {
  if (auto facts = Current().facts) return facts(owner);
  TElevationFacts facts;
  facts.vistaOrLater = TLSSystem::IsVistaBased();
  facts.adminUser = DYN_IsAdminUser(owner);
  TOstrelReg::GetRegAccess(owner, &facts.machineWrite, HKEY_LOCAL_MACHINE);
  return facts;
}

bool StartUpProgram(TLSOwner* owner, const std::wstring& program, const std::wstring& parameters,
                    const std::wstring& verb, bool wait) {
  if (auto start = Current().startProgram) return start(owner, program, parameters, verb, wait);
  return ShellStart(owner, program, parameters, verb, wait);
}

UINT StartUpDriveType(const std::wstring& driveRoot) {
  if (auto type = Current().driveType) return type(driveRoot);
  return GetDriveTypeW(driveRoot.c_str());
}

// The parent window is ignored, and on this path the dialog's own result is dropped and cancelled
// is always reported as false.
bool StartUpExplorer(TLSOwner* owner, HWND, const TLSStringList& files, bool* cancelled) {
  if (auto run = Current().runExplorer) return run(owner, nullptr, files, cancelled);
  bool result = false;
  const bool ok = STA_DoInputAmbrel(owner, nullptr, &files, static_cast<int>(files.size()), &result);
  if (cancelled) *cancelled = false;
  return ok;
}
