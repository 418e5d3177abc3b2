// Any input is either refused with a definite error or decrypts; a header that
// parses lies within the accepted ranges, and a stream that decrypts is exactly
// its plaintext plus the header and one tag per chunk. The seeds are sealed
// with the box key 00 01 .. 1F that this target uses.
#include <cstdlib>
#include <vector>

#include "ambrel/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ambrel::BoxKey key = [] {
    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i);
    return ambrel::BoxKey::FromBytes(bytes);
  }();
  const ambrel::ByteView input(data, size);
  ambrel::StreamHeader header;
  if (ambrel::ParseStreamHeader(input, &header) == ambrel::StreamError::Ok &&
      (header.chunkExponent < ambrel::kMinChunkExponent || header.chunkExponent > ambrel::kMaxChunkExponent))
    std::abort();
  std::vector<uint8_t> plain;
  const ambrel::StreamResult r = ambrel::DecryptBuffer(key, input, &plain);
  if (r.ok()) {
    const size_t chunk = size_t{1} << header.chunkExponent;
    const size_t chunks = plain.empty() ? 1 : (plain.size() + chunk - 1) / chunk;
    if (size != ambrel::kStreamHeaderSize + plain.size() + chunks * ambrel::kStreamTagSize ||
        r.plainBytes != plain.size())
      std::abort();
  } else if (!plain.empty()) {  // plaintext comes out whole, or none at all
    std::abort();
  }
  return 0;
}
