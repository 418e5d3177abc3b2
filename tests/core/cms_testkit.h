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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ambrel/cms.h"
#include "cms_gcrypt_key.h"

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
inline bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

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
    ok_ =
        MakeKey("root") &&
        Run(Ssl(
            "req -x509 -new -key root.key -out root.pem -days 3650 -subj '/CN=Ambrel Test Root/O=Ambrel Tests' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign")) &&
        MakeUser("alice", "Alice Example", "alice@example.com") &&
        MakeUser("bob", "Bob Example", "bob@example.com") && MakeKey("mallory") &&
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
    return MakeKey(name) &&
           Run(Ssl("req -new -key " + name + ".key -out " + name + ".csr -subj '/CN=" + cn +
                   "/O=Ambrel Tests'")) &&
           Run(Ssl("x509 -req -in " + name +
                   ".csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 -extfile " + ext + " -out " +
                   name + ".pem"));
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
