// The key file's slots (keyslots.h) and the recovery key's written form.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "ambrel/keyfile.h"

namespace ambrel {

namespace {

// Slot items in the key file's document are named with this prefix followed by the slot number,
// for example "K_SLOT_3".
constexpr std::string_view kSlotPrefix = "K_SLOT_";
// The first field of a slot line; any other kind is passed over but still has to be well formed.
constexpr std::string_view kRecoveryKind = "recovery", kSecurityKeyKind = "fido2";
// The HKDF info strings differ by kind, so the same secret and salt give a different slot key for
// a recovery slot than for a security-key slot.
constexpr std::string_view kRecoveryInfo = "ambrel recovery slot v1";
constexpr std::string_view kSecurityKeyInfo = "ambrel security key slot v1";
// A slot id is 4 bytes written as 8 hex digits.
constexpr size_t kIdDigits = 8;
constexpr int kGroupDigits = 6;
// Each group holds a 16-bit value times 11, and 65535 * 11 = 720885 still fits in six digits.
// Because 10^k is congruent to 1 or -1 modulo 11, changing any single digit by 1..9 leaves a
// number that is not a multiple of 11, so ParseRecoveryKey catches that typo.
constexpr unsigned kGroupFactor = 11;

std::string SlotName(int number) { return std::string(kSlotPrefix) + std::to_string(number); }

// The n of "K_SLOT_<n>" (1..kMaxKeySlots, no leading zero); 0 for any other name
// with the prefix; -1 for a name without it.
int SlotNumber(std::string_view name) {
  // Examples: "K_SLOT_4" gives 4; "K_SLOT_04", "K_SLOT_x" and "K_SLOT_" give 0; "NAME" gives -1.
  if (name.substr(0, kSlotPrefix.size()) != kSlotPrefix) return -1;
  const std::string_view digits = name.substr(kSlotPrefix.size());
  int number = 0;
  const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || at != digits.data() + digits.size() || digits.empty() || digits[0] == '0' ||
      number < 1 || number > kMaxKeySlots)
    return 0;
  return number;
}

// Splits on every ':' and always returns at least one field: "" gives one empty field, and "a::b"
// gives "a", "", "b". ParseSlot relies on this when it reads fields[0] without a size check.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t end = text.find(':', start);
    fields.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// The value must be exactly 8 characters, decode as hex, and read back identically through ToHex.
// Any spelling that ToHex would not produce is therefore refused, so each id has a single text
// form.
bool IsId(std::string_view text) {
  uint8_t bytes[kIdDigits / 2];
  return text.size() == kIdDigits && FromHex(text, bytes, sizeof bytes) && text == ToHex(bytes);
}

// One slot's line; false when it is malformed. A kind this program does not
// know is not malformed: known is then false and the slot is passed over.
bool ParseSlot(std::string_view text, KeySlot* slot, bool* known) {
  const std::vector<std::string_view> fields = SplitFields(text);
  *known = fields[0] == kRecoveryKind || fields[0] == kSecurityKeyKind;
  // An unknown kind still needs a non-empty kind and a valid id in the second field, so Slots can
  // check id uniqueness across every kind.
  if (!*known) return !fields[0].empty() && fields.size() >= 2 && IsId(fields[1]);
  const bool recovery = fields[0] == kRecoveryKind;
  // A recovery line is kind:id:salt:wrapped and a security-key line is
  // kind:id:salt:credential:wrapped. The wrapped key is always the last field, and salt and
  // wrapped must decode to exactly their array sizes.
  if (fields.size() != (recovery ? 4u : 5u) || !IsId(fields[1]) ||
      !FromHex(fields[2], slot->salt.data(), slot->salt.size()) ||
      !FromHex(fields.back(), slot->wrapped.data(), slot->wrapped.size()))
    return false;
  slot->kind = recovery ? KeySlotKind::Recovery : KeySlotKind::SecurityKey;
  slot->id = std::string(fields[1]);
  if (!recovery) {
    const std::string_view credential = fields[3];
    // The credential must be non-empty, even in length and no more than kMaxCredentialIdSize bytes
    // before the vector is sized for it.
    if (credential.empty() || credential.size() % 2 || credential.size() / 2 > kMaxCredentialIdSize)
      return false;
    slot->credentialId.resize(credential.size() / 2);
    if (!FromHex(credential, slot->credentialId.data(), slot->credentialId.size())) return false;
  }
  return true;
}

// Writes the same field order that ParseSlot reads.
std::string SlotLine(const KeySlot& slot) {
  std::string line(slot.kind == KeySlotKind::Recovery ? kRecoveryKind : kSecurityKeyKind);
  line += ':' + slot.id + ':' + ToHex(slot.salt);
  if (slot.kind == KeySlotKind::SecurityKey) line += ':' + ToHex(slot.credentialId);
  return line + ':' + ToHex(slot.wrapped);
}

// Derives the 32-byte key that wraps the file key, using HKDF-SHA256 over the secret with the
// slot's salt and the kind's info string.
bool SlotKey(ByteView secret, const uint8_t salt[kSlotSaltSize], std::string_view info, uint8_t out[32]) {
  return HkdfSha256(secret, ByteView(salt, kSlotSaltSize), AsBytes(info), out, 32);
}

// Random ids can collide, and AddSlot refuses an id already held by a known slot.
std::string NewSlotId() {
  uint8_t bytes[kIdDigits / 2];
  RandomBytes(bytes, sizeof bytes, RandomKind::Nonce);
  return ToHex(bytes);
}

}  // namespace

std::string FormatRecoveryKey(const uint8_t key[kRecoveryKeySize]) {
  std::string text;
  for (int group = 0; group < kRecoveryKeyGroups; ++group) {
    // Two key bytes form one big-endian 16-bit value. For example, 0x12 0x34 is 4660, and 4660 *
    // 11 = 51260 is written as "051260".
    const unsigned value = (unsigned{key[2 * group]} << 8 | key[2 * group + 1]) * kGroupFactor;
    char digits[kGroupDigits + 1];
    std::snprintf(digits, sizeof digits, "%06u", value);
    if (group) text += '-';
    text += digits;
  }
  return text;
}

RecoveryKeyFault ParseRecoveryKey(std::string_view text, uint8_t key[kRecoveryKeySize], int* badGroup) {
  std::vector<std::string_view> groups;
  // Dashes, spaces, tabs, CR and LF all separate groups, and runs of them collapse. Leading or
  // trailing separators make no empty group.
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '-' || text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n') {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && text[end] != '-' && text[end] != ' ' && text[end] != '\t' &&
           text[end] != '\r' && text[end] != '\n')
      ++end;
    groups.push_back(text.substr(at, end - at));
    at = end;
  }
  // A single unbroken run of exactly kRecoveryKeyGroups * 6 characters is cut into 6-character
  // groups, so the key may also be typed without separators.
  if (groups.size() == 1 && groups[0].size() == kRecoveryKeyGroups * kGroupDigits) {
    const std::string_view whole = groups[0];
    groups.clear();
    for (int group = 0; group < kRecoveryKeyGroups; ++group)
      groups.push_back(whole.substr(group * kGroupDigits, kGroupDigits));
  }
  if (groups.size() != kRecoveryKeyGroups) return RecoveryKeyFault::GroupCount;
  for (int group = 0; group < kRecoveryKeyGroups; ++group) {
    const std::string_view digits = groups[group];
    unsigned value = 0;
    const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A group must be exactly six characters, parse fully as an unsigned number (no sign), be a
    // multiple of 11, and give a quotient that fits in 16 bits.
    if (digits.size() != kGroupDigits || ec != std::errc() || at != digits.data() + digits.size() ||
        value % kGroupFactor || value / kGroupFactor > 0xFFFF) {
      // The group is reported 1-based. Groups before it have already been written into key.
      if (badGroup) *badGroup = group + 1;
      return RecoveryKeyFault::Group;
    }
    // Same big-endian order as FormatRecoveryKey.
    key[2 * group] = static_cast<uint8_t>(value / kGroupFactor >> 8);
    key[2 * group + 1] = static_cast<uint8_t>(value / kGroupFactor);
  }
  return RecoveryKeyFault::None;
}

// Walks the document items in order. A prefixed name with a bad number, a malformed line, or an id
// repeated across any kinds makes the whole result SlotDamaged, and slots may then be partly
// filled. Slots of unknown kind count toward id uniqueness but are not returned. The returned
// slots are sorted by number.
KeyFileError KeyFile::Slots(std::vector<KeySlot>* slots) const {
  slots->clear();
  std::vector<std::string> ids;
  for (const auto& [name, value] : doc_.items) {
    const int number = SlotNumber(name);
    if (number < 0) continue;
    KeySlot slot;
    bool known = false;
    if (number == 0 || !ParseSlot(value, &slot, &known)) return KeyFileError::SlotDamaged;
    // ParseSlot has succeeded at this point, which guarantees at least two fields.
    const std::string id(SplitFields(value)[1]);
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return KeyFileError::SlotDamaged;
    ids.push_back(id);
    if (!known) continue;
    slot.number = number;
    slots->push_back(std::move(slot));
  }
  std::sort(slots->begin(), slots->end(),
            [](const KeySlot& a, const KeySlot& b) { return a.number < b.number; });
  return KeyFileError::Ok;
}

void KeyFile::NewSlotSalt(uint8_t salt[kSlotSaltSize]) { RandomBytes(salt, kSlotSaltSize); }

// The result depends on where opening fails. A failed unwrap means the wrong secret for that
// slot's kind. An unwrap that gives an invalid key is CryptoFailure. A valid key whose id differs
// from this file's KeyId is ForeignSlot.
KeyFileError KeyFile::OpenSlot(const KeySlot& slot, const uint8_t slotKey[32], BoxKey* key) const {
  uint8_t id[BoxKey::kIdSize];
  if (!KeyId(id)) return KeyFileError::Damaged;
  SecureBytes plain(BoxKey::kKeySize);
  if (!AesKeyUnwrap(slotKey, slot.wrapped, plain.data()))
    return slot.kind == KeySlotKind::Recovery ? KeyFileError::WrongRecoveryKey
                                              : KeyFileError::WrongSecurityKey;
  BoxKey opened = BoxKey::FromBytes(plain.data());
  if (!opened.valid()) return KeyFileError::CryptoFailure;
  if (std::memcmp(opened.id(), id, BoxKey::kIdSize) != 0) return KeyFileError::ForeignSlot;
  *key = std::move(opened);
  return KeyFileError::Ok;
}

KeyFileError KeyFile::AddSlot(const BoxKey& key, KeySlot slot, const uint8_t slotKey[32]) {
  uint8_t id[BoxKey::kIdSize];
  // The key being wrapped must be the file's own key, as shown by its id.
  if (!key.valid() || !KeyId(id) || std::memcmp(id, key.id(), sizeof id) != 0)
    return KeyFileError::InvalidParameters;
  std::vector<KeySlot> slots;
  // Reading the slots first means a damaged file is never extended.
  if (const KeyFileError error = Slots(&slots); error != KeyFileError::Ok) return error;
  int number = 1;
  while (number <= kMaxKeySlots && doc_.Get(SlotName(number))) ++number;
  if (number > kMaxKeySlots) return KeyFileError::TooManySlots;
  for (const KeySlot& other : slots) {
    if (other.id == slot.id) return KeyFileError::InvalidParameters;
  }
  // The wrap output goes into the by-value slot, so the caller's KeySlot does not change.
  if (!AesKeyWrap(slotKey, ByteView(key.key(), BoxKey::kKeySize), slot.wrapped.data()))
    return KeyFileError::CryptoFailure;
  doc_.Set(SlotName(number), SlotLine(slot));
  return KeyFileError::Ok;
}

// Takes the salt and id from the caller, whereas SetRecoveryKey passes fresh random ones.
KeyFileError detail::AddRecoverySlotWith(KeyFile* file, const BoxKey& key,
                                         const uint8_t recoveryKey[kRecoveryKeySize],
                                         const uint8_t salt[kSlotSaltSize], std::string_view id) {
  if (!IsId(id)) return KeyFileError::InvalidParameters;
  KeySlot slot;
  slot.kind = KeySlotKind::Recovery;
  slot.id = std::string(id);
  std::copy(salt, salt + kSlotSaltSize, slot.salt.begin());
  SecureBytes slotKey(32);
  if (!SlotKey(ByteView(recoveryKey, kRecoveryKeySize), salt, kRecoveryInfo, slotKey.data()))
    return KeyFileError::CryptoFailure;
  return file->AddSlot(key, std::move(slot), slotKey.data());
}

KeyFileError detail::AddSecurityKeySlotWith(KeyFile* file, const BoxKey& key, ByteView credentialId,
                                            const uint8_t salt[kSlotSaltSize],
                                            const uint8_t secret[kSecurityKeySecretSize],
                                            std::string_view id) {
  if (!IsId(id) || credentialId.empty() || credentialId.size() > kMaxCredentialIdSize)
    return KeyFileError::InvalidParameters;
  KeySlot slot;
  slot.kind = KeySlotKind::SecurityKey;
  slot.id = std::string(id);
  std::copy(salt, salt + kSlotSaltSize, slot.salt.begin());
  slot.credentialId.assign(credentialId.begin(), credentialId.end());
  SecureBytes slotKey(32);
  if (!SlotKey(ByteView(secret, kSecurityKeySecretSize), salt, kSecurityKeyInfo, slotKey.data()))
    return KeyFileError::CryptoFailure;
  return file->AddSlot(key, std::move(slot), slotKey.data());
}

KeyFileError KeyFile::SetRecoveryKey(const BoxKey& key, uint8_t recoveryKey[kRecoveryKeySize],
                                     std::string* id) {
  std::vector<KeySlot> slots;
  if (const KeyFileError error = Slots(&slots); error != KeyFileError::Ok) return error;
  // Work on a copy: the file changes only when the new slot is in.
  KeyFile changed = *this;
  // Every existing recovery slot is dropped from the copy, so the new recovery key replaces all
  // earlier ones.
  for (const KeySlot& slot : slots) {
    if (slot.kind == KeySlotKind::Recovery) {
      auto& items = changed.doc_.items;
      const std::string name = SlotName(slot.number);
      items.erase(
          std::remove_if(items.begin(), items.end(), [&](const auto& item) { return item.first == name; }),
          items.end());
    }
  }
  SecureBytes fresh(kRecoveryKeySize);
  uint8_t salt[kSlotSaltSize];
  RandomBytes(fresh.data(), kRecoveryKeySize);
  NewSlotSalt(salt);
  const std::string newId = NewSlotId();
  // On failure, neither *this nor recoveryKey is touched.
  const KeyFileError error = detail::AddRecoverySlotWith(&changed, key, fresh.data(), salt, newId);
  if (error == KeyFileError::Ok) {
    *this = std::move(changed);
    std::copy(fresh.data(), fresh.data() + kRecoveryKeySize, recoveryKey);
    if (id) *id = newId;
  }
  return error;
}

// Tries every recovery slot and returns Ok on the first that opens. WrongRecoveryKey comes back
// only if every attempt was a wrong-key unwrap, or if there are no recovery slots at all.
// Otherwise the last other error is returned, for example ForeignSlot.
KeyFileError KeyFile::UnlockWithRecoveryKey(const uint8_t recoveryKey[kRecoveryKeySize], BoxKey* key) const {
  std::vector<KeySlot> slots;
  if (const KeyFileError error = Slots(&slots); error != KeyFileError::Ok) return error;
  KeyFileError result = KeyFileError::WrongRecoveryKey;
  for (const KeySlot& slot : slots) {
    if (slot.kind != KeySlotKind::Recovery) continue;
    SecureBytes slotKey(32);
    if (!SlotKey(ByteView(recoveryKey, kRecoveryKeySize), slot.salt.data(), kRecoveryInfo, slotKey.data()))
      return KeyFileError::CryptoFailure;
    const KeyFileError error = OpenSlot(slot, slotKey.data(), key);
    if (error == KeyFileError::Ok) return error;
    if (error != KeyFileError::WrongRecoveryKey) result = error;
  }
  return result;
}

KeyFileError KeyFile::AddSecurityKeySlot(const BoxKey& key, ByteView credentialId,
                                         const uint8_t salt[kSlotSaltSize],
                                         const uint8_t secret[kSecurityKeySecretSize], std::string* id) {
  const std::string newId = NewSlotId();
  const KeyFileError error = detail::AddSecurityKeySlotWith(this, key, credentialId, salt, secret, newId);
  if (error == KeyFileError::Ok && id) *id = newId;
  return error;
}

KeyFileError KeyFile::UnlockWithSecurityKey(std::string_view id, const uint8_t secret[kSecurityKeySecretSize],
                                            BoxKey* key) const {
  std::vector<KeySlot> slots;
  if (const KeyFileError error = Slots(&slots); error != KeyFileError::Ok) return error;
  for (const KeySlot& slot : slots) {
    // Only the slot with the given id is tried, and NoSuchSlot is returned when there is none.
    if (slot.kind != KeySlotKind::SecurityKey || slot.id != id) continue;
    SecureBytes slotKey(32);
    if (!SlotKey(ByteView(secret, kSecurityKeySecretSize), slot.salt.data(), kSecurityKeyInfo,
                 slotKey.data()))
      return KeyFileError::CryptoFailure;
    return OpenSlot(slot, slotKey.data(), key);
  }
  return KeyFileError::NoSuchSlot;
}

KeyFileError KeyFile::RemoveSlot(std::string_view id) {
  std::vector<KeySlot> slots;
  if (const KeyFileError error = Slots(&slots); error != KeyFileError::Ok) return error;
  const auto removed =
      std::find_if(slots.begin(), slots.end(), [&](const KeySlot& slot) { return slot.id == id; });
  if (removed == slots.end()) return KeyFileError::NoSuchSlot;
  // Counts recovery slots other than the one being removed; security-key slots do not count.
  const bool recoveryLeft = std::any_of(slots.begin(), slots.end(), [&](const KeySlot& slot) {
    return &slot != &*removed && slot.kind == KeySlotKind::Recovery;
  });
  // Removal is allowed while the file holds its key or another recovery slot remains. For example,
  // a file without a key that has one recovery slot and one security-key slot cannot lose the
  // recovery slot.
  if (!HasKey() && !recoveryLeft) return KeyFileError::LastUnlockMethod;
  const std::string name = SlotName(removed->number);
  auto& items = doc_.items;
  // Erases every item with that name.
  items.erase(
      std::remove_if(items.begin(), items.end(), [&](const auto& item) { return item.first == name; }),
      items.end());
  return KeyFileError::Ok;
}

}  // namespace ambrel
