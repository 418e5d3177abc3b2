/*
 * String helpers for Windows: wiping, conversion between UTF-16 and the ANSI code page, quoting of
 * a single command-line argument, and ordinal comparison and mask matching with case ignored.
 */
#include "ls/strings.h"

#include <windows.h>

#include "ambrel/secret.h"

namespace {

// Ordinal comparison of n characters of a and b, case ignored.
int CompareNoCase(const wchar_t* a, size_t aSize, const wchar_t* b, size_t bSize) {
  // CompareStringOrdinal returns 1, 2 or 3 for less, equal or greater, which becomes -1, 0 or 1. A
  // failing call returns 0, giving -2, which is never equal.
  return CompareStringOrdinal(a, static_cast<int>(aSize), b, static_cast<int>(bSize), TRUE) - CSTR_EQUAL;
}

std::wstring Upper(const std::wstring& text) {
  std::wstring out = text;
  if (!out.empty()) {
    // Invariant-locale uppercase into a buffer of the same length, so the result does not depend
    // on the user's locale.
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                  out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
  }
  return out;
}

}  // namespace

void LSWipeString(std::wstring& text) { ambrel::WipeString(text); }
void LSWipeString(std::string& text) { ambrel::WipeString(text); }

std::string LSToAnsi(const std::wstring& text) {
  // The first call only measures. Empty text or a failed conversion gives size 0 and an empty
  // string.
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string ansi(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), size, nullptr,
                        nullptr);
  }
  return ansi;
}

std::wstring LSFromAnsi(std::string_view text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::wstring LSQuoteArgument(const std::wstring& argument) {
  // Text without blanks or quotes passes unchanged; an empty argument becomes "".
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      quoted.append(backslashes * 2, L'\\');  // they precede the closing quote
      break;
    }
    if (argument[i] == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
      // "a\\\"b".
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      // Backslashes before any other character are taken literally.
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(argument[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

int LSCompareNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareNoCase(a.data(), a.size(), b.data(), b.size());
}

bool LSEqualNoCase(const std::wstring& a, const std::wstring& b) {
  // Different lengths are never equal, so the comparison runs only for equal sizes.
  return a.size() == b.size() && LSCompareNoCase(a, b) == 0;
}

bool LSStartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return prefix.size() <= text.size() &&
         CompareNoCase(text.data(), prefix.size(), prefix.data(), prefix.size()) == 0;
}

bool LSEndsWithNoCase(const std::wstring& text, const std::wstring& suffix) {
  return suffix.size() <= text.size() && CompareNoCase(text.data() + text.size() - suffix.size(),
                                                       suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool LSMatchesMask(const std::wstring& name, const std::wstring& mask) {
  // Matches every name, even one without a dot.
  if (mask == L"*.*") return true;
  const std::wstring n = Upper(name), m = Upper(mask);
  // Greedy match with one step back to the last star: linear in practice.
  size_t i = 0, j = 0, starAt = std::wstring::npos, resumeAt = 0;
  while (i < n.size()) {
    // '?' matches any one character; other characters must match after both are uppercased.
    if (j < m.size() && (m[j] == L'?' || m[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < m.size() && m[j] == L'*') {
      starAt = j++;
      resumeAt = i;
    } else if (starAt != std::wstring::npos) {
      // Back to the last star, which takes one more character: for "*.TXT" and "A.B.TXT" the star
      // first stops at "A", fails at "B", then covers "A.B".
      j = starAt + 1;
      i = ++resumeAt;
    } else {
      return false;
    }
  }
  while (j < m.size() && m[j] == L'*') ++j;
  return j == m.size();
}
