// Key file texts changed child by child, for the key file and key slot tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ambrel/flatxml.h"

// The text of a key file with one child replaced (or removed, for nullptr).
inline std::string WithField(const std::string& text, const std::string& name, const char* value) {
  auto doc = ambrel::ParseFlatXml(text);
  EXPECT_TRUE(doc);
  if (value) {
    doc->Set(name, value);
  } else {
    std::erase_if(doc->items, [&](const auto& item) { return item.first == name; });
  }
  return ambrel::WriteFlatXml(*doc);
}
