// The settings dialog: the user's own settings and, for administrators, those
// that hold for every user of the computer.
#pragma once

#include <windows.h>

#include <string>

#include "kvrdlg/dlgapi.h"

namespace kvrdlg {

// What an answer (the dialog's or a provider's) may change in current: the
// user's own values always, the machine group's only where the dialog shows it
// enabled, the service start only while the service is installed. Each value
// taken becomes the nearest valid choice; the fields that are only read
// (size, page, machineEditable) stay as they are.
KVRDlgSettings TakeChoices(const KVRDlgSettings& current, const KVRDlgSettings& chosen);

// Shows settings modally: KVRDLG_OK with the choices written into settings,
// KVRDLG_CANCEL with settings untouched, or KVRDLG_ERROR (last error set).
int ShowSettingsDialog(HMODULE module, HWND parent, const std::wstring& title, KVRDlgSettings& settings);

}  // namespace kvrdlg
