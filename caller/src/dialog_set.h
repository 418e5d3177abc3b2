// The settings, properties and support dialogs the start-up programs offer.
#pragma once

#include <windows.h>

#include "ls/owner.h"

// The support dialog: the version and the trace-log folder, with the offer to
// copy them as a support report to the clipboard. True when shown.
bool DYN_DoInputSupport(TLSOwner* owner, HWND parent);
// The settings manager (page: 0 all, 1 the user's) and the crypt properties.
// Neither dialog is part of this build: they fail with a recorded error.
bool DYN_DoInputStpManager(TLSOwner* owner, HWND parent, int page, bool* cancelled);
bool DYN_DoInputCryptProp(TLSOwner* owner, HWND parent, bool* cancelled);
