// Strength estimate of a password, for the password dialogs and for whoever
// decides whether a new password is good enough.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ambrel/texts.h"

namespace ambrel {

enum class PasswordStrength { Weak, Fair, Good, Strong };

struct PasswordQuality {
  int score = 0;   // 0..100: estimated guessing entropy, 80 bits and more give 100
  int length = 0;  // characters (Unicode code points)
  PasswordStrength strength = PasswordStrength::Weak;
  // What weakens the password most, short and in English ("Avoid repeated
  // characters."); empty for a password without a weakness worth naming.
  // Never derived from the password's characters.
  std::string reason;
  std::optional<LSText> reasonText;  // the same as a text of the table, for other languages
};

// Rates a UTF-8 password (invalid bytes count as characters of their own). The
// estimate sums the bits of each character over the character classes used, and
// counts nearly nothing for what guessers try first: repeats ("aaaa", "abcabc"),
// sequences ("abcd", "4321"), keyboard rows ("qwerty", "asdf") and a built-in list
// of common passwords and words, also with capitals and look-alike digits ("P@ssw0rd").
// Temporary copies of the password are wiped before it returns.
PasswordQuality RatePassword(std::string_view utf8);

// Score boundaries of the strength levels.
inline constexpr int kFairScore = 30;
inline constexpr int kGoodScore = 55;
inline constexpr int kStrongScore = 80;

// "weak", "fair", "good" or "strong", and the same as a text of the table.
const char* StrengthLabel(PasswordStrength strength);
LSText StrengthText(PasswordStrength strength);

// The password is long enough and scores at least minScore.
bool IsPasswordAcceptable(const PasswordQuality& rating, int minScore = kFairScore, int minLength = 10);

// The advice to show beside the strength for the given thresholds: a missing
// password or length first ("Use at least 10 characters."), then the rating's reason.
std::string PasswordAdvice(const PasswordQuality& rating, int minScore = kFairScore, int minLength = 10);
// The same advice in a language of the text table.
std::wstring PasswordAdviceIn(Language language, const PasswordQuality& rating, int minScore = kFairScore,
                              int minLength = 10);

}  // namespace ambrel
