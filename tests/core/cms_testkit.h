// A small certificate world for the CMS tests, made by the openssl program in
// a private temporary folder once per test program: a root, two users signed
// by it (alice, bob), a stranger who signed his own certificate (mallory),
// each with a 2048-bit RSA key. Private keys are loaded into libgcrypt behind
// the CmsPrivateKey interface, as the certificate store backs it on Windows.
#pragma once

#include <gcrypt.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ambrel/cms.h"

namespace cmstest {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Runs a shell command with its output hidden; true when it exits 0.
inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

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
                    v[1].data(), Len(v[2]), v[2].data(), Len(v[3]), v[3].data(), Len(v[5]), v[5].data(), Len(v[4]),
                    v[4].data(), Len(v[8]), v[8].data());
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
    if (gcry_sexp_build(&data, nullptr, "(enc-val(flags pkcs1)(rsa(a %b)))", Len(encryptedKey), encryptedKey.data()))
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

struct Identity {
  std::string name, certPem, keyPem;
  Bytes certDer;
  std::unique_ptr<GcryptKey> key;
  ambrel::CmsSignerKey Signer() const { return {certDer, {}, key.get()}; }
  ambrel::CmsRecipientKey Recipient() const { return {certDer, key.get()}; }
};

// The certificate world, made once per test program.
class Pki {
 public:
  static Pki& Get() {
    static Pki pki;
    return pki;
  }
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const Identity& root() const { return ids_.at("root"); }
  const Identity& operator[](const std::string& name) const { return ids_.at(name); }

 private:
  Pki() {
    ambrel::CryptoInit();
    char templ[] = "/tmp/ambrel-cms-XXXXXX";
    if (!mkdtemp(templ)) return;
    dir_ = templ;
    ok_ = MakeKey("root") && Run(Ssl("req -x509 -new -key root.key -out root.pem -days 3650 -subj '/CN=Ambrel Test Root/O=Ambrel Tests' "
                                     "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign")) &&
          MakeUser("alice", "Alice Example", "alice@example.com") && MakeUser("bob", "Bob Example", "bob@example.com") &&
          MakeKey("mallory") &&
          Run(Ssl("req -x509 -new -key mallory.key -out mallory.pem -days 365 -subj '/CN=Mallory/O=Elsewhere' "
                  "-addext keyUsage=digitalSignature,keyEncipherment")) &&
          Load("root") && Load("alice") && Load("bob") && Load("mallory");
  }
  ~Pki() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::string Ssl(const std::string& args) const { return "cd '" + dir_ + "' && openssl " + args; }
  bool MakeKey(const std::string& name) {
    return Run(Ssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + name + ".key")) &&
           Run(Ssl("rsa -in " + name + ".key -traditional -outform DER -out " + name + ".key.der"));
  }
  bool MakeUser(const std::string& name, const std::string& cn, const std::string& email) {
    const std::string ext = name + ".ext";
    std::ofstream(dir_ + "/" + ext) << "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                    << "subjectAltName=email:" << email << "\n"
                                    << "basicConstraints=CA:FALSE\n";
    return MakeKey(name) && Run(Ssl("req -new -key " + name + ".key -out " + name + ".csr -subj '/CN=" + cn + "/O=Ambrel Tests'")) &&
           Run(Ssl("x509 -req -in " + name + ".csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 -extfile " +
                   ext + " -out " + name + ".pem"));
  }
  bool Load(const std::string& name) {
    Identity id;
    id.name = name;
    id.certPem = Path(name + ".pem");
    id.keyPem = Path(name + ".key");
    if (!Run(Ssl("x509 -in " + name + ".pem -outform DER -out " + name + ".der"))) return false;
    id.certDer = ReadFile(Path(name + ".der"));
    id.key = std::make_unique<GcryptKey>(ReadFile(Path(name + ".key.der")));
    if (id.certDer.empty() || !id.key->valid()) return false;
    ids_[name] = std::move(id);
    return true;
  }

  bool ok_ = false;
  std::string dir_;
  std::map<std::string, Identity> ids_;
};

}  // namespace cmstest
