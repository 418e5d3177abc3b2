#include <windows.h>

#include "kvrdlg/dlgapi.h"
#include "tool_dialogs.h"

// The duplicate finder is not part of this build yet.
int RunDuplicateFinderDialog(HWND, const std::vector<std::wstring>&) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return KVRDLG_ERROR;
}
