// The settings, properties and support dialogs the start-up programs offer.
#pragma once

#include <windows.h>

#include "ls/owner.h"

// The support report: version, system, service state, box and trace-log
// folders, to read and copy to the clipboard. True when shown.
bool DYN_DoInputSupport(TLSOwner* owner, HWND parent);
// The settings manager (page 0: every setting, 1: the user's own): wipe level,
// trace level, the ask-user options and how the service starts. The machine's
// settings can be changed only with write access to HKEY_LOCAL_MACHINE. True
// when the user confirmed and every change was stored.
bool DYN_DoInputStpManager(TLSOwner* owner, HWND parent, int page, bool* cancelled);
// The properties of the user's box and how its files are encrypted.
bool DYN_DoInputCryptProp(TLSOwner* owner, HWND parent, bool* cancelled);
