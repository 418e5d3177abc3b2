// Names and paths of the compression library: UTF-8 at the interface, UTF-16
// towards Windows.
#pragma once

#include <string>
#include <string_view>

namespace kvrcpr {

// Strict conversions: false for text that is not valid UTF-8 / UTF-16.
bool Utf8ToWide(std::string_view utf8, std::wstring* wide);
bool WideToUtf8(std::wstring_view wide, std::string* utf8);

// The full path of a UTF-8 path in the long-path form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), which lifts the MAX_PATH limit. Relative paths
// are taken from the current folder. False (ERROR_INVALID_NAME) for a path
// that is not valid UTF-8 or empty.
bool LongPathOf(const char* utf8Path, std::wstring* longPath);

// An entry's name as UTF-8, from its bytes as stored: as they are with flag
// bit 11; else the Info-ZIP Unicode path field (0x7075) of the central extra
// field when it belongs to these bytes; else as they are when they are valid
// UTF-8 (as zip programs on Linux and macOS store them); else read in the
// system's OEM code page, as Windows Explorer writes names.
std::string DecodeEntryName(std::string_view stored, unsigned long flag, std::string_view extra);

bool IsPlainAscii(std::string_view text);

// The key under which a UTF-8 name compares with case ignored: its UTF-16
// form upper-cased with the invariant table (names that are not valid UTF-8
// keep their bytes, behind a mark no valid name starts with).
std::wstring FoldName(std::string_view utf8);

// Compares two UTF-8 names by a KVRZ_CASE_* rule: 0 when equal.
int CompareNames(std::string_view a, std::string_view b, int caseRule);

}  // namespace kvrcpr
