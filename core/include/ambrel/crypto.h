// The cryptographic building blocks of Ambrel, all taken from libgcrypt:
// random bytes, SHA-256, HKDF-SHA256, Argon2id, AES key wrap, and memory that
// holds secrets (locked where the system allows it, wiped before it is freed).
// Every function initialises libgcrypt on first use; callers need not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ambrel/secret.h"

struct gcry_md_handle;      // libgcrypt's digest handle
struct gcry_cipher_handle;  // libgcrypt's cipher handle

namespace ambrel {

using ByteView = std::span<const uint8_t>;

inline ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Initialises libgcrypt once per process (version check, 1 MiB of secure
// memory that grows on demand, initialisation finished). Thread-safe; false
// only when the linked libgcrypt is older than the one we were built with.
bool CryptoInit();

// A buffer in libgcrypt's secure memory, wiped and freed when destroyed.
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t size);  // zero-filled; throws std::bad_alloc
  ~SecureBytes();
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  ByteView view() const { return {data_, size_}; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

enum class RandomKind {
  Key,    // keys and salts: libgcrypt's strong random level
  Nonce,  // values that must only be unpredictable and unique
};
void RandomBytes(uint8_t* out, size_t size, RandomKind kind = RandomKind::Key);

constexpr size_t kSha256Size = 32;
void Sha256(ByteView data, uint8_t out[kSha256Size]);

// HMAC-SHA256 (RFC 2104) of data under key; false only when libgcrypt fails.
bool HmacSha256(ByteView key, ByteView data, uint8_t out[kSha256Size]);

// HMAC-SHA256 fed piece by piece; Restart begins a new message under the same
// key without setting it again. Write and Final only after SetKey succeeded.
// An AES-256-GCM handle of libgcrypt (secure memory), taken from a few idle
// ones when it can be: opening a handle takes libgcrypt's global lock and
// polls the system, which threads working through many small files side by
// side would otherwise wait on for every file. Handed back keyed with zeros,
// so that no key outlives its user.
class GcmHandle {
 public:
  GcmHandle() = default;
  ~GcmHandle();
  GcmHandle(const GcmHandle&) = delete;
  GcmHandle& operator=(const GcmHandle&) = delete;

  // A handle ready to be keyed; false only when libgcrypt fails.
  bool Open();
  ::gcry_cipher_handle* get() const { return h_; }

 private:
  ::gcry_cipher_handle* h_ = nullptr;
};

// Its digest handle comes from a few idle ones like GcmHandle's.
class HmacSha256Stream {
 public:
  HmacSha256Stream() = default;
  ~HmacSha256Stream();
  HmacSha256Stream(const HmacSha256Stream&) = delete;
  HmacSha256Stream& operator=(const HmacSha256Stream&) = delete;

  // Sets the key (an empty key is valid) and begins a message; false only
  // when libgcrypt fails.
  bool SetKey(ByteView key);
  void Restart();
  void Write(const void* data, size_t size);
  void Write(uint8_t byte) { Write(&byte, 1); }
  void Final(uint8_t out[kSha256Size]);

 private:
  ::gcry_md_handle* h_ = nullptr;
};

// HKDF with HMAC-SHA256 (RFC 5869): extract with the salt (an empty salt means
// 32 zero bytes), expand with info to outSize bytes (at most 255 * 32).
bool HkdfSha256(ByteView ikm, ByteView salt, ByteView info, uint8_t* out, size_t outSize);

// Argon2id cost parameters: passes, memory in KiB, lanes.
struct KdfParams {
  uint32_t t_cost = 0;
  uint32_t m_cost_kib = 0;
  uint32_t parallelism = 0;
};

// Argon2id (version 0x13) of a password into a 32-byte key. False for an
// empty password, parameters below the RFC 9106 minimums, or when libgcrypt
// cannot get the memory.
bool Argon2id(ByteView password, ByteView salt, const KdfParams& params, uint8_t out[32]);

// AES key wrap (RFC 3394) under a 256-bit key-encryption key. The wrapped form
// is 8 bytes longer than the key. Unwrapping fails when the KEK is not the one
// that wrapped (a wrong password) or the wrapped bytes were changed.
constexpr size_t kKeyWrapOverhead = 8;
bool AesKeyWrap(const uint8_t kek[32], ByteView key, uint8_t* out);
bool AesKeyUnwrap(const uint8_t kek[32], ByteView wrapped, uint8_t* out);

// Upper-case hex of bytes; reading accepts either case and nothing else, and
// requires exactly 2 * size characters.
std::string ToHex(ByteView bytes);
bool FromHex(std::string_view text, uint8_t* out, size_t size);

// A fresh ending for a temporary sibling of a file, ".~{8 hex digits}.tmp"
// (random, so a name taken by another writer is simply tried again).
std::string TempSiblingSuffix();

// The key of a box: 32 random bytes, and its 16-byte id, the first 16 bytes of
// HKDF-SHA256(key, no salt, "ambrel key id v1"). The id travels in stored
// files and key files in the clear; it tells which box a file belongs to.
class BoxKey {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kIdSize = 16;

  BoxKey() = default;  // empty: valid() is false
  static BoxKey Generate();
  static BoxKey FromBytes(const uint8_t key[kKeySize]);
  // The id a key must carry; false only when libgcrypt fails.
  static bool DeriveId(const uint8_t key[kKeySize], uint8_t id[kIdSize]);

  bool valid() const { return bytes_.size() != 0; }
  const uint8_t* key() const { return bytes_.data(); }
  const uint8_t* id() const { return bytes_.data() + kKeySize; }

 private:
  SecureBytes bytes_;  // key, then id
};

}  // namespace ambrel
