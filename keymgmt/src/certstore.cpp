/*
 * Lists, imports, removes and uses certificates of the current user's CryptoAPI stores. Store
 * opening and lookups go through kvrdlg helpers. Each certificate is parsed with
 * ambrel::ParseCmsCertificate, and those that do not parse are dropped. DoGetOwnCert sorts the
 * user's own certificates that have a private key into encryption and signing lists.
 * TLSStoreKey::Open reaches a certificate's key by trying several provider routes; the object it
 * returns signs digests and unwraps RSA key-transport blocks, reversing bytes between the
 * big-endian CMS form and CryptoAPI's least-significant-first form. Every failure is recorded on
 * the owner with its source line and error code.
 */
#include "kvr/certstore.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "kvrdlg/cert_store.h"
#include "ls/errors.h"
#include "ls/tools.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"KVRCertStore";
constexpr wchar_t kOwnStore[] = L"MY";
constexpr wchar_t kOthersStore[] = L"AddressBook";

// Always returns false, so callers can record and fail in one statement: return Fail(...).
bool Fail(TLSOwner* owner, int line, DWORD code, const wchar_t* summary) {
  SetDefError(LSErr(owner), false, kSource, line, code, summary);
  return false;
}

TLSCertStore OpenStore(const wchar_t* name, DWORD location = CERT_SYSTEM_STORE_CURRENT_USER) {
  return kvrdlg::OpenUserStore(name, location);
}

TLSCertContext FindIn(HCERTSTORE store, ambrel::ByteView der) {
  return kvrdlg::FindCertificateIn(store, der.data(), der.size());
}

// A view into the context's own encoding; it is valid only while cert is.
ambrel::ByteView DerOf(PCCERT_CONTEXT cert) { return {cert->pbCertEncoded, cert->cbCertEncoded}; }

// Every certificate of the store, parsed; those that do not parse (no RSA
// key, broken) are of no use to us and left out.
void Collect(HCERTSTORE store, std::vector<TLSCryptCert>* out) {
  PCCERT_CONTEXT cert = nullptr;
  // CertEnumCertificatesInStore releases the context passed in, so one context is held at a time;
  // after the last certificate it returns null and the loop ends.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    TLSCryptCert entry;
    if (!ambrel::ParseCmsCertificate(DerOf(cert), &entry.cert)) continue;
    entry.hasPrivateKey = kvrdlg::CertHasPrivateKey(cert);
    out->push_back(std::move(entry));
  }
}

// CmsHash::Unknown maps to 0, which SignDigest reports as NTE_BAD_ALGID instead of calling
// CryptCreateHash.
ALG_ID HashAlgorithm(ambrel::CmsHash hash) {
  switch (hash) {
    case ambrel::CmsHash::Sha1:
      return CALG_SHA1;
    case ambrel::CmsHash::Sha256:
      return CALG_SHA_256;
    case ambrel::CmsHash::Sha384:
      return CALG_SHA_384;
    case ambrel::CmsHash::Sha512:
      return CALG_SHA_512;
    case ambrel::CmsHash::Unknown:
      break;
  }
  return 0;
}

// One way to reach a certificate's key: a provider, its type and the kind of
// key pair (AT_KEYEXCHANGE or AT_SIGNATURE).
struct KeyRoute {
  std::wstring provider;
  DWORD type;
  DWORD pairKind;
  bool operator==(const KeyRoute&) const = default;
};

// The routes to try, in order: what the certificate's key note says, then the
// same container through the AES provider (the one that hashes SHA-2) with the
// noted key pair kind, with AT_KEYEXCHANGE and with AT_SIGNATURE. Some
// importers (Wine's among them) note a key pair kind the container does
// not have.
std::vector<KeyRoute> KeyRoutes(const CRYPT_KEY_PROV_INFO& info) {
  std::vector<KeyRoute> routes;
  // Duplicate routes are skipped. For example, a note naming MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES
  // and AT_KEYEXCHANGE yields two routes: that one, then AT_SIGNATURE.
  auto add = [&routes](KeyRoute route) {
    if (std::find(routes.begin(), routes.end(), route) == routes.end()) routes.push_back(std::move(route));
  };
  // A note without a provider name gives an empty string; Open then passes null, so CryptoAPI
  // picks the default provider of the noted type.
  const std::wstring stated = info.pwszProvName ? info.pwszProvName : L"";
  add({stated, info.dwProvType, info.dwKeySpec});
  add({MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, info.dwKeySpec});
  add({MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, AT_KEYEXCHANGE});
  add({MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, AT_SIGNATURE});
  return routes;
}

}  // namespace

bool DoGetOwnCert(TLSOwner* owner, TLSOwnCerts* own, bool validOnly, const std::atomic<bool>* cancel) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::DoGetOwnCert", "validOnly = %d", validOnly);
  // Emptied first, so every failure leaves own empty.
  DoFreeOwnCert(own);
  const TLSCertStore store = OpenStore(kOwnStore);
  if (!store) return trace.Result(Fail(owner, __LINE__, GetLastError(), L"TKeyMgmt::DoGetOwnCert failed!"));
  std::vector<TLSCryptCert> all;
  Collect(store.get(), &all);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (TLSCryptCert& entry : all) {
    // Cancellation is checked before each certificate; the lists gathered so far are dropped and
    // ERROR_CANCELLED is recorded.
    if (cancel && cancel->load()) {
      DoFreeOwnCert(own);
      return trace.Result(Fail(owner, __LINE__, ERROR_CANCELLED, L"TKeyMgmt::DoGetOwnCert failed!"));
    }
    // Only certificates with a private key that are not CA certificates qualify; with validOnly,
    // those that ValidAt rejects for the current time are skipped as well.
    if (!entry.hasPrivateKey || entry.cert.isCa || (validOnly && !entry.cert.ValidAt(now))) continue;
    // The two tests are independent, so a certificate allowing both key encipherment and signing
    // appears in both lists.
    if (entry.cert.AllowsUsage(ambrel::kCmsUsageKeyEncipherment)) own->encrypt.push_back(entry);
    if (entry.cert.AllowsUsage(ambrel::kCmsUsageDigitalSignature) ||
        entry.cert.AllowsUsage(ambrel::kCmsUsageNonRepudiation)) {
      own->sign.push_back(entry);
    }
  }
  LS_TRACE_LOG(LSLog(owner), 2, "own certificates: %zu for encryption, %zu for signing", own->encrypt.size(),
               own->sign.size());
  return trace.Result(true);
}

void DoFreeOwnCert(TLSOwnCerts* own) {
  own->encrypt.clear();
  own->sign.clear();
}

bool KVRGetRegDatCrt(TLSOwner* owner, int kind, std::vector<TLSCryptCert>* certs) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::KVRGetRegDatCrt", "kind = %d", kind);
  // Cleared first, so a failure leaves certs empty.
  certs->clear();
  if (kind == static_cast<int>(TLSCertStoreKind::User)) {
    const TLSCertStore own = OpenStore(kOwnStore);
    if (!own)
      return trace.Result(Fail(owner, __LINE__, GetLastError(), L"TKeyMgmt::KVRGetRegDatCrt failed!"));
    Collect(own.get(), certs);
    // Other people's certificates; a user who never got one has no such store.
    const TLSCertStore others(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
                                            kOthersStore));
    if (others) Collect(others.get(), certs);
    return trace.Result(true);
  }
  if (kind == static_cast<int>(TLSCertStoreKind::Machine)) {
    // The machine's MY store is opened read-only, since it is only listed.
    const TLSCertStore machine =
        OpenStore(kOwnStore, CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG);
    if (!machine)
      return trace.Result(Fail(owner, __LINE__, GetLastError(), L"TKeyMgmt::KVRGetRegDatCrt failed!"));
    Collect(machine.get(), certs);
    return trace.Result(true);
  }
  // Any kind other than User or Machine is refused with ERROR_INVALID_PARAMETER.
  return trace.Result(Fail(owner, __LINE__, ERROR_INVALID_PARAMETER, L"TKeyMgmt::KVRGetRegDatCrt failed!"));
}

bool IsPVKInCertList(TLSOwner* owner, std::span<const ambrel::Der> certs) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::IsPVKInCertList", "%zu certificates", certs.size());
  const TLSCertStore store = OpenStore(kOwnStore);
  if (!store)
    return trace.Result(Fail(owner, __LINE__, GetLastError(), L"TKeyMgmt::IsPVKInCertList failed!"));
  // Returns true as soon as one certificate is found in MY with a private key. An empty list, or
  // no match, gives false without recording an error.
  for (const ambrel::Der& der : certs) {
    const TLSCertContext held = FindIn(store.get(), der);
    if (held && kvrdlg::CertHasPrivateKey(held.get())) return trace.Result(true);
  }
  return trace.Result(false);
}

bool KVRImportCertificate(TLSOwner* owner, const std::wstring& path, const std::wstring& password,
                          std::vector<ambrel::Der>* imported) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::KVRImportCertificate", "%s", LSU8(path).c_str());
  std::vector<std::vector<BYTE>> ders;
  const DWORD code = kvrdlg::ImportCertificateFile(path, password, &ders);
  // Filled before the result code is checked, so on failure it holds whatever the import handed
  // back.
  if (imported) imported->assign(ders.begin(), ders.end());
  if (code != ERROR_SUCCESS)
    return trace.Result(Fail(owner, __LINE__, code, L"TKeyMgmt::KVRImportCertificate failed!"));
  return trace.Result(true);
}

bool KVRRemoveCertificate(TLSOwner* owner, ambrel::ByteView der, bool deleteKey) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::KVRRemoveCertificate", "deleteKey = %d", deleteKey);
  const DWORD code = kvrdlg::RemoveUserCertificate(der.data(), der.size(), deleteKey);
  if (code != ERROR_SUCCESS)
    return trace.Result(Fail(owner, __LINE__, code, L"TKeyMgmt::KVRRemoveCertificate failed!"));
  return trace.Result(true);
}

std::unique_ptr<TLSStoreKey> TLSStoreKey::Open(TLSOwner* owner, ambrel::ByteView der) {
  TLSTraceScope trace(LSLog(owner), "TLSStoreKey::Open");
  const TLSCertStore store = OpenStore(kOwnStore);
  // A missing store, certificate or key note all leave raw empty and end in NTE_NO_KEY.
  const TLSCertContext held = store ? FindIn(store.get(), der) : TLSCertContext();
  const std::vector<BYTE> raw = held ? kvrdlg::CertKeyProvInfo(held.get()) : std::vector<BYTE>();
  if (raw.empty()) {
    Fail(owner, __LINE__, static_cast<DWORD>(NTE_NO_KEY), L"TLSStoreKey::Open failed!");
    return nullptr;
  }
  // info points into raw, so raw must outlive every use of info and its strings.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
  // A key noted as machine-wide is looked up among machine keysets. CRYPT_SILENT forbids any
  // provider UI, so a key that needs a prompt fails on that route.
  const DWORD machine = info->dwFlags & CRYPT_MACHINE_KEYSET;
  // Holds the error of the last route tried; it is reported only when every route fails.
  DWORD code = static_cast<DWORD>(NTE_NO_KEY);
  for (const KeyRoute& route : KeyRoutes(*info)) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, info->pwszContainerName,
                              route.provider.empty() ? nullptr : route.provider.c_str(), route.type,
                              machine | CRYPT_SILENT)) {
      code = GetLastError();
      continue;
    }
    // Ownership is taken right after each acquisition, so each continue below releases the
    // provider and key acquired on the failed route.
    TLSCryptProv ownedProvider(provider);
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(provider, route.pairKind, &key)) {
      code = GetLastError();
      continue;
    }
    TLSCryptKey ownedKey(key);
    // The provider must hash SHA-256 itself, as CryptSignHash signs its own hashes.
    HCRYPTHASH probe = 0;
    // The probe is discarded; it only rejects providers that cannot hash SHA-256, so that route is
    // not chosen.
    if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &probe)) {
      code = GetLastError();
      continue;
    }
    TLSCryptHash ownedProbe(probe);
    DWORD bits = 0, size = sizeof bits;
    // A key length of 0 bits is also treated as failure.
    if (!CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0) || bits == 0) {
      code = GetLastError();
      continue;
    }
    LS_TRACE_LOG(
        LSLog(owner), 2, "key of container %s through %s, type %lu, key pair %lu (noted %lu), %lu bits",
        LSU8(info->pwszContainerName ? info->pwszContainerName : L"").c_str(), LSU8(route.provider).c_str(),
        static_cast<unsigned long>(route.type), static_cast<unsigned long>(route.pairKind),
        static_cast<unsigned long>(info->dwKeySpec), static_cast<unsigned long>(bits));
    // Rounds the key length up to whole bytes: 2048 bits gives 256 bytes, 2047 bits gives 256 too.
    // DecryptKeyTransport uses this as its block size.
    return std::unique_ptr<TLSStoreKey>(new TLSStoreKey(owner, std::move(ownedProvider), std::move(ownedKey),
                                                        route.pairKind, (bits + 7) / 8));
  }
  Fail(owner, __LINE__, code, L"TLSStoreKey::Open failed!");
  return nullptr;
}

bool TLSStoreKey::SignDigest(ambrel::CmsHash hash, ambrel::ByteView digest, std::vector<uint8_t>* signature) {
  TLSTraceScope trace(LSLog(owner_), "TLSStoreKey::SignDigest", "hash = %d", static_cast<int>(hash));
  const ALG_ID algorithm = HashAlgorithm(hash);
  HCRYPTHASH raw = 0;
  if (!algorithm || !CryptCreateHash(provider_.get(), algorithm, 0, 0, &raw))
    return trace.Result(Fail(owner_, __LINE__, algorithm ? GetLastError() : static_cast<DWORD>(NTE_BAD_ALGID),
                             L"TLSStoreKey::SignDigest failed!"));
  const TLSCryptHash hashed(raw);
  DWORD size = 0;
  // HP_HASHVAL installs the digest as the finished hash value, so digest must be as long as the
  // chosen hash. The first CryptSignHashW, with a null buffer, only asks for the signature size.
  if (!CryptSetHashParam(hashed.get(), HP_HASHVAL, digest.data(), 0) ||
      !CryptSignHashW(hashed.get(), pairKind_, nullptr, 0, nullptr, &size)) {
    LS_FAIL(LSErr(owner_), kSource, L"TLSStoreKey::SignDigest failed!");
    return trace.Result(false);
  }
  signature->assign(size, 0);
  if (!CryptSignHashW(hashed.get(), pairKind_, nullptr, 0, signature->data(), &size)) {
    signature->clear();
    LS_FAIL(LSErr(owner_), kSource, L"TLSStoreKey::SignDigest failed!");
    return trace.Result(false);
  }
  // CryptoAPI gives the signature least significant byte first.
  signature->resize(size);
  // Reversing turns CryptoAPI's order into the big-endian form CMS carries.
  std::reverse(signature->begin(), signature->end());
  return trace.Result(true);
}

bool TLSStoreKey::DecryptKeyTransport(ambrel::ByteView encryptedKey, ambrel::SecureBytes* contentKey) {
  TLSTraceScope trace(LSLog(owner_), "TLSStoreKey::DecryptKeyTransport", "%zu bytes", encryptedKey.size());
  // An empty block, or one longer than the modulus, cannot be an RSA block for this key.
  if (encryptedKey.empty() || encryptedKey.size() > modulusBytes_)
    return trace.Result(Fail(owner_, __LINE__, static_cast<DWORD>(NTE_BAD_DATA),
                             L"TLSStoreKey::DecryptKeyTransport failed!"));
  // CryptoAPI takes the block least significant byte first, as long as the
  // modulus (a big-endian block may have lost leading zeros).
  ambrel::SecureBytes block(modulusBytes_);
  // The reversed bytes fill the block from its start, the least significant end. For example, a
  // 255-byte value under a 2048-bit key fills block[0..254], and block[255] is left as it was
  // made.
  std::reverse_copy(encryptedKey.begin(), encryptedKey.end(), block.data());
  DWORD size = static_cast<DWORD>(block.size());
  // With Final TRUE and no hash, CryptDecrypt strips the RSA padding in place and shrinks size to
  // the length of the content key.
  if (!CryptDecrypt(key_.get(), 0, TRUE, 0, block.data(), &size)) {
    LS_FAIL(LSErr(owner_), kSource, L"TLSStoreKey::DecryptKeyTransport failed!");
    return trace.Result(false);
  }
  *contentKey = ambrel::SecureBytes(size);
  // Only the unwrapped bytes are copied out; block is dropped when the function returns.
  std::copy(block.data(), block.data() + size, contentKey->data());
  return trace.Result(true);
}
