// The wipe dialog's export as far as this branch has it: mode 12, the
// duplicate finder. The wipe dialog proper (modes 1, 4 and 9) takes it over.
#include <windows.h>

#include <new>

#include "kvrdlg/dlgapi.h"
#include "tool_dialogs.h"

namespace {
constexpr int kDuplicatesMode = 12;
}

extern "C" int WINAPI KVRDlgShredder(HWND parent, const wchar_t* files, int mode) {
  if (mode != kDuplicatesMode) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return KVRDLG_ERROR;
  }
  try {
    return RunDuplicateFinderDialog(parent, kvrdlg::ParseFileList(files));
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
    return KVRDLG_ERROR;
  }
}
