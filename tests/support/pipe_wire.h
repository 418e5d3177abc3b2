// A registry request record as a client writes it on the pipe, built byte by
// byte apart from the code under test: the 32- and 64-bit layouts, padding
// left as the client had it, and a 64-bit client's sign-extended key handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pipewire {

// Where the fields lie on the wire: root, S1, S2, S3, type, length, total.
struct TWire {
  size_t rootSize, s1, s2, s3, type, length, total;
};
constexpr TWire kWire32{4, 4, 517, 1030, 1544, 1548, 1552};
constexpr TWire kWire64{8, 8, 521, 1034, 1548, 1552, 1560};

inline std::vector<uint8_t> Record(const TWire& wire, uint32_t root, const std::string& s1,
                                   const std::string& s2, const std::string& s3, uint32_t type,
                                   uint32_t length = 0) {
  std::vector<uint8_t> r(wire.total, 0xCC);  // padding is whatever the client had
  // A 64-bit client's predefined key handles are sign-extended.
  const uint64_t handle = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(root)));
  std::memcpy(r.data(), &handle, wire.rootSize);
  for (auto [offset, text] : {std::pair{wire.s1, &s1}, {wire.s2, &s2}, {wire.s3, &s3}}) {
    std::memset(&r[offset], 0, 513);
    std::memcpy(&r[offset], text->data(), text->size());
  }
  std::memcpy(&r[wire.type], &type, 4);
  std::memcpy(&r[wire.length], &length, 4);
  return r;
}

}  // namespace pipewire
