// Text that reads as a key record writes back as the same text in upper case;
// any other text is refused. Unpacking any record read never fails loudly.
#include <cctype>
#include <cstdlib>
#include <string>

#include "ambrel/keyrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ambrel::LS_DEVICE_KEY_TAG record;
  if (!ambrel::KeyRecordFromText(text, &record)) return 0;
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (ambrel::KeyRecordToText(record) != upper) std::abort();
  ambrel::BoxKey key;
  if (ambrel::UnpackKeyMaterial(record, &key) != key.valid()) std::abort();
  return 0;
}
