// The key record that the explorer's key session fills and hands to the other
// programs of the system (in the single-sign-on store, as text). Its 108-byte
// layout is binding between programs; integers are little-endian, as on every
// Windows target.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ambrel/crypto.h"

namespace ambrel {

constexpr uint32_t kKeyRecordMarker = 99999999;  // the record is complete
constexpr uint32_t kMethodAmbrelStream = 107;    // key material is a BoxKey for .amb files
constexpr uint32_t kBoxKeyLength = 32;

struct LS_DEVICE_KEY_TAG {
  uint8_t keyMaterial[92];  // box key at 0, its id at 32, the rest zero
  uint32_t keyLength;       // 32
  uint32_t marker;          // kKeyRecordMarker
  uint32_t method;          // kMethodAmbrelStream
  uint8_t restCrypt;        // 1 or 0
  uint8_t unused[3];
};
static_assert(sizeof(LS_DEVICE_KEY_TAG) == 108);
static_assert(offsetof(LS_DEVICE_KEY_TAG, keyLength) == 92);
static_assert(offsetof(LS_DEVICE_KEY_TAG, marker) == 96);
static_assert(offsetof(LS_DEVICE_KEY_TAG, method) == 100);
static_assert(offsetof(LS_DEVICE_KEY_TAG, restCrypt) == 104);
static_assert(std::endian::native == std::endian::little);

constexpr size_t kKeyRecordTextSize = 2 * sizeof(LS_DEVICE_KEY_TAG);  // 216

// Writes the box key and its id into the key material (zeroing the rest of
// it). The tail (length, marker, method, rest-crypt flag) is the caller's.
void PackKeyMaterial(const BoxKey& key, LS_DEVICE_KEY_TAG* record);
// The box key of a complete record: false unless the marker, method 107 and
// length 32 are present, the id matches the key and the rest is zero.
bool UnpackKeyMaterial(const LS_DEVICE_KEY_TAG& record, BoxKey* key);

// Whether the record's key material carries the key id `id` (BoxKey::kIdSize
// bytes): which box key the record holds, told without using the key.
bool KeyRecordHasId(const LS_DEVICE_KEY_TAG& record, const uint8_t* id);

// The record as 216 upper-case hex digits; reading accepts lower case too and
// refuses any other length or character.
std::string KeyRecordToText(const LS_DEVICE_KEY_TAG& record);
bool KeyRecordFromText(std::string_view text, LS_DEVICE_KEY_TAG* record);

}  // namespace ambrel
