// Reading and writing a box's key file ({root}\KEYBOX\{box name}.imk): the one
// place that does it for the key session and the security keys.
#pragma once

#include <windows.h>

#include <string>

#include "ambrel/keyfile.h"
#include "ls/owner.h"

namespace keyfile_store {

enum class Load { Ok, Missing, Unreadable, Damaged };

// Missing and Unreadable leave GetLastError() set.
Load LoadKeyFile(const std::wstring& path, ambrel::KeyFile* keyFile);
// Writes the whole file anew (a sibling, then replaced), creating its folder;
// false with the owner's error set.
bool SaveKeyFile(TLSOwner* owner, const std::wstring& path, const ambrel::KeyFile& keyFile);

}  // namespace keyfile_store
