// Where a path lies: the folder rules of source removal.
#pragma once

#include <string>

namespace kvrcrypt {

// Whether path lies inside folder (or is it): their full forms with long
// names (no "PROGRA~1" aliases) compared by ls/path.h.
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder);
// That full form of a path (empty when it has none).
std::wstring CanonicalPath(const std::wstring& path);

// The user's temporary folder (no trailing separator).
std::wstring UserTempFolder();

// The user's temporary folder, the Windows folder and the system folders.
bool IsTempPath(const std::wstring& path);
bool IsSystemPath(const std::wstring& path);

// "C:\" and the like: a whole drive.
bool IsDriveRoot(const std::wstring& path);

// The text of a failure on path (LS_FAIL_WITH): the path and the system's
// text for code. The last error stays as it was.
std::wstring FailureOnPath(const std::wstring& path, unsigned long code);

}  // namespace kvrcrypt
