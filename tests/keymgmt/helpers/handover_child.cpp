// handover_child SETTINGS_ROOT TEXT READY_EVENT
// Plays an explorer that has handed its key session over: stores TEXT in the
// single-sign-on store under SETTINGS_ROOT, sets READY_EVENT and waits until it
// is ended from outside.
#include <windows.h>

#include "kvr/keymgmt.h"
#include "kvr/settings.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 1;
  TLSOwnerRef owner(GetLSOwnerHandle(L"handover_child", nullptr, nullptr, false, argv[1]), false);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (!ready) return 2;
  if (!TKeyMgmt::SetLogon2SSOMasterPW(owner.get(), argv[2], true, KVR_SECTION_AMBREL, false)) return 3;
  SetEvent(ready);
  Sleep(INFINITE);
  return 0;
}
