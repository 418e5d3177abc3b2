// Windows path rules on text alone: nothing here touches the disk, and only
// LSFullPath asks the system (for the current folder) to resolve a path.
// Separators are "\" and "/"; names compare as the file
// system compares them (case ignored). Roots are "C:\", "C:", "\",
// "\\server\share\" and these behind the long-path prefix "\\?\" ("\\?\C:\",
// "\\?\UNC\server\share\").
#pragma once

#include <string>

bool LSIsSeparator(wchar_t c);

// folder and name with one separator between ("C:\a" + "b.txt" -> "C:\a\b.txt";
// "C:\" + "\b" -> "C:\b"). An empty side gives the other one.
std::wstring LSJoinPath(const std::wstring& folder, const std::wstring& name);

// A path in three parts, so that LSJoinPath(folder, name + extension) gives it
// back. folder has no trailing separator unless it is a root ("C:\a\b.txt" ->
// "C:\a", "b", ".txt"; "C:\b.txt" -> "C:\", "b", ".txt"; "b" -> "", "b", "").
// The extension starts at the last dot of the last component.
struct TLSPathParts {
  std::wstring folder;
  std::wstring name;
  std::wstring extension;
};
TLSPathParts LSSplitPath(const std::wstring& path);
// The last component of a path, name and extension, trailing separators left
// out ("C:\a\b.txt" and "C:\a\b.txt\" -> "b.txt").
std::wstring LSFileName(const std::wstring& path);

// Trailing separators go, but a root keeps its own ("C:\a\\" -> "C:\a", "C:\" stays).
std::wstring LSRemoveTrailingSeparator(const std::wstring& path);
// One trailing separator, unless there is one already or the path is empty.
std::wstring LSAddTrailingSeparator(const std::wstring& path);

// "/" becomes "\" and runs of separators become one, except the two that start
// a UNC path or the long-path prefix.
std::wstring LSNormaliseSeparators(const std::wstring& path);

// The long-path form of a full path, which lifts the MAX_PATH limit:
// "C:\x" -> "\\?\C:\x", "\\server\share\x" -> "\\?\UNC\server\share\x";
// separators normalised. A path in that form, a device path ("\\.\") and a
// relative path come back with only their separators normalised. The path must
// be full: in the long form, "." and ".." are names like any other.
std::wstring LSLongPathForm(const std::wstring& fullPath);
// The ordinary form of a long path ("\\?\C:\x" -> "C:\x", "\\?\UNC\s\x" -> "\\s\x").
std::wstring LSWithoutLongPrefix(const std::wstring& path);

// The full path as the system resolves it against the current folder and
// drive ("a\..\b.txt" -> "C:\cur\b.txt", "/x" -> "C:\x"): "." and ".."
// resolved, separators "\". A path in the long form ("\\?\") comes back as
// given, since there "." and ".." are names like any other. Empty when the
// path is empty or the system cannot resolve it.
std::wstring LSFullPath(const std::wstring& path);

// Whether path lies below folder, component by component and case ignored:
// "C:\a\b" is inside "C:\a" and "c:/A/", "C:\ab" is not inside "C:\a", and a
// folder is not inside itself. "." and ".." are resolved first, on the text
// alone, so "C:\a\..\b" is not inside "C:\a"; the long-path prefix is ignored.
bool LSIsInside(const std::wstring& path, const std::wstring& folder);
// Whether two paths name the same place by the same rules.
bool LSIsSamePath(const std::wstring& a, const std::wstring& b);
