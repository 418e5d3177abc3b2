// The key file of a box ({root}\KEYBOX\{box name}.imk): a flat XML document,
// root element "AmbrelKey", holding numeric parameters by name (K_ACTIVE_STATUS,
// K_STATUS, ...) and the box key wrapped under a key derived from the password:
//
//   K_FORMAT       1
//   K_KDF          argon2id
//   K_KDF_T        passes (at least 1)
//   K_KDF_M        memory in KiB (8 MiB..256 MiB)
//   K_KDF_P        lanes (1..4)
//                  passes x memory at most 4 x the default's (10 x 64 MiB)
//   K_SALT         32 bytes, hex
//   K_WRAPPED_KEY  40 bytes, hex: AES key wrap of the 32-byte box key under
//                  Argon2id(password, salt)
//   K_KEY_ID       16 bytes, hex: the box key's id
//   K_REST_CRYPT   0 or 1
//
// The password enters Argon2id as its UTF-8 bytes, without any normalisation;
// it must not be empty.
// Further unlock methods (a recovery key, security keys) are slots K_SLOT_<n>
// beside these children: see keyslots.h.
// Children we do not know are kept as they are when the file is rewritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ambrel/crypto.h"
#include "ambrel/flatxml.h"
#include "ambrel/keyslots.h"

namespace ambrel {

enum class KeyFileError {
  Ok,
  WrongPassword,      // the password does not open the key (or the wrapped key, salt or cost changed)
  Damaged,            // key fields missing or malformed, cost below the minimums, key id mismatch
  InvalidParameters,  // setting a key: empty password or cost out of bounds
  CryptoFailure,      // libgcrypt failed, e.g. could not get the Argon2 memory
  TooCostly,          // the stored cost asks for more work than KdfParamsTooCostly allows
  SlotDamaged,        // a K_SLOT_<n> child is malformed (the whole file is then refused)
  WrongRecoveryKey,   // no recovery slot opens with the recovery key (or the box has none)
  WrongSecurityKey,   // the security key's secret does not open its slot
  ForeignSlot,        // a slot opens, but to another box's key (a slot copied between boxes)
  NoSuchSlot,         // no slot with that id
  LastUnlockMethod,   // removing the slot would leave neither a password nor a recovery key
  TooManySlots,       // all kMaxKeySlots slots are taken
};
const char* KeyFileErrorText(KeyFileError error);

// 64 MiB, 10 passes, one lane: about 0.6 s on a current desktop (libgcrypt
// computes the lanes one after another, so more lanes would not help).
constexpr KdfParams kDefaultKdfParams{10, 64 * 1024, 1};
// The most work a stored cost (a key file's, a ".cr2" record's) may ask of a
// reader: four times the default's memory, four times its time (passes x
// memory, which is what the time grows with), four lanes. A changed or foreign
// file must not make a password try cost gigabytes and minutes.
constexpr uint32_t kMaxKdfMemoryKib = 4 * kDefaultKdfParams.m_cost_kib;
constexpr uint64_t kMaxKdfWork = 4ull * kDefaultKdfParams.t_cost * kDefaultKdfParams.m_cost_kib;
constexpr uint32_t kMaxKdfLanes = 4;
// At least one pass, 8 MiB and one lane: below that a stored cost is damaged.
bool KdfParamsAboveMinimum(const KdfParams& params);
// More work than the bounds above.
bool KdfParamsTooCostly(const KdfParams& params);
// The bounds that every stored cost must meet before any work is done: above
// the minimum and not too costly.
bool KdfParamsAcceptable(const KdfParams& params);

class KeyFile;

namespace detail {
// KeyFile::SetKey with a given 32-byte salt, for reproducible test vectors only.
KeyFileError SetKeyWithSalt(KeyFile* file, const BoxKey& key, std::string_view password,
                            const KdfParams& params, bool restCrypt, const uint8_t* salt);
// KeyFile::AddRecoverySlot / AddSecurityKeySlot with given random parts.
KeyFileError AddRecoverySlotWith(KeyFile* file, const BoxKey& key,
                                 const uint8_t recoveryKey[kRecoveryKeySize],
                                 const uint8_t salt[kSlotSaltSize], std::string_view id);
KeyFileError AddSecurityKeySlotWith(KeyFile* file, const BoxKey& key, ByteView credentialId,
                                    const uint8_t salt[kSlotSaltSize],
                                    const uint8_t secret[kSecurityKeySecretSize], std::string_view id);
}  // namespace detail

class KeyFile {
 public:
  KeyFile();  // no parameters, no key

  // nullopt unless the text is a flat XML document with root "AmbrelKey".
  static std::optional<KeyFile> Parse(std::string_view text);
  std::string Serialize() const;

  // A numeric parameter, or -1 when absent or not a decimal number.
  long long GetParam(std::string_view name) const;
  void SetParam(std::string_view name, long long value);

  bool HasKey() const;  // a wrapped key is present (it may still be damaged)
  // The id of the box key the file holds (no password needed); false when
  // K_KEY_ID is missing or malformed.
  bool KeyId(uint8_t id[BoxKey::kIdSize]) const;
  bool RestCrypt() const;  // K_REST_CRYPT is 1

  // A new key file with a fresh random box key, which it also hands out.
  static std::optional<KeyFile> Create(std::string_view password, const KdfParams& params, bool restCrypt,
                                       BoxKey* key);
  // Stores the given box key wrapped under the password with a fresh salt;
  // the other parameters stay.
  KeyFileError SetKey(const BoxKey& key, std::string_view password, const KdfParams& params, bool restCrypt);
  KeyFileError Unlock(std::string_view password, BoxKey* key) const;
  // Re-wraps the same box key (stored files stay readable) with a fresh salt.
  KeyFileError ChangePassword(std::string_view oldPassword, std::string_view newPassword,
                              const KdfParams& newParams);

  // The slots (keyslots.h) in the order of their numbers; SlotDamaged when one
  // is malformed or two share an id.
  KeyFileError Slots(std::vector<KeySlot>* slots) const;
  // Replaces every recovery slot by one for a fresh recovery key, which it
  // hands out (a replaced recovery key no longer opens the box).
  KeyFileError SetRecoveryKey(const BoxKey& key, uint8_t recoveryKey[kRecoveryKeySize], std::string* id);
  KeyFileError UnlockWithRecoveryKey(const uint8_t recoveryKey[kRecoveryKeySize], BoxKey* key) const;
  // A slot for a security key: its credential and the hmac-secret output it
  // gave for salt (a fresh random salt, NewSlotSalt).
  KeyFileError AddSecurityKeySlot(const BoxKey& key, ByteView credentialId, const uint8_t salt[kSlotSaltSize],
                                  const uint8_t secret[kSecurityKeySecretSize], std::string* id);
  KeyFileError UnlockWithSecurityKey(std::string_view id, const uint8_t secret[kSecurityKeySecretSize],
                                     BoxKey* key) const;
  // Refused with LastUnlockMethod when neither the password nor a recovery
  // slot would remain.
  KeyFileError RemoveSlot(std::string_view id);
  static void NewSlotSalt(uint8_t salt[kSlotSaltSize]);

 private:
  friend KeyFileError detail::SetKeyWithSalt(KeyFile*, const BoxKey&, std::string_view, const KdfParams&,
                                             bool, const uint8_t*);
  friend KeyFileError detail::AddRecoverySlotWith(KeyFile*, const BoxKey&, const uint8_t*, const uint8_t*,
                                                  std::string_view);
  friend KeyFileError detail::AddSecurityKeySlotWith(KeyFile*, const BoxKey&, ByteView, const uint8_t*,
                                                     const uint8_t*, std::string_view);
  // Opens the box key from a slot with its slot key.
  KeyFileError OpenSlot(const KeySlot& slot, const uint8_t slotKey[32], BoxKey* key) const;
  KeyFileError AddSlot(const BoxKey& key, KeySlot slot, const uint8_t slotKey[32]);
  FlatXml doc_;
};

}  // namespace ambrel
