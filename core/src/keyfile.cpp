/*
 * Keeps a box key wrapped under a password in a FlatXml document with a fixed root name. SetKey
 * draws a random 32-byte salt, Argon2id derives a 32-byte key-encryption key from the password and
 * salt, and AES key wrap seals the box key under it. The format, KDF name, costs, salt, wrapped
 * key, key id and rest-crypt flag are then stored as fields. Unlock validates every field before
 * running Argon2id, unwraps with the rederived key and compares the result with the stored id.
 * ChangePassword runs Unlock with the old password and then SetKey with the new one.
 */
#include "ambrel/keyfile.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace ambrel {

namespace {

constexpr std::string_view kRoot = "AmbrelKey";
// These are the field names in the document; Unlock reports any of them absent or malformed as
// damage.
constexpr std::string_view kFormat = "K_FORMAT", kKdf = "K_KDF", kKdfT = "K_KDF_T", kKdfM = "K_KDF_M",
                           kKdfP = "K_KDF_P", kSalt = "K_SALT", kWrappedKey = "K_WRAPPED_KEY",
                           kKeyId = "K_KEY_ID", kRestCrypt = "K_REST_CRYPT";
constexpr std::string_view kArgon2id = "argon2id";
constexpr size_t kSaltSize = 32;
// Byte size of a wrapped box key: the key itself plus the wrap's overhead.
constexpr size_t kWrappedSize = BoxKey::kKeySize + kKeyWrapOverhead;

// A stored cost as the KDF takes it; absent (-1) and values beyond 32 bits
// become 0, below the minimum: the field is damaged, not merely costly.
uint32_t Narrow(long long value) {
  return value >= 0 && value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

// Returns true only when the field exists and FromHex accepts its text for size bytes into out.
bool HexField(const FlatXml& doc, std::string_view name, uint8_t* out, size_t size) {
  const auto text = doc.Get(name);
  return text && FromHex(*text, out, size);
}

}  // namespace

const char* KeyFileErrorText(KeyFileError error) {
  switch (error) {
    case KeyFileError::Ok:
      return "The key was opened.";
    case KeyFileError::WrongPassword:
      return "The password is not correct.";
    case KeyFileError::Damaged:
      return "The key file is damaged.";
    case KeyFileError::InvalidParameters:
      return "The password is empty or the key derivation parameters are out of bounds.";
    case KeyFileError::CryptoFailure:
      return "The key could not be derived: the cryptographic library failed or memory ran short.";
    case KeyFileError::TooCostly:
      return "The key file asks for more work to check a password than this program allows "
             "(at most 256 MiB of memory and four times its own time).";
    case KeyFileError::SlotDamaged:
      return "A key slot of the key file is damaged.";
    case KeyFileError::WrongRecoveryKey:
      return "The recovery key does not open this box.";
    case KeyFileError::WrongSecurityKey:
      return "The security key does not open this box.";
    case KeyFileError::ForeignSlot:
      return "A key slot of the key file belongs to another box.";
    case KeyFileError::NoSuchSlot:
      return "The key file has no such key slot.";
    case KeyFileError::LastUnlockMethod:
      return "The box would have neither a password nor a recovery key left.";
    case KeyFileError::TooManySlots:
      return "The key file has no free key slot.";
  }
  // An enum value not listed in the switch falls through to this text.
  return "Unknown error.";
}

bool KdfParamsAboveMinimum(const KdfParams& p) {
  // The floor is at least one pass, 8 MiB (8192 KiB) of memory and one lane.
  return p.t_cost >= 1 && p.m_cost_kib >= 8 * 1024 && p.parallelism >= 1;
}

bool KdfParamsTooCostly(const KdfParams& p) {
  // The product is taken in 64 bits. Two 32-bit costs multiply to less than 2^64, so the work
  // bound cannot be dodged by wraparound.
  return p.m_cost_kib > kMaxKdfMemoryKib || p.parallelism > kMaxKdfLanes ||
         uint64_t{p.t_cost} * p.m_cost_kib > kMaxKdfWork;
}

bool KdfParamsAcceptable(const KdfParams& p) { return KdfParamsAboveMinimum(p) && !KdfParamsTooCostly(p); }

// A new file holds only its root; SetKey adds the fields.
KeyFile::KeyFile() { doc_.root = kRoot; }

// Only the flat shape and the root name are checked here; the contents of the fields are left to
// Unlock.
std::optional<KeyFile> KeyFile::Parse(std::string_view text) {
  auto doc = ParseFlatXml(text);
  if (!doc || doc->root != kRoot) return std::nullopt;
  KeyFile file;
  file.doc_ = std::move(*doc);
  return file;
}

std::string KeyFile::Serialize() const { return WriteFlatXml(doc_); }

// Returns -1 when the field is absent, empty, out of range or not wholly a decimal integer. For
// example "12x", " 12" and "+12" all give -1, while "-3" gives -3.
long long KeyFile::GetParam(std::string_view name) const {
  const auto text = doc_.Get(name);
  if (!text || text->empty()) return -1;
  long long value = 0;
  const char* end = text->data() + text->size();
  const auto [at, ec] = std::from_chars(text->data(), end, value);
  return ec == std::errc() && at == end ? value : -1;
}

void KeyFile::SetParam(std::string_view name, long long value) { doc_.Set(name, std::to_string(value)); }

// Checks only that the field is present; its content may still fail Unlock.
bool KeyFile::HasKey() const { return doc_.Get(kWrappedKey).has_value(); }

bool KeyFile::KeyId(uint8_t id[BoxKey::kIdSize]) const { return HexField(doc_, kKeyId, id, BoxKey::kIdSize); }

// A missing or malformed flag reads as false.
bool KeyFile::RestCrypt() const { return GetParam(kRestCrypt) == 1; }

std::optional<KeyFile> KeyFile::Create(std::string_view password, const KdfParams& params, bool restCrypt,
                                       BoxKey* key) {
  KeyFile file;
  BoxKey fresh = BoxKey::Generate();
  // The caller's key is written only after the file has been fully set.
  if (!fresh.valid() || file.SetKey(fresh, password, params, restCrypt) != KeyFileError::Ok)
    return std::nullopt;
  *key = std::move(fresh);
  return file;
}

KeyFileError KeyFile::SetKey(const BoxKey& key, std::string_view password, const KdfParams& params,
                             bool restCrypt) {
  uint8_t salt[kSaltSize];
  RandomBytes(salt, sizeof salt);
  return detail::SetKeyWithSalt(this, key, password, params, restCrypt, salt);
}

KeyFileError detail::SetKeyWithSalt(KeyFile* file, const BoxKey& key, std::string_view password,
                                    const KdfParams& params, bool restCrypt, const uint8_t* salt) {
  // All checks run before the document is touched, so a failed call leaves any existing fields
  // intact.
  if (password.empty() || !KdfParamsAcceptable(params)) return KeyFileError::InvalidParameters;
  SecureBytes kek(32);
  uint8_t wrapped[kWrappedSize];
  if (!key.valid() || !Argon2id(AsBytes(password), ByteView(salt, kSaltSize), params, kek.data()) ||
      !AesKeyWrap(kek.data(), ByteView(key.key(), BoxKey::kKeySize), wrapped))
    return KeyFileError::CryptoFailure;
  FlatXml& doc = file->doc_;
  // Set replaces existing fields in place, so a password change rewrites the same fields and
  // leaves other parsed fields untouched.
  doc.Set(kFormat, "1");
  doc.Set(kKdf, kArgon2id);
  file->SetParam(kKdfT, params.t_cost);
  file->SetParam(kKdfM, params.m_cost_kib);
  file->SetParam(kKdfP, params.parallelism);
  doc.Set(kSalt, ToHex(ByteView(salt, kSaltSize)));
  doc.Set(kWrappedKey, ToHex(wrapped));
  doc.Set(kKeyId, ToHex(ByteView(key.id(), BoxKey::kIdSize)));
  file->SetParam(kRestCrypt, restCrypt ? 1 : 0);
  return KeyFileError::Ok;
}

KeyFileError KeyFile::Unlock(std::string_view password, BoxKey* key) const {
  // Everything is checked before Argon2 runs: a changed file must not make us
  // spend absurd time or memory.
  const KdfParams params{Narrow(GetParam(kKdfT)), Narrow(GetParam(kKdfM)), Narrow(GetParam(kKdfP))};
  const long long rest = GetParam(kRestCrypt);
  uint8_t salt[kSaltSize], wrapped[kWrappedSize], id[BoxKey::kIdSize];
  // Comparing the optional from Get with the name treats an absent KDF field as damage. An absent
  // rest flag reads as -1 and fails the 0-or-1 check.
  if (GetParam(kFormat) != 1 || doc_.Get(kKdf) != kArgon2id || !KdfParamsAboveMinimum(params) ||
      (rest != 0 && rest != 1) || !HexField(doc_, kSalt, salt, sizeof salt) ||
      !HexField(doc_, kWrappedKey, wrapped, sizeof wrapped) || !HexField(doc_, kKeyId, id, sizeof id))
    return KeyFileError::Damaged;
  // Reached only for a well-formed file whose costs exceed this program's limits, so such a file
  // is refused before any work is spent on the password.
  if (KdfParamsTooCostly(params)) return KeyFileError::TooCostly;

  // No key file is ever made with an empty password (Argon2 refuses one).
  if (password.empty()) return KeyFileError::WrongPassword;
  SecureBytes kek(32), plain(BoxKey::kKeySize);
  if (!Argon2id(AsBytes(password), salt, params, kek.data())) return KeyFileError::CryptoFailure;
  // A wrong password shows up here: the rederived key fails the key-wrap integrity check.
  if (!AesKeyUnwrap(kek.data(), wrapped, plain.data())) return KeyFileError::WrongPassword;
  BoxKey opened = BoxKey::FromBytes(plain.data());
  if (!opened.valid()) return KeyFileError::CryptoFailure;
  // The unwrap succeeded, so the password fits, but the key's id differs from the stored one; this
  // counts as damage.
  if (std::memcmp(opened.id(), id, BoxKey::kIdSize) != 0) return KeyFileError::Damaged;
  *key = std::move(opened);
  return KeyFileError::Ok;
}

KeyFileError KeyFile::ChangePassword(std::string_view oldPassword, std::string_view newPassword,
                                     const KdfParams& newParams) {
  // The new parameters are checked before the Argon2id run in Unlock. An empty new password is
  // caught only later, by SetKey, after the file has been unlocked.
  if (!KdfParamsAcceptable(newParams)) return KeyFileError::InvalidParameters;
  BoxKey key;
  if (const KeyFileError error = Unlock(oldPassword, &key); error != KeyFileError::Ok) return error;
  // Keeps the current rest-crypt flag and draws a fresh salt; if this fails, the document is left
  // unchanged.
  return SetKey(key, newPassword, newParams, RestCrypt());
}

}  // namespace ambrel
