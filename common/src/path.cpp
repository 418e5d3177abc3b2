#include "ls/path.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "ls/strings.h"

namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t kDevicePrefix[] = L"\\\\.\\";

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool HasPrefix(const std::wstring& path, const wchar_t* prefix) { return LSStartsWithNoCase(path, prefix); }

// The end of the component that starts at `at`.
size_t ComponentEnd(const std::wstring& path, size_t at) {
  while (at < path.size() && !LSIsSeparator(path[at])) ++at;
  return at;
}

// Characters of the root, its trailing separator included when there is one.
size_t RootLength(const std::wstring& path) {
  size_t at = 0;
  bool unc = false;
  // The long UNC prefix is tested first because it begins with the plain long prefix.
  if (HasPrefix(path, kLongUncPrefix)) {
    at = wcslen(kLongUncPrefix);
    unc = true;
  } else if (HasPrefix(path, kLongPrefix) || HasPrefix(path, kDevicePrefix)) {
    at = wcslen(kLongPrefix);
  } else if (path.size() >= 2 && LSIsSeparator(path[0]) && LSIsSeparator(path[1])) {
    // This is a plain UNC path, "\\server\share".
    at = 2;
    unc = true;
  }
  if (unc) {
    // For "\\srv\sh\x", the server ends at 5, the share runs from 6 to 8, and the trailing
    // separator gives 9: the root is "\\srv\sh\".
    at = ComponentEnd(path, at);                            // server
    if (at < path.size()) at = ComponentEnd(path, at + 1);  // share
  } else if (path.size() >= at + 2 && IsDriveLetter(path[at]) && path[at + 1] == L':') {
    at += 2;
  } else if (at == 0 && !path.empty() && LSIsSeparator(path[0])) {
    // A rooted path without a drive, such as "\x", has the one-character root "\".
    return 1;
  } else if (at > 0) {
    at = ComponentEnd(path, at);  // a device or volume name
  }
  return at < path.size() && LSIsSeparator(path[at]) ? at + 1 : at;
}

// A path as its root and its components, "." and ".." resolved on the text.
// ".." at a root stays there, as the system resolves it; at the start of a
// relative path it is kept, since what it leaves is unknown.
struct TResolved {
  std::wstring root;
  std::vector<std::wstring> parts;
};

TResolved Resolve(const std::wstring& path) {
  // The long prefix is stripped and separators are normalised, so "\\?\C:\a" and "C:/a" resolve
  // alike.
  const std::wstring plain = LSNormaliseSeparators(LSWithoutLongPrefix(path));
  TResolved out;
  const size_t rootLength = RootLength(plain);
  out.root = plain.substr(0, rootLength);
  // "\\server\share" and "\\server\share\" are the same root; "C:" and "C:\" are not.
  if (out.root.starts_with(L"\\\\") && out.root.size() > 2 && out.root.back() == L'\\') {
    out.root.pop_back();
  }
  for (size_t at = rootLength; at < plain.size();) {
    const size_t end = ComponentEnd(plain, at);
    const std::wstring part = plain.substr(at, end - at);
    if (part == L"..") {
      // For the relative "a\..\..\b", "a" is popped and the next ".." is kept, giving ["..", "b"].
      // Under "C:\", that ".." would be dropped.
      if (!out.parts.empty() && out.parts.back() != L"..") {
        out.parts.pop_back();
      } else if (out.root.empty()) {
        out.parts.push_back(part);
      }
    } else if (!part.empty() && part != L".") {
      out.parts.push_back(part);
    }
    // Skips the separator. Empty parts, which appear only after a trailing separator, are ignored
    // at the check above.
    at = end + 1;
  }
  return out;
}

// Whether the first `count` components and the roots agree.
bool SamePrefix(const TResolved& a, const TResolved& b, size_t count) {
  // Roots are compared without regard to case, so "c:\" matches "C:\".
  if (!LSEqualNoCase(a.root, b.root) || a.parts.size() < count || b.parts.size() < count) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!LSEqualNoCase(a.parts[i], b.parts[i])) return false;
  }
  return true;
}

}  // namespace

bool LSIsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring LSJoinPath(const std::wstring& folder, const std::wstring& name) {
  size_t skip = 0;
  while (skip < name.size() && LSIsSeparator(name[skip])) ++skip;
  // With an empty folder, name is returned as given, leading separators included.
  if (folder.empty()) return name;
  if (skip == name.size()) return folder;
  std::wstring joined = folder;
  // For example, "C:\a" joined with "\b" gives "C:\a\b".
  if (!LSIsSeparator(joined.back())) joined.push_back(L'\\');
  return joined.append(name, skip);
}

TLSPathParts LSSplitPath(const std::wstring& path) {
  const size_t root = RootLength(path);
  size_t sep = path.find_last_of(L"\\/");
  TLSPathParts parts;
  std::wstring last;
  // When no separator lies past the root, the folder is the root itself: "C:\x.txt" gives folder
  // "C:\" and last "x.txt".
  if (sep == std::wstring::npos || sep < root) {
    parts.folder = path.substr(0, root);
    last = path.substr(root);
  } else {
    parts.folder = path.substr(0, std::max(sep, root));
    last = path.substr(sep + 1);
  }
  // Only the last dot counts: "a.tar.gz" gives name "a.tar" and extension ".gz". ".profile" gives
  // an empty name.
  const size_t dot = last.rfind(L'.');
  parts.name = last.substr(0, dot);
  if (dot != std::wstring::npos) parts.extension = last.substr(dot);
  return parts;
}

std::wstring LSFileName(const std::wstring& path) {
  // The trailing separator is removed first, so "C:\a\b\" yields "b".
  const TLSPathParts parts = LSSplitPath(LSRemoveTrailingSeparator(path));
  return parts.name + parts.extension;
}

std::wstring LSRemoveTrailingSeparator(const std::wstring& path) {
  const size_t root = RootLength(path);
  size_t end = path.size();
  while (end > root && LSIsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

std::wstring LSAddTrailingSeparator(const std::wstring& path) {
  if (path.empty() || LSIsSeparator(path.back())) return path;
  return path + L'\\';
}

std::wstring LSNormaliseSeparators(const std::wstring& path) {
  std::wstring out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const wchar_t c = LSIsSeparator(path[i]) ? L'\\' : path[i];
    // Doubled separators collapse, except that the first two characters are kept so a leading "\\"
    // survives: "a//b" becomes "a\b".
    if (c == L'\\' && i >= 2 && !out.empty() && out.back() == L'\\') continue;
    out.push_back(c);
  }
  return out;
}

std::wstring LSLongPathForm(const std::wstring& fullPath) {
  const std::wstring path = LSNormaliseSeparators(fullPath);
  if (HasPrefix(path, kLongPrefix) || HasPrefix(path, kDevicePrefix)) return path;
  // "\\srv\sh" becomes "\\?\UNC\srv\sh".
  if (path.starts_with(L"\\\\")) return kLongUncPrefix + path.substr(2);
  // Only drive-absolute paths get the long prefix; relative ones come back just normalised.
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
    return kLongPrefix + path;
  }
  return path;
}

std::wstring LSWithoutLongPrefix(const std::wstring& path) {
  // Undoes the UNC form: "\\?\UNC\srv\sh" gives "\\srv\sh".
  if (HasPrefix(path, kLongUncPrefix)) return L"\\\\" + path.substr(wcslen(kLongUncPrefix));
  if (HasPrefix(path, kLongPrefix)) return path.substr(wcslen(kLongPrefix));
  return path;
}

bool LSIsInside(const std::wstring& path, const std::wstring& folder) {
  const TResolved inner = Resolve(path), outer = Resolve(folder);
  // Strictly more components are required, so a folder is not inside itself. "C:\a\b" is inside
  // "c:\A".
  return inner.parts.size() > outer.parts.size() && SamePrefix(inner, outer, outer.parts.size());
}

bool LSIsSamePath(const std::wstring& a, const std::wstring& b) {
  const TResolved first = Resolve(a), second = Resolve(b);
  return first.parts.size() == second.parts.size() && SamePrefix(first, second, first.parts.size());
}

std::wstring LSFullPath(const std::wstring& path) {
  if (path.empty() || HasPrefix(path, kLongPrefix)) return path;
  // A zero-size buffer makes the call return the length needed, terminator included. The second
  // call returns the length without it, so a result of at least full.size() means the buffer no
  // longer sufficed.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  size = size ? GetFullPathNameW(path.c_str(), size, full.data(), nullptr) : 0;
  if (size == 0 || size >= full.size()) return {};
  // Drops the terminator the system wrote.
  full.resize(size);
  return full;
}
