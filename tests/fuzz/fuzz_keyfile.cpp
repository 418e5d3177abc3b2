// Any text either fails to parse or gets a definite answer from Unlock, with a
// key exactly when it opened. The cost bounds of the parser keep every attempt
// affordable; the seeds use the cheapest cost and the password "fuzz".
#include <cstdlib>
#include <string_view>

#include "ambrel/keyfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = ambrel::KeyFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  ambrel::BoxKey key;
  const ambrel::KeyFileError error = file->Unlock("fuzz", &key);
  if ((error == ambrel::KeyFileError::Ok) != key.valid()) std::abort();
  return 0;
}
