// Folders the settings library works with.
#pragma once

#include <shlobj.h>
#include <windows.h>

#include <string>

#include "ls/owner.h"

// Folder of the running program file (no trailing backslash).
std::wstring KVRProgramFolder();
// A known folder of the current user, or empty.
std::wstring KVRKnownFolder(REFKNOWNFOLDERID id);
// The user's application-data folder of the product ("%APPDATA%\Ambrel"; the
// program folder for a portable owner). Created when missing.
std::wstring KVRUserDataFolder(TLSOwner* owner);
