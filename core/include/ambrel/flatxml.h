// A small reader and writer for the flat XML documents of our settings files:
// one root element whose children are elements with plain text, e.g.
//   <?xml version="1.0" encoding="UTF-8"?>
//   <UserConfig><Language>EN</Language><TraceLevel>5</TraceLevel></UserConfig>
// Comments and the XML declaration are skipped, the five predefined entities and
// numeric character references are decoded. Each child name occurs once: the
// documents map names to values, and a name given twice is ambiguous. Anything
// else (a repeated name, nested elements, attributes with unbalanced quotes,
// mismatched tags, text outside elements) makes the whole document invalid:
// callers fall back to defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel {

struct FlatXml {
  std::string root;                                        // root element name
  std::vector<std::pair<std::string, std::string>> items;  // children in order

  // The text of the first child with this name, if any.
  std::optional<std::string> Get(std::string_view name) const;
  // Replaces the value of the child with this name (keeping its place and
  // dropping any later child of the same name), or appends a new child.
  void Set(std::string_view name, std::string_view value);
};

// UTF-8 in, nullopt for anything that is not a flat document.
std::optional<FlatXml> ParseFlatXml(std::string_view text);
// A complete document with declaration, one child per line.
std::string WriteFlatXml(const FlatXml& doc);
// Escapes &, <, >, " and '.
std::string XmlEscape(std::string_view text);

}  // namespace ambrel
