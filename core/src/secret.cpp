#include "ambrel/secret.h"

#include <cstring>

namespace ambrel {

void WipeMemory(void* data, size_t size) {
  // A call through a volatile pointer cannot be proven dead, so it stays.
  static void* (*const volatile wipe)(void*, int, size_t) = std::memset;
  if (data && size) wipe(data, 0, size);
}

}  // namespace ambrel
