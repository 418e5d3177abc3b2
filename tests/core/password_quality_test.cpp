/*
 * Checks the password rater from outside through a table of passwords: each one goes through
 * RatePassword, and the test then compares four things against the table. These are the score's
 * range of 0 to 100, the strength label, the verdict of IsPasswordAcceptable and the single line
 * from PasswordAdvice. The first table uses the default thresholds, and a later one passes the
 * caller's own minimum score and length to both functions. A separate test pins that length counts
 * UTF-8 characters rather than bytes.
 */
#include "ambrel/password_quality.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ambrel::PasswordStrength;

// Advice lines shared by several rows: PasswordAdvice must return them word for word, so any
// change to the wording there has to be made here too.
constexpr const char* kWord = "Avoid common words and passwords.";
constexpr const char* kSequence = "Avoid sequences like abcd, 1234 or qwerty.";
constexpr const char* kRepeat = "Avoid repeated characters and patterns.";
constexpr const char* kYear = "Avoid years and dates.";

// One table row; what is fed to SCOPED_TRACE, so a failing expectation names its row.
struct RateCase {
  const char* what;
  std::string password;
  PasswordStrength strength;
  bool acceptable;     // with the default thresholds
  std::string advice;  // with the default thresholds
};

TEST(RatePassword, Table) {
  const RateCase cases[] = {
      {"nothing typed", "", PasswordStrength::Weak, false, "Enter a password."},
      {"the classic", "password", PasswordStrength::Weak, false, "Use at least 10 characters."},
      {"classic with look-alikes", "P@ssw0rd1234", PasswordStrength::Weak, false, kWord},
      {"product name and year", "Ambrel2024!", PasswordStrength::Weak, false, kWord},
      {"season and year", "Summer2024", PasswordStrength::Weak, false, kWord},
      {"two list words", "monkey dragon", PasswordStrength::Weak, false, kWord},
      {"keyboard row", "qwertzuiop", PasswordStrength::Weak, false, kWord},
      {"keyboard row off the list", "poiuytrewq", PasswordStrength::Weak, false, kSequence},
      {"digit sequence", "1234567890", PasswordStrength::Weak, false, kSequence},
      {"letter sequence backwards", "lkjihgfedcba", PasswordStrength::Weak, false, kSequence},
      {"one repeated character", "aaaaaaaaaaaa", PasswordStrength::Weak, false, kRepeat},
      {"repeated chunk", "x9kx9kx9kx9k", PasswordStrength::Weak, false, kRepeat},
      {"random but a year in front", "1987kzqv#Tw", PasswordStrength::Good, true, kYear},
      {"random digits only", "8472619305", PasswordStrength::Fair, true,
       "Mix upper and lower case, digits and symbols."},
      {"random, short", "k8mvq2rz", PasswordStrength::Fair, false, "Use at least 10 characters."},
      {"random lower case and digits", "fjdk29vncq", PasswordStrength::Good, true,
       "Longer passwords are stronger."},
      {"random, all classes", "x7#Lp9!qR2vZ", PasswordStrength::Strong, true, ""},
      {"passphrase", "correct horse battery staple", PasswordStrength::Strong, true, ""},
      {"non-ASCII letters", "Grüße-Ωmega-42", PasswordStrength::Strong, true, ""},
      {"invalid UTF-8 bytes count one each", "\xff\xfe\xc3", PasswordStrength::Weak, false,
       "Use at least 10 characters."},
      {"very long repeat stays cheap and weak", std::string(100000, 'a'), PasswordStrength::Weak, false,
       kRepeat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto q = ambrel::RatePassword(c.password);
    EXPECT_GE(q.score, 0);
    EXPECT_LE(q.score, 100);
    // The labels are compared as strings rather than as enum values, so a failure prints readable
    // names, and the score shows how close the row lies to a boundary.
    EXPECT_EQ(ambrel::StrengthLabel(q.strength), std::string(ambrel::StrengthLabel(c.strength)))
        << "score " << q.score;
    EXPECT_EQ(ambrel::IsPasswordAcceptable(q), c.acceptable) << "score " << q.score;
    EXPECT_EQ(ambrel::PasswordAdvice(q), c.advice);
  }
}

TEST(RatePassword, LengthCountsCharactersNotBytes) {
  // Each of ü, ß and Ω takes two bytes, so the text is 17 bytes long but 14 characters.
  EXPECT_EQ(ambrel::RatePassword("Grüße-Ωmega-42").length, 14);
  // The four escaped bytes form one character, so with the space and three letters the length is
  // 5.
  EXPECT_EQ(ambrel::RatePassword("\xf0\x9f\x94\x91 key").length, 5);  // one emoji
}

// The thresholds alone decide the verdict. k8mvq2rz is refused by default for its length but
// accepted with a minimum length of 8, and with a minimum of 12 the advice names 12 rather than
// 10.
TEST(IsPasswordAcceptable, HonoursTheCallersThresholds) {
  const struct {
    const char* password;
    int minScore, minLength;
    bool acceptable;
    std::string advice;
  } cases[] = {
      {"k8mvq2rz", 30, 8, true, "Longer passwords are stronger."},
      {"k8mvq2rz", 30, 12, false, "Use at least 12 characters."},
      {"fjdk29vncq", 80, 10, false, "Longer passwords are stronger."},
      {"x7#Lp9!qR2vZ", 80, 10, true, ""},
      {"", 0, 0, false, "Enter a password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const auto q = ambrel::RatePassword(c.password);
    // Both calls get the same thresholds because the advice explains that verdict; even with both
    // minimums at 0, an empty password is still refused.
    EXPECT_EQ(ambrel::IsPasswordAcceptable(q, c.minScore, c.minLength), c.acceptable);
    EXPECT_EQ(ambrel::PasswordAdvice(q, c.minScore, c.minLength), c.advice);
  }
}

}  // namespace
