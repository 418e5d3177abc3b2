// The key slots of any key file text: either refused as damaged or read, and
// every unlock through them gives a key exactly when it opened; the text read
// as a recovery key either fails or writes back to a key that reads the same.
// The seed is the documented vector (recovery key 60..6F, hmac-secret E0..FF).
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ambrel/keyfile.h"

namespace {

void CheckSlots(const ambrel::KeyFile& file) {
  std::vector<ambrel::KeySlot> slots;
  if (file.Slots(&slots) != ambrel::KeyFileError::Ok) return;
  uint8_t recovery[ambrel::kRecoveryKeySize], secret[ambrel::kSecurityKeySecretSize];
  for (size_t i = 0; i < sizeof recovery; ++i) recovery[i] = static_cast<uint8_t>(0x60 + i);
  for (size_t i = 0; i < sizeof secret; ++i) secret[i] = static_cast<uint8_t>(0xE0 + i);
  ambrel::BoxKey key;
  ambrel::KeyFileError error = file.UnlockWithRecoveryKey(recovery, &key);
  if ((error == ambrel::KeyFileError::Ok) != key.valid()) std::abort();
  for (const ambrel::KeySlot& slot : slots) {
    if (slot.id.size() != 8 || (slot.kind == ambrel::KeySlotKind::SecurityKey) == slot.credentialId.empty())
      std::abort();
    ambrel::BoxKey opened;
    error = file.UnlockWithSecurityKey(slot.id, secret, &opened);
    if ((error == ambrel::KeyFileError::Ok) != opened.valid()) std::abort();
  }
}

void CheckRecoveryKeyText(std::string_view text) {
  uint8_t key[ambrel::kRecoveryKeySize], again[ambrel::kRecoveryKeySize];
  if (ambrel::ParseRecoveryKey(text, key, nullptr) != ambrel::RecoveryKeyFault::None) return;
  const std::string written = ambrel::FormatRecoveryKey(key);
  if (ambrel::ParseRecoveryKey(written, again, nullptr) != ambrel::RecoveryKeyFault::None ||
      std::memcmp(key, again, sizeof key) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRecoveryKeyText(text);
  if (const auto file = ambrel::KeyFile::Parse(text)) CheckSlots(*file);
  return 0;
}
