// Where a path lies: the folder rules of source removal. (The path helpers of
// ls/path.h take over the text comparison when they reach this tree.)
#pragma once

#include <string>

namespace kvrcrypt {

// Whether path lies inside folder (or is it), compared on whole components
// of their full, long forms, case ignored.
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder);

// The user's temporary folder, the Windows folder and the system folders.
bool IsTempPath(const std::wstring& path);
bool IsSystemPath(const std::wstring& path);

// "C:\" and the like: a whole drive.
bool IsDriveRoot(const std::wstring& path);

}  // namespace kvrcrypt
