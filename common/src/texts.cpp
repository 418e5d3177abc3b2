#include "ls/texts.h"

#include <array>

#include "ls/owner.h"

namespace {

struct Language {
  const wchar_t* code;
  std::array<std::wstring, static_cast<size_t>(LSText::Count)> texts;
};

const Language& English() {
  static const Language english{L"EN",
                                {
#define LS_TEXT_ROW(name, en) std::wstring(en),
                                    LS_TEXT_TABLE(LS_TEXT_ROW)
#undef LS_TEXT_ROW
                                }};
  return english;
}

}  // namespace

const std::wstring& XLS(TLSOwner* owner, LSText id) {
  (void)owner;  // one language so far; the owner's configuration picks it
  return English().texts[static_cast<size_t>(id)];
}

std::wstring LSFormatText(std::wstring format, std::initializer_list<std::wstring> values) {
  size_t at = 0;
  for (const std::wstring& value : values) {
    at = format.find(L"%s", at);
    if (at == std::wstring::npos) break;
    format.replace(at, 2, value);
    at += value.size();  // a value's own "%s" stays as it is
  }
  return format;
}

const wchar_t* FLS_GETBUILDVER() { return L"9.50.04.7"; }
const wchar_t* FLS_GETOSTVER() { return L"9.50"; }
