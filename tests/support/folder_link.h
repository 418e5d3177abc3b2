// Folder links for tests of code that must never follow one: a symbolic link of
// Windows where the system lets us make one, else under Wine (whose
// CreateSymbolicLinkW makes nothing) a Unix symbolic link, which Wine shows as
// a folder with FILE_ATTRIBUTE_REPARSE_POINT by its name (a handle opened on it
// with FILE_FLAG_OPEN_REPARSE_POINT reports neither the attribute nor a tag).
#pragma once

#include <string>

namespace testfiles {

enum class TLinkKind { None, Windows, Unix };

// Makes a link at `link` to the folder `target`; None when this system lets us make neither kind.
TLinkKind MakeFolderLink(const std::wstring& link, const std::wstring& target);

}  // namespace testfiles
