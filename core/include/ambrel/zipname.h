// Whether the name of a zip entry may be written below a target folder, and
// into which folders and file name it goes.
//
// A zip entry's name comes from whoever made the archive. Extraction must never
// let it reach outside the target folder or name something that is not a plain
// file on Windows, so a name is refused when it
//  - is absolute ("/abs", "\abs"), a UNC or device path ("\\server\share\x",
//    "\\?\C:\x"), or starts with a drive ("C:x", "C:\x");
//  - has a ".." component anywhere ("a/../../x", "..\x");
//  - names a device in any component, also with an extension or trailing dots
//    and blanks ("CON", "nul.txt", "a/COM1.tar.gz", "LPT¹");
//  - has a colon in a component, which would name an NTFS stream ("a:b");
//  - has a character Windows does not allow in names (control characters,
//    < > " | ? *), or a component ending in a dot or blank, which Windows would
//    silently change into another name;
//  - is not valid UTF-8 or has nothing but separators and "." components.
// Both "/" and "\" separate components; "." and empty components are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

enum class ZipNameVerdict {
  Safe,
  Empty,
  NotUtf8,
  Absolute,
  Unc,
  DriveLetter,
  ParentFolder,
  DeviceName,
  StreamName,
  ForbiddenCharacter,
  TrailingDotOrBlank,
};

struct ZipEntryPath {
  ZipNameVerdict verdict = ZipNameVerdict::Empty;
  // When safe: the folders on the way and the last name, in order; never empty.
  std::vector<std::string> components;
  // The name ends in a separator: the entry is a folder.
  bool isFolder = false;

  bool IsSafe() const { return verdict == ZipNameVerdict::Safe; }
  // The components joined with separator ("a\b\c.txt"); empty when refused.
  std::string Joined(char separator) const;
};

ZipEntryPath CheckZipEntryName(std::string_view name);

// A short English reason for logs and error details ("a '..' component").
const char* ZipNameVerdictText(ZipNameVerdict verdict);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

}  // namespace ambrel
