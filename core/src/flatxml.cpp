/*
 * Reads and writes a flat XML form: one root element that holds only child elements with
 * plain-text content, kept in FlatXml as ordered name/value pairs. Parser moves a single cursor
 * over a string_view and skips blanks, comments and processing instructions between elements. It
 * rejects nested elements, duplicate child names and anything left after the root. Unescape turns
 * the five named entities and numeric character references into UTF-8, and XmlEscape and
 * WriteFlatXml do the reverse. Set keeps at most one item per name, in line with the parser's
 * refusal of duplicates.
 */
#include "ambrel/flatxml.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace ambrel {
namespace {

// Only ASCII is accepted: any byte outside letters, digits and _ - . : ends a tag or attribute
// name, and a name with no such characters makes the parse fail.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Encodes one code point as 1 to 4 UTF-8 bytes; for example 0xE9 is below 0x800 and gives 0xC3
// 0xA9. The caller passes values up to 0x10FFFF with surrogates excluded.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns nullopt on a raw '<', an unknown entity or a malformed reference, so one bad escape
// rejects the whole document. A raw '>' passes through unchanged.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') return std::nullopt;
    if (c != '&') {
      out += c;
      continue;
    }
    const size_t end = text.find(';', i);
    // The ';' must lie within 10 bytes of the '&'. "&amp;" has end - i = 4, while "&#x0000000041;"
    // has 13 and is refused.
    if (end == std::string_view::npos || end - i > 10) return std::nullopt;
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      // Only a lowercase 'x' marks hex: "&#X41;" fails because 'X' is then read as a decimal digit
      // and is not one.
      const bool hex = entity[1] == 'x';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      if (digits.empty()) return std::nullopt;
      uint32_t cp = 0;
      for (char d : digits) {
        int v;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        else
          return std::nullopt;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        // The value is checked after every digit, so cp stays below 0x10FFFF*16+15 and cannot wrap
        // a uint32_t.
        if (cp > 0x10FFFF) return std::nullopt;
      }
      // NUL and UTF-16 surrogate halves are refused because they would produce invalid UTF-8.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      AppendUtf8(out, cp);
    } else {
      return std::nullopt;
    }
    // Jumps to the ';' so that the loop's ++i resumes just after it.
    i = end;
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<FlatXml> Document() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // UTF-8 byte order mark
    SkipMisc();
    FlatXml doc;
    std::set<std::string> names;
    std::string rootName;
    // Attributes on the root are dropped, and a root with no children is accepted.
    if (!OpenTag(&rootName)) return std::nullopt;
    doc.root = rootName;
    for (;;) {
      SkipMisc();
      if (Peek("</")) {
        if (!CloseTag(rootName)) return std::nullopt;
        break;
      }
      std::string name;
      if (!OpenTag(&name)) return std::nullopt;
      // Content ends at the next '<', which must begin this item's closing tag. A nested element,
      // a comment or CDATA at that point makes CloseTag fail.
      const size_t close = s_.find('<', pos_);
      if (close == std::string_view::npos) return std::nullopt;
      auto value = Unescape(s_.substr(pos_, close - pos_));
      if (!value) return std::nullopt;
      pos_ = close;
      // A repeated child name fails the whole parse, so Get never has to choose between
      // duplicates.
      if (!CloseTag(name) || !names.insert(name).second) return std::nullopt;
      doc.items.emplace_back(std::move(name), std::move(*value));
    }
    SkipMisc();
    // broken_ catches an unterminated trailing comment: pos_ was clamped to the end, so the end
    // check alone would let it pass.
    if (broken_ || pos_ != s_.size()) return std::nullopt;
    return doc;
  }

 private:
  bool Peek(std::string_view what) const { return s_.substr(pos_, what.size()) == what; }

  // Blanks, comments and processing instructions between elements.
  void SkipMisc() {
    for (;;) {
      while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
      if (Peek("<!--")) {
        const size_t end = s_.find("-->", pos_ + 4);
        // With no terminator, pos_ is set one past the end, which is the marker tested below.
        pos_ = end == std::string_view::npos ? s_.size() + 1 : end + 3;
      } else if (Peek("<?")) {
        const size_t end = s_.find("?>", pos_ + 2);
        pos_ = end == std::string_view::npos ? s_.size() + 1 : end + 2;
      } else {
        return;
      }
      if (pos_ > s_.size()) {  // unterminated: leave the parser at a failing spot
        // Clamping is needed because Peek's substr throws std::out_of_range when pos_ exceeds the
        // size.
        pos_ = s_.size();
        broken_ = true;
        return;
      }
    }
  }

  // Reads a maximal run of name characters; an empty run returns false and leaves pos_ unchanged.
  bool Name(std::string* name) {
    const size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    if (pos_ == start) return false;
    name->assign(s_.substr(start, pos_ - start));
    return true;
  }

  // "<name attr="..." ...>"; attributes are allowed and ignored.
  bool OpenTag(std::string* name) {
    if (broken_ || !Peek("<") || Peek("</")) return false;
    ++pos_;
    if (!Name(name)) return false;
    // An empty-element tag such as "<a/>" is refused, since '/' is neither a name character nor
    // '>'.
    for (;;) {
      while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == '>') {
        ++pos_;
        return true;
      }
      std::string attr;
      // Attribute values are skipped without unescaping. A value ends at the next matching quote,
      // so any other byte, '<' included, may appear inside it.
      if (!Name(&attr) || pos_ >= s_.size() || s_[pos_] != '=') return false;
      ++pos_;
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
      const size_t end = s_.find(s_[pos_], pos_ + 1);
      if (end == std::string_view::npos) return false;
      pos_ = end + 1;
    }
  }

  bool CloseTag(const std::string& name) {
    if (broken_ || !Peek("</")) return false;
    pos_ += 2;
    std::string closing;
    // The closing name must match the opening name exactly. Whitespace is allowed before '>' but
    // not right after "</".
    if (!Name(&closing) || closing != name) return false;
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
    if (pos_ >= s_.size() || s_[pos_] != '>') return false;
    ++pos_;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  bool broken_ = false;
};

}  // namespace

// Scans linearly and returns the value of the first item with this name, or nullopt.
std::optional<std::string> FlatXml::Get(std::string_view name) const {
  for (const auto& [key, value] : items) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Overwrites the first item with this name in place, keeping its position, and erases any later
// items with the same name. A new name is appended at the end.
void FlatXml::Set(std::string_view name, std::string_view value) {
  const auto named = [&](const auto& item) { return item.first == name; };
  const auto first = std::find_if(items.begin(), items.end(), named);
  if (first == items.end()) {
    items.emplace_back(name, value);
    return;
  }
  first->second = value;
  items.erase(std::remove_if(first + 1, items.end(), named), items.end());
}

std::optional<FlatXml> ParseFlatXml(std::string_view text) { return Parser(text).Document(); }

// Escapes all five XML special characters, so Unescape turns the output back into the same text.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string WriteFlatXml(const FlatXml& doc) {
  // Only values go through XmlEscape; the root and item names are written as stored, one item per
  // line, as in "  <K_SALT>ab12</K_SALT>".
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + doc.root + ">\n";
  for (const auto& [key, value] : doc.items) {
    out += "  <" + key + ">" + XmlEscape(value) + "</" + key + ">\n";
  }
  out += "</" + doc.root + ">\n";
  return out;
}

}  // namespace ambrel
