/*
 * Turns one macro list of text rows into an English and a German table indexed by LSText, and
 * looks texts up with a fallback: a row without German text gives the English one, and an index
 * out of range gives an empty string. Language codes are matched after uppercasing, and FormatText
 * fills "%s" markers in order.
 */
#include "ambrel/texts.h"

#include <cstddef>
#include <cwctype>
#include <iterator>

namespace ambrel {
namespace {

// A row's German text, or null for a row that has none yet.
constexpr const wchar_t* GermanOrNull() { return nullptr; }
constexpr const wchar_t* GermanOrNull(const wchar_t* german) { return german; }

constexpr const wchar_t* kEnglish[] = {
#define LS_TEXT_EN(name, en, ...) en,
    LS_TEXT_TABLE(LS_TEXT_EN)
#undef LS_TEXT_EN
};

constexpr const wchar_t* kGerman[] = {
#define LS_TEXT_DE(name, en, ...) GermanOrNull(__VA_ARGS__),
    LS_TEXT_TABLE(LS_TEXT_DE)
#undef LS_TEXT_DE
};

// Both tables must have one entry per LSText value, so any index below Count is in range for
// either.
static_assert(std::size(kEnglish) == static_cast<size_t>(LSText::Count));
static_assert(std::size(kGerman) == static_cast<size_t>(LSText::Count));

const wchar_t* Own(Language language, LSText id) {
  const auto index = static_cast<size_t>(id);
  if (index >= std::size(kEnglish)) return nullptr;
  return language == Language::German ? kGerman[index] : kEnglish[index];
}

bool SameLetters(std::wstring_view code, const wchar_t* expected) {
  std::wstring_view want(expected);
  if (code.size() != want.size()) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    // Only the given code is uppercased, so "de" matches "DE"; the expected code must itself be
    // uppercase.
    if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(code[i]))) != want[i]) return false;
  }
  return true;
}

}  // namespace

const wchar_t* TextIn(Language language, LSText id) {
  const wchar_t* own = Own(language, id);
  if (own) return own;
  const wchar_t* english = Own(Language::English, id);
  return english ? english : L"";
}

bool HasOwnText(Language language, LSText id) { return Own(language, id) != nullptr; }

std::optional<Language> LanguageFromCode(std::wstring_view code) {
  for (Language language : kLanguages) {
    if (SameLetters(code, LanguageCode(language))) return language;
  }
  return std::nullopt;
}

const wchar_t* LanguageCode(Language language) { return language == Language::German ? L"DE" : L"EN"; }

std::wstring FormatText(std::wstring format, std::initializer_list<std::wstring> values) {
  size_t at = 0;
  for (const std::wstring& value : values) {
    at = format.find(L"%s", at);
    if (at == std::wstring::npos) break;
    format.replace(at, 2, value);
    // With "%s-%s" and values {"a%s", "b"} the result is "a%s-b"; values beyond the markers are
    // ignored, and markers beyond the values stay.
    at += value.size();  // a value's own "%s" stays as it is
  }
  return format;
}

}  // namespace ambrel
