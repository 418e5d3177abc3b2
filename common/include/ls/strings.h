// Text helpers: wiping secrets, quoting command-line arguments, and
// case-insensitive comparison as the file system compares names (ordinal,
// the system's upper-case table, independent of the user's language).
#pragma once

#include <string>
#include <string_view>

// Overwrites the whole buffer of a string that held a secret, then empties it.
void LSWipeString(std::wstring& text);
void LSWipeString(std::string& text);

// Text in the system's ANSI code page, for peers that speak it (older
// programs of the family, receivers of CF_TEXT). A character the code page
// lacks becomes its best fit or '?'.
std::string LSToAnsi(const std::wstring& text);
std::wstring LSFromAnsi(std::string_view text);

// One argument quoted so that CommandLineToArgvW (and the C runtime) give it
// back unchanged: quotes only when needed, backslashes before a quote doubled.
std::wstring LSQuoteArgument(const std::wstring& argument);

// Ordinal comparison ignoring case: < 0, 0 or > 0.
int LSCompareNoCase(const std::wstring& a, const std::wstring& b);
bool LSEqualNoCase(const std::wstring& a, const std::wstring& b);
bool LSStartsWithNoCase(const std::wstring& text, const std::wstring& prefix);
bool LSEndsWithNoCase(const std::wstring& text, const std::wstring& suffix);

// Whether a name matches a file mask: "*" stands for any run of characters, "?"
// for one character, case ignored; "*.*" matches every name, with or without a dot.
bool LSMatchesMask(const std::wstring& name, const std::wstring& mask);
