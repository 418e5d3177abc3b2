// The dialog library's own texts in the language its loader chose.
#pragma once

#include <string>

#include "ambrel/texts.h"

namespace kvrdlg {

// A KVRDLG_LANGUAGE_ value; anything else counts as the language of Windows.
void SetLanguage(int language);
ambrel::Language CurrentLanguage();

// The text of id in the current language (English where it has none).
const wchar_t* Text(LSText id);
// The text with its "%s" replaced in turn by values.
std::wstring Text(LSText id, std::initializer_list<std::wstring> values);

}  // namespace kvrdlg
