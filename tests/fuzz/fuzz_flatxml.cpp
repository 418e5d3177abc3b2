// Any input either fails to parse or survives a write and a second parse unchanged.
#include <cstdlib>

#include "ambrel/flatxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = ambrel::ParseFlatXml(text);
  if (!doc) return 0;
  const auto again = ambrel::ParseFlatXml(ambrel::WriteFlatXml(*doc));
  if (!again || again->root != doc->root || again->items != doc->items) std::abort();
  return 0;
}
