// lock_holder LOCK READY_EVENT RELEASE_EVENT
// Takes the named busy lock, sets READY_EVENT, waits for RELEASE_EVENT and gives
// the lock up again. Exit code 0 when all went well.
#include <windows.h>

#include "ls/owner.h"
#include "ls/system.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 1;
  TLSOwnerRef owner(GetLSOwnerHandle(L"lock_holder", nullptr, nullptr, false, nullptr), false);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
  if (!ready || !release) return 2;
  if (!TLSSystem::SetGlobalSemaLock(owner.get(), argv[1])) return 3;
  SetEvent(ready);
  const DWORD wait = WaitForSingleObject(release, 60000);
  const bool released = TLSSystem::RmvGlobalSemaLock(owner.get(), argv[1]);
  CloseHandle(ready);
  CloseHandle(release);
  return wait == WAIT_OBJECT_0 && released ? 0 : 4;
}
