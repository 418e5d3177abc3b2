// Localised texts: the getters of the text table (ambrel/texts.h). XLS_{NAME}(owner)
// returns the text in the owner's language, falling back to English.
#pragma once

#include <initializer_list>
#include <string>

#include "ambrel/texts.h"

class TLSOwner;

// The text in the owner's language (English where the language has no entry).
const std::wstring& XLS(TLSOwner* owner, LSText id);

// The language of an owner's texts: the one its loaded user configuration
// names; an owner whose configuration is not loaded asks its parent, a null
// owner the program's (LSProcessOwner); where none names one, the language of
// the user's Windows.
ambrel::Language LSLanguageOf(TLSOwner* owner);

// The language of the user's Windows interface: German for any German
// (GetUserDefaultUILanguage), English for every other.
ambrel::Language LSWindowsLanguage();

#define LS_TEXT_GETTER(name, ...) \
  inline const std::wstring& XLS_##name(TLSOwner* owner) { return XLS(owner, LSText::name); }
LS_TEXT_TABLE(LS_TEXT_GETTER)
#undef LS_TEXT_GETTER

// Replaces the "%s" of a text format in turn with values; a value beyond the
// last "%s" is left out. Texts never go through printf.
std::wstring LSFormatText(std::wstring format, std::initializer_list<std::wstring> values);
inline std::wstring LSFormatText(const std::wstring& format, const std::wstring& value) {
  return LSFormatText(format, {value});
}

// Version texts: the build version of the programs and the product family version.
const wchar_t* FLS_GETBUILDVER();
const wchar_t* FLS_GETOSTVER();
