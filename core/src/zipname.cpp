/*
 * Decides whether a zip entry name may be extracted below a folder on Windows. CheckZipEntryName
 * first checks the whole name: it must be valid UTF-8 and must not start with a UNC, absolute or
 * drive-letter prefix. It then splits the name at either slash, drops empty and "." components,
 * and runs CheckComponent on the rest. The first verdict other than Safe is returned with no
 * components. Joined rebuilds an accepted path with one separator, and ZipNameVerdictText names
 * each verdict.
 */
#include "ambrel/zipname.h"

#include <array>
#include <cstdint>

namespace ambrel {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only ASCII letters are folded; bytes of multi-byte characters must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The part of a component Windows compares with the device names: up to the
// first dot, without trailing blanks ("nul .txt" -> "nul").
std::string_view DeviceStem(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return stem;
}

// "com1.txt" has stem "com1": its prefix is COM with one digit, so it is a device. "COM10" has a
// two-byte number that matches none of the superscripts, so it passes.
bool IsDeviceName(std::string_view component) {
  const std::string_view stem = DeviceStem(component);
  static constexpr std::array<std::string_view, 7> kPlain = {"CON",    "PRN",     "AUX",   "NUL",
                                                             "CONIN$", "CONOUT$", "CLOCK$"};
  for (std::string_view name : kPlain) {
    if (EqualsNoCase(stem, name)) return true;
  }
  // COM and LPT with a digit 0-9 or a superscript one, two or three.
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!EqualsNoCase(prefix, "COM") && !EqualsNoCase(prefix, "LPT")) return false;
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool IsForbiddenCharacter(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

ZipNameVerdict CheckComponent(std::string_view component) {
  // The caller never passes an empty component or ".", which back() below relies on.
  if (component == "..") return ZipNameVerdict::ParentFolder;
  for (unsigned char c : component) {
    if (c == ':') return ZipNameVerdict::StreamName;
    if (IsForbiddenCharacter(c)) return ZipNameVerdict::ForbiddenCharacter;
  }
  if (component.back() == '.' || component.back() == ' ') return ZipNameVerdict::TrailingDotOrBlank;
  if (IsDeviceName(component)) return ZipNameVerdict::DeviceName;
  return ZipNameVerdict::Safe;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t cp = 0;
    // 0xC0 and 0xC1 are refused as leads because they could only encode values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return false;  // a continuation byte, an overlong two-byte lead, or beyond U+10FFFF
    }
    // A sequence cut off by the end of the text fails.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Refuses overlong three- and four-byte forms. A 0xF4 lead can still give more than 0x10FFFF,
    // as F4 90 80 80 gives 0x110000.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // UTF-16 surrogate halves are not characters in UTF-8.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

ZipEntryPath CheckZipEntryName(std::string_view name) {
  ZipEntryPath path;
  // Every refusal leaves the components empty, so a caller never sees the part accepted before the
  // bad one.
  auto refuse = [&path](ZipNameVerdict verdict) {
    path.verdict = verdict;
    path.components.clear();
    return path;
  };
  if (!IsValidUtf8(name)) return refuse(ZipNameVerdict::NotUtf8);
  // Two leading separators are tested before one, so UNC paths get their own verdict.
  if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
    return refuse(ZipNameVerdict::Unc);
  }
  if (!name.empty() && IsSeparator(name[0])) return refuse(ZipNameVerdict::Absolute);
  // This also refuses drive-relative names such as "C:file".
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') {
    return refuse(ZipNameVerdict::DriveLetter);
  }
  path.isFolder = !name.empty() && IsSeparator(name.back());
  size_t start = 0;
  // Using <= lets the text after the last separator form a component. "a//b/" yields "a" and "b"
  // with isFolder set, and the empty pieces are skipped.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      const ZipNameVerdict verdict = CheckComponent(component);
      if (verdict != ZipNameVerdict::Safe) return refuse(verdict);
      path.components.emplace_back(component);
    }
    start = end + 1;
  }
  // An empty name, or one made only of "." and separators such as "./.", ends here.
  if (path.components.empty()) return refuse(ZipNameVerdict::Empty);
  path.verdict = ZipNameVerdict::Safe;
  return path;
}

std::string ZipEntryPath::Joined(char separator) const {
  std::string joined;
  for (const std::string& component : components) {
    // Separators go only between components, never at either end.
    if (!joined.empty()) joined.push_back(separator);
    joined += component;
  }
  return joined;
}

const char* ZipNameVerdictText(ZipNameVerdict verdict) {
  switch (verdict) {
    case ZipNameVerdict::Safe:
      return "safe";
    case ZipNameVerdict::Empty:
      return "no name";
    case ZipNameVerdict::NotUtf8:
      return "not valid UTF-8";
    case ZipNameVerdict::Absolute:
      return "an absolute path";
    case ZipNameVerdict::Unc:
      return "a network or device path";
    case ZipNameVerdict::DriveLetter:
      return "a drive letter";
    case ZipNameVerdict::ParentFolder:
      return "a '..' component";
    case ZipNameVerdict::DeviceName:
      return "a device name";
    case ZipNameVerdict::StreamName:
      return "a stream name (':')";
    case ZipNameVerdict::ForbiddenCharacter:
      return "a character Windows does not allow";
    case ZipNameVerdict::TrailingDotOrBlank:
      return "a name ending in a dot or blank";
  }
  // Reached only for a value outside the named verdicts.
  return "refused";
}

}  // namespace ambrel
