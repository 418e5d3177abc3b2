// The wipe dialog: a selection of files and folders (mode 1), the free space of
// a drive (mode 4) or selected drives (mode 9), wiped with the wipe work the
// loading program installed (KVRDlgWipeEngine in kvrdlg/dlgapi.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "kvrdlg/dlgapi.h"

namespace kvrdlg {

constexpr int kWipeFiles = 1, kWipeFreeSpace = 4, kWipeDrives = 9;

// Installs a copy of engine (null removes it).
void SetWipeEngine(const KVRDlgWipeEngine* engine);
// A copy of the installed engine; false when there is none.
bool GetWipeEngine(KVRDlgWipeEngine* engine);

// Asks (window or answer provider), wipes with progress and cancel and names
// what could not be wiped. KVRDLG_OK when everything was wiped, KVRDLG_CANCEL,
// or KVRDLG_ERROR (GetLastError: the first reason).
int RunWipeDialog(HMODULE module, HWND parent, const std::vector<std::wstring>& files, int mode);

}  // namespace kvrdlg
