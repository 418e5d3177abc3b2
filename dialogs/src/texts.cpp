/*
 * Keeps the language the loader chose in an atomic so any thread can set or read it, and looks up
 * texts and fills them in through ambrel's text functions in that language.
 */
#include "texts.h"

#include <windows.h>

#include <atomic>

#include "kvrdlg/dlgapi.h"

namespace kvrdlg {
namespace {

std::atomic<int> g_language{KVRDLG_LANGUAGE_WINDOWS};

}  // namespace

void SetLanguage(int language) { g_language.store(language); }

ambrel::Language CurrentLanguage() {
  switch (g_language.load()) {
    case KVRDLG_LANGUAGE_ENGLISH:
      return ambrel::Language::English;
    case KVRDLG_LANGUAGE_GERMAN:
      return ambrel::Language::German;
    default:
      // Any other stored value follows the user's Windows UI language: German only when its
      // primary language is German, else English.
      return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN ? ambrel::Language::German
                                                                      : ambrel::Language::English;
  }
}

const wchar_t* Text(LSText id) { return ambrel::TextIn(CurrentLanguage(), id); }

std::wstring Text(LSText id, std::initializer_list<std::wstring> values) {
  return ambrel::FormatText(Text(id), values);
}

}  // namespace kvrdlg
