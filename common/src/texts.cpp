/*
 * Hands out user-facing strings in English or German as references into tables that are each built
 * once. The language comes from the nearest owner with a loaded user configuration, or else from
 * the Windows UI language.
 */
#include "ls/texts.h"

#include <windows.h>

#include <array>
#include <utility>

#include "ls/owner.h"

namespace {

using TTexts = std::array<std::wstring, static_cast<size_t>(LSText::Count)>;

TTexts Load(ambrel::Language language) {
  TTexts texts;
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = ambrel::TextIn(language, static_cast<LSText>(i));
  return texts;
}

const TTexts& TextsIn(ambrel::Language language) {
  // Both tables are built on the first call, whatever language is asked for, and any language
  // other than German gets the English table.
  static const TTexts english = Load(ambrel::Language::English);
  static const TTexts german = Load(ambrel::Language::German);
  return language == ambrel::Language::German ? german : english;
}

}  // namespace

ambrel::Language LSWindowsLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN ? ambrel::Language::German
                                                                  : ambrel::Language::English;
}

ambrel::Language LSLanguageOf(TLSOwner* owner) {
  // Goes from the given owner, or the process owner when null, up through its parents. The first
  // owner with a loaded configuration decides, and if its code names no language, Windows decides
  // rather than a parent.
  for (TLSOwner* at = owner ? owner : LSProcessOwner(); at; at = at->Parent()) {
    if (!at->IsUserConfigLoaded()) continue;
    if (const auto chosen = ambrel::LanguageFromCode(at->UserConfig().language)) return *chosen;
    break;  // the configuration leaves it to Windows
  }
  return LSWindowsLanguage();
}

const std::wstring& XLS(TLSOwner* owner, LSText id) {
  return TextsIn(LSLanguageOf(owner))[static_cast<size_t>(id)];
}

std::wstring LSFormatText(std::wstring format, std::initializer_list<std::wstring> values) {
  return ambrel::FormatText(std::move(format), values);
}

const wchar_t* FLS_GETBUILDVER() { return L"9.50.04.7"; }
const wchar_t* FLS_GETOSTVER() { return L"9.50"; }
