#include "ambrel/password_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ambrel {
namespace {

// Overwrites memory in a way the compiler may not drop as a dead store.
void Wipe(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

template <class T>
void WipeVector(std::vector<T>& v) {
  if (!v.empty()) Wipe(v.data(), v.size() * sizeof(T));
  v.clear();
}

// What guessers try first. Matched case-insensitively after look-alike digits
// and symbols are read as letters, so the list holds lower-case letters only;
// pure digit runs are sequences or repeats and need no entry.
constexpr std::string_view kCommonWords[] = {
    "password",      "passwort", "passwd",   "pass",     "ambrel",   "ostrel",   "qwerty",     "qwertz",
    "azerty",        "asdf",     "yxcv",     "zxcv",     "letmein",  "welcome",  "willkommen", "admin",
    "administrator", "login",    "root",     "user",     "guest",    "test",     "secret",     "geheim",
    "master",        "monkey",   "dragon",   "shadow",   "sunshine", "princess", "football",   "fussball",
    "baseball",      "soccer",   "superman", "batman",   "trustno",  "iloveyou", "love",       "liebe",
    "hello",         "hallo",    "freedom",  "whatever", "qazwsx",   "michael",  "jennifer",   "jordan",
    "charlie",       "thomas",   "daniel",   "andrea",   "hunter",   "ranger",   "killer",     "starwars",
    "pokemon",       "computer", "internet", "google",   "apple",    "samsung",  "windows",    "microsoft",
    "changeme",      "default",  "summer",   "winter",   "spring",   "autumn",   "sommer",     "herbst",
    "january",       "february", "march",    "april",    "june",     "july",     "august",     "september",
    "october",       "november", "december", "monday",   "friday",   "sunday",   "mustang",    "access",
    "flower",        "cookie",   "cheese",   "banana",   "orange",   "purple",   "secure",     "private",
    "privat",        "schatz",   "blink",    "ginger",   "pepper",   "matrix",   "tigger",     "angel",
    "family",        "familie",  "money",    "freiheit",
};

// Rows of the usual keyboard layouts (QWERTY, QWERTZ, AZERTY), digits included.
constexpr std::string_view kKeyboardRows[] = {
    "1234567890", "qwertyuiop", "asdfghjkl",  "zxcvbnm", "qwertzuiop",
    "yxcvbnm",    "azertyuiop", "qsdfghjklm", "wxcvbn",
};

enum Class : unsigned { kLower = 1, kUpper = 2, kDigit = 4, kSymbol = 8, kOther = 16 };

unsigned ClassOf(uint32_t c) {
  if (c >= 'a' && c <= 'z') return kLower;
  if (c >= 'A' && c <= 'Z') return kUpper;
  if (c >= '0' && c <= '9') return kDigit;
  if (c >= 0x20 && c < 0x7F) return kSymbol;
  return kOther;
}

double PoolBits(unsigned classes) {
  int pool = 0;
  if (classes & kLower) pool += 26;
  if (classes & kUpper) pool += 26;
  if (classes & kDigit) pool += 10;
  if (classes & kSymbol) pool += 33;
  if (classes & kOther) pool += 100;
  return pool > 1 ? std::log2(pool) : 1.0;
}

uint32_t Lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Look-alikes read as the letter they stand for ("p@ssw0rd").
uint32_t Unleet(uint32_t c) {
  switch (c) {
    case '0':
      return 'o';
    case '1':
    case '!':
    case '|':
      return 'i';
    case '3':
      return 'e';
    case '4':
    case '@':
      return 'a';
    case '5':
    case '$':
      return 's';
    case '7':
    case '+':
      return 't';
    case '8':
      return 'b';
    case '9':
      return 'g';
    default:
      return Lower(c);
  }
}

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands
// for itself (moved into a private range so it never equals a real letter).
void Decode(std::string_view s, std::vector<uint32_t>& out) {
  out.reserve(s.size());  // one allocation: growth would leave stale copies behind
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = -1;
    uint32_t cp = b;
    if (b < 0x80) {
      extra = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07u;
    }
    bool valid = extra >= 0 && i + extra < s.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      valid = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3Fu);
    }
    if (valid && extra == 2) valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    if (valid && extra == 3) valid = cp >= 0x10000 && cp <= 0x10FFFF;
    if (valid) {
      out.push_back(cp);
      i += extra + 1;
    } else {
      out.push_back(0xF0000u + b);
      ++i;
    }
  }
}

// Longest list word that starts at `at` in the look-alike reading, or 0.
size_t WordAt(const std::vector<uint32_t>& plain, size_t at) {
  size_t best = 0;
  for (std::string_view word : kCommonWords) {
    if (word.size() <= best || at + word.size() > plain.size()) continue;
    if (std::equal(word.begin(), word.end(), plain.begin() + at,
                   [](char w, uint32_t c) { return static_cast<uint32_t>(w) == c; })) {
      best = word.size();
    }
  }
  return best;
}

// 1900 to 2099 at `at`, not part of a longer number.
bool IsYearAt(const std::vector<uint32_t>& text, size_t at) {
  auto digit = [&](size_t k) { return k < text.size() && ClassOf(text[k]) == kDigit; };
  if (!digit(at) || !digit(at + 1) || !digit(at + 2) || !digit(at + 3)) return false;
  if ((at > 0 && digit(at - 1)) || digit(at + 4)) return false;
  const uint32_t century = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return century == 19 || century == 20;
}

// How a character follows the one before it; a run of three or more characters
// linked the same way is a pattern.
int Link(uint32_t a, uint32_t b) {
  a = Lower(a);
  b = Lower(b);
  if (a == b) return 1;
  const unsigned ca = ClassOf(a), cb = ClassOf(b);
  if (ca == cb && (ca == kLower || ca == kDigit)) {
    if (b == a + 1) return 2;
    if (a == b + 1) return 3;
  }
  if (a < 0x80 && b < 0x80) {
    for (size_t r = 0; r < std::size(kKeyboardRows); ++r) {
      const std::string_view row = kKeyboardRows[r];
      const size_t pa = row.find(static_cast<char>(a)), pb = row.find(static_cast<char>(b));
      if (pa == row.npos || pb == row.npos) continue;
      if (pb == pa + 1) return 10 + 2 * static_cast<int>(r);
      if (pa == pb + 1) return 11 + 2 * static_cast<int>(r);
    }
  }
  return 0;
}

// What the scan met, for the reason given.
struct Findings {
  bool word = false, year = false, sequence = false, repeat = false;
};

// One piece of the password: what guessing it costs, and how long it is.
struct Piece {
  double bits;
  size_t length;
};

// From 80 bits on the score is 100; the window bounds the search for chunks.
constexpr size_t kWindow = 256;

// The longest chunk at i that stood before within the window ("abcabc").
size_t RepeatedChunkAt(const std::vector<uint32_t>& plain, size_t i) {
  size_t chunk = 0;
  for (size_t from = i > kWindow ? i - kWindow : 0; from < i; ++from) {
    size_t len = 0;
    while (i + len < plain.size() && plain[from + len] == plain[i + len]) ++len;
    chunk = std::max(chunk, len);
  }
  return chunk;
}

// The piece that starts at i: a list word, a year, a chunk seen before, a run
// of repeats, sequence or keyboard neighbours, or else one character.
Piece PieceAt(const std::vector<uint32_t>& text, const std::vector<uint32_t>& plain, size_t i,
              double charBits, Findings& found) {
  const size_t n = text.size();
  // A list word: about its rank among the list, one bit for capitals, one
  // for look-alikes.
  if (const size_t len = WordAt(plain, i); len >= 3) {
    found.word = true;
    bool capitals = false, lookalikes = false;
    for (size_t k = i; k < i + len; ++k) {
      capitals |= ClassOf(text[k]) == kUpper;
      lookalikes |= Lower(text[k]) != plain[k];
    }
    return {std::log2(static_cast<double>(std::size(kCommonWords))) + capitals + lookalikes, len};
  }
  // A year of the last two centuries, standing alone among the digits.
  if (IsYearAt(text, i)) {
    found.year = true;
    return {std::log2(200.0), 4};
  }
  // A chunk seen before ("abcabc", "pass1pass1"): where it was and how long.
  if (const size_t chunk = RepeatedChunkAt(plain, i); chunk >= 3) {
    found.repeat = true;
    return {std::log2(static_cast<double>(i) + 1) + 1, chunk};
  }
  // A run of repeats, sequence or keyboard neighbours: its start and length.
  size_t run = 1;
  const int link = i + 1 < n ? Link(text[i], text[i + 1]) : 0;
  if (link != 0) {
    while (i + run < n && Link(text[i + run - 1], text[i + run]) == link) ++run;
  }
  if (run >= 3) {
    (link == 1 ? found.repeat : found.sequence) = true;
    return {charBits + std::log2(static_cast<double>(run)), run};
  }
  return {charBits, 1};
}

PasswordStrength StrengthOf(int score) {
  return score >= kStrongScore ? PasswordStrength::Strong
         : score >= kGoodScore ? PasswordStrength::Good
         : score >= kFairScore ? PasswordStrength::Fair
                               : PasswordStrength::Weak;
}

// The weakness worth naming first; none for a strong password.
std::optional<LSText> ReasonFor(size_t length, int score, const Findings& found, unsigned classes) {
  if (length == 0) return LSText::PWD_ENTER;
  if (score >= kStrongScore) return std::nullopt;
  if (found.word) return LSText::PWD_COMMON_WORD;
  if (found.year) return LSText::PWD_YEAR;
  if (found.sequence) return LSText::PWD_SEQUENCE;
  if (found.repeat) return LSText::PWD_REPEAT;
  if ((classes & (classes - 1)) == 0) return LSText::PWD_MIX;
  return LSText::PWD_LONGER;
}

// The table's texts are ASCII in English.
std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

}  // namespace

LSText StrengthText(PasswordStrength strength) {
  switch (strength) {
    case PasswordStrength::Weak:
      return LSText::PWD_WEAK;
    case PasswordStrength::Fair:
      return LSText::PWD_FAIR;
    case PasswordStrength::Good:
      return LSText::PWD_GOOD;
    case PasswordStrength::Strong:
      return LSText::PWD_STRONG;
  }
  return LSText::PWD_WEAK;
}

const char* StrengthLabel(PasswordStrength strength) {
  static const std::string kLabels[] = {
      Narrow(TextIn(Language::English, StrengthText(PasswordStrength::Weak))),
      Narrow(TextIn(Language::English, StrengthText(PasswordStrength::Fair))),
      Narrow(TextIn(Language::English, StrengthText(PasswordStrength::Good))),
      Narrow(TextIn(Language::English, StrengthText(PasswordStrength::Strong)))};
  return kLabels[static_cast<int>(strength)].c_str();
}

PasswordQuality RatePassword(std::string_view utf8) {
  PasswordQuality q;
  std::vector<uint32_t> text, plain;
  Decode(utf8, text);
  plain.reserve(text.size());
  unsigned classes = 0;
  for (uint32_t c : text) {
    classes |= ClassOf(c);
    plain.push_back(Unleet(c));
  }
  q.length = static_cast<int>(text.size());
  const double charBits = PoolBits(classes);
  Findings found;
  double bits = 0;
  for (size_t i = 0; i < text.size() && bits < 80;) {
    const Piece piece = PieceAt(text, plain, i, charBits, found);
    bits += piece.bits;
    i += piece.length;
  }
  q.score = static_cast<int>(std::lround(std::min(100.0, bits * 100.0 / 80.0)));
  q.strength = StrengthOf(q.score);
  q.reasonText = ReasonFor(text.size(), q.score, found, classes);
  if (q.reasonText) q.reason = Narrow(TextIn(Language::English, *q.reasonText));
  WipeVector(text);
  WipeVector(plain);
  return q;
}

bool IsPasswordAcceptable(const PasswordQuality& rating, int minScore, int minLength) {
  return rating.length > 0 && rating.length >= minLength && rating.score >= minScore;
}

std::wstring PasswordAdviceIn(Language language, const PasswordQuality& rating, int minScore, int minLength) {
  if (rating.length == 0) return TextIn(language, LSText::PWD_ENTER);
  if (rating.length < minLength) {
    return FormatText(TextIn(language, LSText::PWD_TOO_SHORT), {std::to_wstring(minLength)});
  }
  if (rating.reasonText) return TextIn(language, *rating.reasonText);
  return rating.score < minScore ? TextIn(language, LSText::PWD_STRONGER) : L"";
}

std::string PasswordAdvice(const PasswordQuality& rating, int minScore, int minLength) {
  return Narrow(PasswordAdviceIn(Language::English, rating, minScore, minLength));
}

}  // namespace ambrel
