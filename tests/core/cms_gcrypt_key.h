// An RSA private key held by libgcrypt behind the CmsPrivateKey interface, as
// the certificate store backs it on Windows: for the CMS tests and the fuzz
// target. Loaded from OpenSSL's PKCS#1 DER form.
#pragma once

#include <gcrypt.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ambrel/cms.h"

namespace cmstest {

using Bytes = std::vector<uint8_t>;

// One INTEGER after another in a DER SEQUENCE (an RSAPrivateKey): their bytes.
inline std::vector<Bytes> DerIntegers(const Bytes& der) {
  std::vector<Bytes> out;
  auto length = [&](size_t* at) {
    size_t len = der[(*at)++];
    if (len & 0x80) {
      const size_t n = len & 0x7F;
      len = 0;
      for (size_t i = 0; i < n; ++i) len = (len << 8) | der[(*at)++];
    }
    return len;
  };
  size_t at = 0;
  if (der.size() < 2 || der[at++] != 0x30) return out;
  length(&at);
  while (at < der.size() && der[at] == 0x02) {
    ++at;
    const size_t len = length(&at);
    out.emplace_back(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + len));
    at += len;
  }
  return out;
}

// An RSA private key in libgcrypt, from OpenSSL's PKCS#1 DER form.
class GcryptKey : public ambrel::CmsPrivateKey {
 public:
  explicit GcryptKey(const Bytes& pkcs1) {
    const std::vector<Bytes> v = DerIntegers(pkcs1);  // version n e d p q dp dq qinv
    if (v.size() < 9) return;
    // libgcrypt wants p < q and u = p^-1 mod q: OpenSSL's q and p swapped, and its qinv.
    gcry_sexp_build(&key_, nullptr, "(private-key(rsa(n %b)(e %b)(d %b)(p %b)(q %b)(u %b)))", Len(v[1]),
                    v[1].data(), Len(v[2]), v[2].data(), Len(v[3]), v[3].data(), Len(v[5]), v[5].data(),
                    Len(v[4]), v[4].data(), Len(v[8]), v[8].data());
    modulus_ = (gcry_pk_get_nbits(key_) + 7) / 8;
  }
  ~GcryptKey() override { gcry_sexp_release(key_); }
  GcryptKey(const GcryptKey&) = delete;
  GcryptKey& operator=(const GcryptKey&) = delete;

  bool valid() const { return key_ != nullptr; }
  bool refuse = false;  // act as a key that cannot be used (a smart card removed, access denied)
  int signCalls = 0, decryptCalls = 0;

  bool SignDigest(ambrel::CmsHash hash, ambrel::ByteView digest, std::vector<uint8_t>* signature) override {
    ++signCalls;
    if (refuse || hash != ambrel::CmsHash::Sha256) return false;
    gcry_sexp_t data = nullptr, sig = nullptr;
    if (gcry_sexp_build(&data, nullptr, "(data(flags pkcs1)(hash sha256 %b))", Len(digest), digest.data()))
      return false;
    const bool ok = gcry_pk_sign(&sig, data, key_) == 0;
    gcry_sexp_release(data);
    if (!ok) return false;
    *signature = Value(sig, "s");
    gcry_sexp_release(sig);
    signature->insert(signature->begin(), modulus_ - std::min(modulus_, signature->size()), 0);
    return !signature->empty();
  }

  bool DecryptKeyTransport(ambrel::ByteView encryptedKey, ambrel::SecureBytes* contentKey) override {
    ++decryptCalls;
    if (refuse) return false;
    gcry_sexp_t data = nullptr, plain = nullptr;
    if (gcry_sexp_build(&data, nullptr, "(enc-val(flags pkcs1)(rsa(a %b)))", Len(encryptedKey),
                        encryptedKey.data()))
      return false;
    const bool ok = gcry_pk_decrypt(&plain, data, key_) == 0;
    gcry_sexp_release(data);
    if (!ok) return false;
    const Bytes value = Value(plain, "value");
    gcry_sexp_release(plain);
    if (value.empty()) return false;
    *contentKey = ambrel::SecureBytes(value.size());
    std::copy(value.begin(), value.end(), contentKey->data());
    return true;
  }

 private:
  template <class T>
  static int Len(const T& bytes) {
    return static_cast<int>(bytes.size());
  }
  static Bytes Value(gcry_sexp_t sexp, const char* token) {
    gcry_sexp_t found = gcry_sexp_find_token(sexp, token, 0);
    if (!found) return {};
    size_t size = 0;
    const char* data = gcry_sexp_nth_data(found, 1, &size);
    Bytes out = data ? Bytes(data, data + size) : Bytes();
    gcry_sexp_release(found);
    return out;
  }

  gcry_sexp_t key_ = nullptr;
  size_t modulus_ = 0;
};

}  // namespace cmstest
