/*
 * Moves a BoxKey into and out of the keyMaterial field of an LS_DEVICE_KEY_TAG record, and turns
 * the whole record into hex text and back. PackKeyMaterial writes the key bytes, then the id
 * bytes, and zeroes everything else. UnpackKeyMaterial accepts only a record whose marker, method
 * and key length match and whose bytes past that layout are all zero. It also requires the key it
 * rebuilds to carry the id stored beside it.
 */
#include "ambrel/keyrecord.h"

#include <algorithm>
#include <cstring>

namespace ambrel {

namespace {

// The key bytes followed by the id bytes; every byte of keyMaterial past this offset must stay
// zero, or UnpackKeyMaterial refuses the record.
constexpr size_t kUsedMaterial = BoxKey::kKeySize + BoxKey::kIdSize;

const uint8_t* Bytes(const LS_DEVICE_KEY_TAG& record) { return reinterpret_cast<const uint8_t*>(&record); }

}  // namespace

void PackKeyMaterial(const BoxKey& key, LS_DEVICE_KEY_TAG* record) {
  // Wiping comes before the validity check, so an invalid key leaves all-zero material rather than
  // the old record's bytes.
  WipeMemory(record->keyMaterial, sizeof record->keyMaterial);
  if (!key.valid()) return;
  std::memcpy(record->keyMaterial, key.key(), BoxKey::kKeySize);
  std::memcpy(record->keyMaterial + BoxKey::kKeySize, key.id(), BoxKey::kIdSize);
}

bool UnpackKeyMaterial(const LS_DEVICE_KEY_TAG& record, BoxKey* key) {
  if (record.marker != kKeyRecordMarker || record.method != kMethodAmbrelStream ||
      record.keyLength != kBoxKeyLength)
    return false;
  const uint8_t* rest = record.keyMaterial + kUsedMaterial;
  if (std::any_of(rest, std::end(record.keyMaterial), [](uint8_t b) { return b != 0; })) return false;
  BoxKey candidate = BoxKey::FromBytes(record.keyMaterial);
  // The candidate is rebuilt from the key bytes alone, so a record whose stored id disagrees with
  // its key is refused.
  if (!candidate.valid() ||
      std::memcmp(candidate.id(), record.keyMaterial + BoxKey::kKeySize, BoxKey::kIdSize) != 0)
    return false;
  *key = std::move(candidate);
  return true;
}

bool KeyRecordHasId(const LS_DEVICE_KEY_TAG& record, const uint8_t* id) {
  return id && std::memcmp(record.keyMaterial + BoxKey::kKeySize, id, BoxKey::kIdSize) == 0;
}

std::string KeyRecordToText(const LS_DEVICE_KEY_TAG& record) {
  return ToHex(ByteView(Bytes(record), sizeof record));
}

bool KeyRecordFromText(std::string_view text, LS_DEVICE_KEY_TAG* record) {
  LS_DEVICE_KEY_TAG parsed;
  // Parsing goes into a local, so *record is left untouched when the text is not valid hex of the
  // exact record size; the local is wiped on both paths.
  const bool ok = FromHex(text, reinterpret_cast<uint8_t*>(&parsed), sizeof parsed);
  if (ok) *record = parsed;
  WipeMemory(&parsed, sizeof parsed);
  return ok;
}

}  // namespace ambrel
