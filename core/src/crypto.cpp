#include "ambrel/crypto.h"

#include <gcrypt.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ambrel {

namespace {

constexpr size_t kSecureMemory = 1 << 20;

// A cipher or digest handle closed on every path.
struct CipherHandle {
  gcry_cipher_hd_t h = nullptr;
  ~CipherHandle() { gcry_cipher_close(h); }
};

bool OpenKeyWrap(CipherHandle& c, const uint8_t kek[32]) {
  return CryptoInit() &&
         !gcry_cipher_open(&c.h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_AESWRAP, GCRY_CIPHER_SECURE) &&
         !gcry_cipher_setkey(c.h, kek, 32);
}

// Idle libgcrypt handles, at most a few: taking and giving one back holds a
// lock of ours for a moment instead of libgcrypt's for an entropy poll. The
// pools live as long as the process (no handle is closed behind a user that
// ends late), holding only handles keyed with zeros.
const uint8_t kZeroKey[32] = {};

template <typename Handle>
class IdleHandles {
 public:
  using Open = gcry_error_t (*)(Handle*);
  using Close = void (*)(Handle);
  using SetKey = gcry_error_t (*)(Handle, const void*, size_t);
  IdleHandles(Open open, Close close, SetKey setKey) : open_(open), close_(close), setKey_(setKey) {
    idle_.reserve(kMaxIdle);
  }
  // An idle handle, or a new one; null when libgcrypt fails.
  Handle TakeOrOpen() {
    if (!CryptoInit()) return nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        Handle h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    Handle h = nullptr;
    return open_(&h) ? nullptr : h;
  }
  // Keys h with zeros and keeps it, or closes it (when it cannot be cleared
  // or enough are idle).
  void GiveBack(Handle h) {
    if (!setKey_(h, kZeroKey, sizeof kZeroKey)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(h);
        return;
      }
    }
    close_(h);
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex mutex_;
  std::vector<Handle> idle_;
  const Open open_;
  const Close close_;
  const SetKey setKey_;
};

IdleHandles<gcry_cipher_hd_t>& IdleGcm() {
  static auto* pool = new IdleHandles<gcry_cipher_hd_t>(
      [](gcry_cipher_hd_t* h) {
        return gcry_cipher_open(h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, GCRY_CIPHER_SECURE);
      },
      gcry_cipher_close, gcry_cipher_setkey);
  return *pool;
}

IdleHandles<gcry_md_hd_t>& IdleHmac() {
  static auto* pool = new IdleHandles<gcry_md_hd_t>(
      [](gcry_md_hd_t* h) {
        return gcry_md_open(h, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC | GCRY_MD_FLAG_SECURE);
      },
      gcry_md_close, gcry_md_setkey);
  return *pool;
}

}  // namespace

GcmHandle::~GcmHandle() {
  if (h_) IdleGcm().GiveBack(h_);
}

bool GcmHandle::Open() {
  if (h_) return true;
  h_ = IdleGcm().TakeOrOpen();
  return h_ && !gcry_cipher_reset(h_);  // a reused handle starts afresh
}

bool CryptoInit() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return;
    // Locking memory needs privileges that a user process may lack; the pool
    // is used either way, so the warning would only alarm.
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, static_cast<unsigned>(kSecureMemory));
    gcry_control(GCRYCTL_INIT_SECMEM, kSecureMemory, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ready = true;
  });
  return ready;
}

SecureBytes::SecureBytes(size_t size) {
  if (size == 0) return;
  CryptoInit();
  data_ = static_cast<uint8_t*>(gcry_calloc_secure(1, size));
  if (!data_) throw std::bad_alloc();
  size_ = size;
}

SecureBytes::~SecureBytes() { Release(); }

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecureBytes::Release() {
  WipeMemory(data_, size_);
  gcry_free(data_);
  data_ = nullptr;
  size_ = 0;
}

namespace {

#ifndef _WIN32
// Counts the forks of this process, so that a child never hands out nonces
// its parent drew before the fork.
std::atomic<unsigned> forks{0};
#endif

// Nonces drawn ahead for one thread, a few hundred bytes at a time: each draw
// from libgcrypt takes its lock and polls the system, which threads storing
// many small files side by side would otherwise wait on for every file.
// Nonces are no secret; the reserve has no destructor, so that a thread that
// outlives this library (unloaded from a shell) has nothing of it to run.
class NonceReserve {
 public:
  void Take(uint8_t* out, size_t size) {
#ifndef _WIN32
    if (const unsigned now = forks.load(std::memory_order_relaxed); now != forks_) {
      forks_ = now;
      used_ = sizeof bytes_;
    }
#endif
    while (size > 0) {
      if (used_ == sizeof bytes_) {
        gcry_create_nonce(bytes_, sizeof bytes_);
        used_ = 0;
      }
      const size_t step = std::min(size, sizeof bytes_ - used_);
      std::memcpy(out, bytes_ + used_, step);
      used_ += step;
      out += step;
      size -= step;
    }
  }

 private:
  uint8_t bytes_[512];
  size_t used_ = sizeof bytes_;
#ifndef _WIN32
  unsigned forks_ = 0;
#endif
};

}  // namespace

void RandomBytes(uint8_t* out, size_t size, RandomKind kind) {
  CryptoInit();
  if (kind == RandomKind::Key) {
    gcry_randomize(out, size, GCRY_STRONG_RANDOM);
    return;
  }
#ifndef _WIN32
  static std::once_flag watchForks;
  std::call_once(watchForks, [] { pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }); });
#endif
  thread_local NonceReserve reserve;
  reserve.Take(out, size);
}

void Sha256(ByteView data, uint8_t out[kSha256Size]) {
  CryptoInit();
  gcry_md_hash_buffer(GCRY_MD_SHA256, out, data.data(), data.size());
}

HmacSha256Stream::~HmacSha256Stream() {
  if (h_) IdleHmac().GiveBack(h_);
}

bool HmacSha256Stream::SetKey(ByteView key) {
  if (!h_) h_ = IdleHmac().TakeOrOpen();
  if (!h_) return false;
  // An empty key is a valid HMAC key; libgcrypt wants at least one byte to point at.
  const uint8_t none = 0;
  return !gcry_md_setkey(h_, key.empty() ? &none : key.data(), key.size());
}

void HmacSha256Stream::Restart() { gcry_md_reset(h_); }  // keeps the key

void HmacSha256Stream::Write(const void* data, size_t size) { gcry_md_write(h_, data, size); }

void HmacSha256Stream::Final(uint8_t out[kSha256Size]) {
  std::memcpy(out, gcry_md_read(h_, GCRY_MD_SHA256), kSha256Size);
}

bool HmacSha256(ByteView key, ByteView data, uint8_t out[kSha256Size]) {
  HmacSha256Stream hmac;
  if (!hmac.SetKey(key)) return false;
  hmac.Write(data.data(), data.size());
  hmac.Final(out);
  return true;
}

bool HkdfSha256(ByteView ikm, ByteView salt, ByteView info, uint8_t* out, size_t outSize) {
  if (outSize > 255 * kSha256Size) return false;
  HmacSha256Stream hmac;

  // Extract: PRK = HMAC(salt, IKM).
  const uint8_t zeros[kSha256Size] = {};
  if (salt.empty()) salt = ByteView(zeros, sizeof zeros);
  if (!hmac.SetKey(salt)) return false;
  hmac.Write(ikm.data(), ikm.size());
  SecureBytes prk(kSha256Size);
  hmac.Final(prk.data());

  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
  if (!hmac.SetKey(ByteView(prk.data(), prk.size()))) return false;
  SecureBytes block(kSha256Size);
  for (size_t done = 0, i = 1; done < outSize; ++i) {
    hmac.Restart();
    if (i > 1) hmac.Write(block.data(), block.size());
    hmac.Write(info.data(), info.size());
    hmac.Write(static_cast<uint8_t>(i));
    hmac.Final(block.data());
    const size_t n = std::min(kSha256Size, outSize - done);
    std::memcpy(out + done, block.data(), n);
    done += n;
  }
  return true;
}

bool Argon2id(ByteView password, ByteView salt, const KdfParams& params, uint8_t out[32]) {
  // libgcrypt leaves these minimums of RFC 9106 to its callers.
  if (params.t_cost < 1 || params.parallelism < 1 || params.parallelism > 0xFFFFFF ||
      params.m_cost_kib / 8 < params.parallelism || !CryptoInit())
    return false;
  const unsigned long p[4] = {32, params.t_cost, params.m_cost_kib, params.parallelism};
  gcry_kdf_hd_t h = nullptr;
  gcry_error_t err = gcry_kdf_open(&h, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, p, 4, password.data(),
                                   password.size(), salt.data(), salt.size(), nullptr, 0, nullptr, 0);
  if (err) return false;
  err = gcry_kdf_compute(h, nullptr);
  if (!err) err = gcry_kdf_final(h, 32, out);
  gcry_kdf_close(h);
  return !err;
}

bool AesKeyWrap(const uint8_t kek[32], ByteView key, uint8_t* out) {
  if (key.size() < 16 || key.size() % 8 != 0) return false;
  CipherHandle c;
  return OpenKeyWrap(c, kek) &&
         !gcry_cipher_encrypt(c.h, out, key.size() + kKeyWrapOverhead, key.data(), key.size());
}

bool AesKeyUnwrap(const uint8_t kek[32], ByteView wrapped, uint8_t* out) {
  if (wrapped.size() < 24 || wrapped.size() % 8 != 0) return false;
  CipherHandle c;
  return OpenKeyWrap(c, kek) &&
         !gcry_cipher_decrypt(c.h, out, wrapped.size() - kKeyWrapOverhead, wrapped.data(), wrapped.size());
}

std::string ToHex(ByteView bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

std::string TempSiblingSuffix() {
  uint8_t random[4];
  RandomBytes(random, sizeof random, RandomKind::Nonce);
  return ".~" + ToHex(ByteView(random, sizeof random)) + ".tmp";
}

bool FromHex(std::string_view text, uint8_t* out, size_t size) {
  if (text.size() != 2 * size) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < size; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

BoxKey BoxKey::Generate() {
  SecureBytes key(kKeySize);
  RandomBytes(key.data(), key.size());
  return FromBytes(key.data());
}

BoxKey BoxKey::FromBytes(const uint8_t key[kKeySize]) {
  BoxKey box;
  SecureBytes bytes(kKeySize + kIdSize);
  std::memcpy(bytes.data(), key, kKeySize);
  if (DeriveId(key, bytes.data() + kKeySize)) box.bytes_ = std::move(bytes);
  return box;
}

bool BoxKey::DeriveId(const uint8_t key[kKeySize], uint8_t id[kIdSize]) {
  return HkdfSha256(ByteView(key, kKeySize), {}, AsBytes("ambrel key id v1"), id, kIdSize);
}

}  // namespace ambrel
