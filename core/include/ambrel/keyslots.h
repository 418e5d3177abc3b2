// Further ways to open a box key beside the password: a recovery key (128
// random bits written as 48 digits) and security keys (FIDO2 hmac-secret). Each
// is a slot of the key file, the child K_SLOT_<n> (n = 1..16), one line of
// fields separated by ':':
//
//   recovery:<id>:<salt>:<wrapped>
//   fido2:<id>:<salt>:<credential id>:<wrapped>
//
//   id             8 hex digits, unique in the file
//   salt           32 bytes, hex
//   credential id  1..1023 bytes, hex: the security key's credential
//   wrapped        40 bytes, hex: AES key wrap of the box key under the slot key
//
//   recovery slot key     = HKDF-SHA256(recovery key (16 bytes), salt, "ambrel recovery slot v1")
//   security key slot key = HKDF-SHA256(hmac-secret output (32 bytes), salt, "ambrel security key slot v1")
//
// The security key's hmac-secret is asked with the slot's salt. The password's
// own slot stays where it always was (K_SALT, K_WRAPPED_KEY, ...): a key file
// without slots is today's, and adding or removing a slot re-wraps nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// A recovery key: 16 random bytes, written as eight groups of six digits joined
// by '-', each group a 16-bit value times 11 (so that a mistyped digit or two
// swapped neighbours show in the group where they are).
constexpr size_t kRecoveryKeySize = 16;
constexpr int kRecoveryKeyGroups = 8;
std::string FormatRecoveryKey(const uint8_t key[kRecoveryKeySize]);

enum class RecoveryKeyFault {
  None,
  GroupCount,  // not eight groups of six digits (or 48 digits in one piece)
  Group,       // the group badGroup (1..8) is not a valid group
};
// Reads a recovery key as FormatRecoveryKey writes it; groups may also be
// separated by spaces, or the 48 digits written in one piece. badGroup (may be
// null) gets the first bad group with RecoveryKeyFault::Group.
RecoveryKeyFault ParseRecoveryKey(std::string_view text, uint8_t key[kRecoveryKeySize], int* badGroup);

enum class KeySlotKind { Recovery, SecurityKey };

struct KeySlot {
  int number = 0;  // the n of K_SLOT_<n>
  KeySlotKind kind = KeySlotKind::Recovery;
  std::string id;  // 8 hex digits
  std::array<uint8_t, 32> salt{};
  std::vector<uint8_t> credentialId;  // a security key's; empty for a recovery slot
  std::array<uint8_t, 40> wrapped{};
};

constexpr int kMaxKeySlots = 16;
constexpr size_t kMaxCredentialIdSize = 1023;
constexpr size_t kSlotSaltSize = 32;
constexpr size_t kSecurityKeySecretSize = 32;

}  // namespace ambrel
