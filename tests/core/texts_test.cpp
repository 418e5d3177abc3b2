/*
 * Checks the text table behind the user interface. Every text must have a German version that
 * keeps the English printf conversions, in the same order, and the same number of access keys. The
 * local scanners that make those checks are tested themselves. The file also checks that non-ASCII
 * German letters come out as written, that two-letter language codes parse in either case, and
 * that password advice follows the chosen language.
 */
#include "ambrel/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ambrel/password_quality.h"

namespace {

using ambrel::Language;

std::string Name(LSText id) {
  // Built from the same LS_TEXT_TABLE list, in the same order, so kNames[i] is the spelled-out
  // name of the i-th entry. It is used only in failure messages.
  static const char* const kNames[] = {
#define LS_TEXT_NAME(name, ...) #name,
      LS_TEXT_TABLE(LS_TEXT_NAME)
#undef LS_TEXT_NAME
  };
  return kNames[static_cast<size_t>(id)];
}

// The printf-style conversions of a text in order ("%s", "%d", "%lu"); "%%" is none.
std::vector<std::wstring> Placeholders(const std::wstring& text) {
  std::vector<std::wstring> found;
  for (size_t at = text.find(L'%'); at != std::wstring::npos; at = text.find(L'%', at)) {
    size_t end = at + 1;
    // "%%" is a literal percent sign. The scan skips both characters.
    if (end < text.size() && text[end] == L'%') {
      at = end + 1;
      continue;
    }
    // Skips flags, width, precision and length letters. The character after them is taken as the
    // conversion. For example, "%-8s" stops at 's', and "%lu" at 'u'.
    while (end < text.size() && std::wstring(L"-+ #0123456789.lhzjtL").find(text[end]) != std::wstring::npos)
      ++end;
    found.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return found;
}

// Access keys: "&x" (a doubled "&&" is a plain ampersand).
int AccessKeys(const std::wstring& text) {
  int keys = 0;
  // Each '&' consumes the character after it. So "&&" is a single pair that is not counted, "&x"
  // counts once, and a trailing '&' with nothing after it is not counted.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] != L'&') ++keys;
    ++i;
  }
  return keys;
}

TEST(Texts, EveryTextHasAGermanOneWithTheSamePlaceholdersAndAccessKeys) {
  for (size_t i = 0; i < static_cast<size_t>(LSText::Count); ++i) {
    const auto id = static_cast<LSText>(i);
    const std::wstring english = ambrel::TextIn(Language::English, id);
    const std::wstring german = ambrel::TextIn(Language::German, id);
    EXPECT_TRUE(ambrel::HasOwnText(Language::German, id)) << Name(id) << " has no German text";
    EXPECT_FALSE(english.empty()) << Name(id);
    EXPECT_FALSE(german.empty()) << Name(id);
    // Comparing the whole ordered lists means a German text cannot swap or drop a conversion,
    // which printf would then read wrongly.
    EXPECT_EQ(Placeholders(german), Placeholders(english)) << Name(id);
    EXPECT_EQ(AccessKeys(german), AccessKeys(english)) << Name(id);
  }
}

TEST(Texts, PlaceholdersAreFoundAsPrintfWouldReadThem) {
  const struct {
    const wchar_t* text;
    std::vector<std::wstring> placeholders;
  } cases[] = {
      {L"no placeholder", {}},
      {L"%s: %s", {L"%s", L"%s"}},
      {L"100%% of %lu files, %d left", {L"%lu", L"%d"}},
      {L"%-8s|", {L"%-8s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Placeholders(c.text), c.placeholders) << c.text;
}

TEST(Texts, GermanUmlautsSurviveTheBuild) {
  EXPECT_EQ(std::wstring(ambrel::TextIn(Language::German, LSText::TXT_SIZE)), L"Gr\u00f6\u00dfe");
  EXPECT_EQ(std::wstring(ambrel::TextIn(Language::German, LSText::TXT_KEY_FILE)), L"Schl\u00fcsseldatei");
}

TEST(Texts, LanguageCodes) {
  const struct {
    const wchar_t* code;
    std::optional<Language> language;
  } cases[] = {
      {L"DE", Language::German},  {L"de", Language::German}, {L"EN", Language::English},
      {L"En", Language::English}, {L"", std::nullopt},       {L"FR", std::nullopt},
      {L"DEU", std::nullopt},     {L"D", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ambrel::LanguageFromCode(c.code), c.language) << c.code;
  // Every language's own code must parse back to that language.
  for (Language language : ambrel::kLanguages) {
    EXPECT_EQ(ambrel::LanguageFromCode(ambrel::LanguageCode(language)), language);
  }
}

TEST(Texts, PasswordAdviceSpeaksTheLanguageAndNamesTheLength) {
  const ambrel::PasswordQuality shortOne = ambrel::RatePassword("Xy7!");
  // A four-character password is below fair, and the advice names the minimum length of 12 that is
  // passed in. The narrow-string PasswordAdvice gives the English wording.
  EXPECT_EQ(ambrel::PasswordAdviceIn(Language::German, shortOne, ambrel::kFairScore, 12),
            L"Verwenden Sie mindestens 12 Zeichen.");
  EXPECT_EQ(ambrel::PasswordAdvice(shortOne, ambrel::kFairScore, 12), "Use at least 12 characters.");
  const ambrel::PasswordQuality common = ambrel::RatePassword("passwortpasswort");
  // Where a rating carries its own reason, the German advice is that reason's text, and the narrow
  // form returns the reason itself.
  EXPECT_EQ(ambrel::PasswordAdviceIn(Language::German, common),
            ambrel::TextIn(Language::German, *common.reasonText));
  EXPECT_EQ(ambrel::PasswordAdvice(common), common.reason);
}

}  // namespace
