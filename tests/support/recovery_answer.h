// A user who keeps the recovery key a new box shows: answers its check by
// typing group 3 of the key back. For the answer providers of tests whose
// subject is not the recovery key itself.
#pragma once

#include <windows.h>

#include <cwchar>

#include "kvrdlg/dlgapi.h"

// KVRDLG_OK after typing group 3 of request->report ("123456-234567-345678-...").
inline int KeepRecoveryKey(KVRDlgRequest* request) {
  if (!request->report || wcslen(request->report) < 20 || request->capacity < 7) return KVRDLG_CANCEL;
  wcsncpy(request->password, request->report + 14, 6);
  request->password[6] = L'\0';
  return KVRDLG_OK;
}
