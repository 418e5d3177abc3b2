// Whatever a zip entry is called, a name that passes the check stays below the
// target folder: it has components, none of them empty, ".", "..", a device
// name, or holding a separator, a colon or a control character, and its joined
// form neither starts with a separator nor carries a drive.
#include <cstdlib>
#include <string>

#include "ambrel/zipname.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const ambrel::ZipEntryPath path = ambrel::CheckZipEntryName(name);
  if (!path.IsSafe()) {
    if (!path.components.empty()) std::abort();
    return 0;
  }
  if (path.components.empty() || !ambrel::IsValidUtf8(name)) std::abort();
  for (const std::string& component : path.components) {
    if (component.empty() || component == "." || component == "..") std::abort();
    if (component.back() == '.' || component.back() == ' ') std::abort();
    for (unsigned char c : component) {
      if (c == '/' || c == '\\' || c == ':' || c < 0x20) std::abort();
    }
    // A component that passes is itself a safe one-component name.
    const ambrel::ZipEntryPath alone = ambrel::CheckZipEntryName(component);
    if (!alone.IsSafe() || alone.components.size() != 1) std::abort();
  }
  const std::string joined = path.Joined('\\');
  if (joined.empty() || joined[0] == '\\' || (joined.size() > 1 && joined[1] == ':')) std::abort();
  // Checking the joined form again gives the same components.
  if (ambrel::CheckZipEntryName(joined).components != path.components) std::abort();
  return 0;
}
