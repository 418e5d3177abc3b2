/*
 * Reads and changes the current user's certificate stores: "MY" holds certificates with private
 * keys, "AddressBook" other people's, and "CA" the certificates of an imported chain that carry no
 * key. ImportCertificateFile picks the importer by file extension. A ".pfx"/".p12" file is opened
 * into a temporary store, each key is moved into a container named by its thumbprint, and AddAll
 * copies the certificates into MY or CA, rolling back on failure. A ".cer"/".crt" certificate goes
 * into AddressBook. ListUserCertificates gathers the non-CA certificates of MY and AddressBook,
 * and RemoveUserCertificate deletes one from all three stores.
 */
#include "kvrdlg/cert_store.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "ambrel/secret.h"

namespace kvrdlg {
namespace {

constexpr wchar_t kOwnStore[] = L"MY";
constexpr wchar_t kOthersStore[] = L"AddressBook";
constexpr wchar_t kChainStore[] = L"CA";

// A failed call that left the error code at 0 still reports a failure, through fallback.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD code = GetLastError();
  return code ? code : fallback;
}

// Case-insensitive suffix test; the path must be longer than the extension, so "a.PFX" (5 > 4)
// matches ".pfx" but ".pfx" alone does not.
bool HasExtension(const std::wstring& path, const wchar_t* extension) {
  const size_t length = wcslen(extension);
  return path.size() > length && _wcsicmp(path.c_str() + path.size() - length, extension) == 0;
}

// A certificate with a private key goes to MY and any other to CA, replacing an existing copy. At
// the first failure every copy added so far is deleted again and imported is cleared, so the
// import is all or nothing. Both stores are committed either way.
DWORD AddAll(HCERTSTORE from, std::vector<std::vector<BYTE>>* imported) {
  const TLSCertStore own = OpenUserStore(kOwnStore);
  const TLSCertStore chain = OpenUserStore(kChainStore);
  if (!own || !chain) return LastErrorOr(ERROR_OPEN_FAILED);
  std::vector<TLSCertContext> added;
  PCCERT_CONTEXT cert = nullptr;
  DWORD code = ERROR_SUCCESS;
  while ((cert = CertEnumCertificatesInStore(from, cert)) != nullptr) {
    const bool withKey = CertHasPrivateKey(cert);
    PCCERT_CONTEXT stored = nullptr;
    if (!CertAddCertificateContextToStore(withKey ? own.get() : chain.get(), cert,
                                          CERT_STORE_ADD_REPLACE_EXISTING, &stored)) {
      code = LastErrorOr(ERROR_WRITE_FAULT);
      // Leaving the enumeration early keeps the current context held, so it is freed here; a loop
      // that runs to nullptr has freed each one already.
      CertFreeCertificateContext(cert);
      break;
    }
    // Keeps each stored copy so a later failure can delete it.
    added.emplace_back(stored);
    if (withKey && imported)
      imported->emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  }
  if (code != ERROR_SUCCESS) {
    // Nothing half imported: what went in already goes again.
    for (TLSCertContext& stored : added)
      CertDeleteCertificateFromStore(CertDuplicateCertificateContext(stored.get()));
    if (imported) imported->clear();
  }
  CommitStore(own.get());
  CommitStore(chain.get());
  return code;
}

// The private key blob of the import's container (closed again before the
// container goes: Wine's provider writes a container back when it is closed):
// its length in blob, 0 when it cannot be had.
DWORD ExportImportedKey(const CRYPT_KEY_PROV_INFO& info, ambrel::Secret* blob) {
  HCRYPTPROV rawFrom = 0;
  if (!CryptAcquireContextW(&rawFrom, info.pwszContainerName, info.pwszProvName, info.dwProvType,
                            CRYPT_SILENT))
    return 0;
  const TLSCryptProv from(rawFrom);
  // Tries the key spec the certificate names first, then both pair kinds; the first pair whose
  // private blob exports with at least a BLOBHEADER wins.
  for (const DWORD pairKind :
       {info.dwKeySpec, static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
    HCRYPTKEY rawKey = 0;
    if (!CryptGetUserKey(from.get(), pairKind, &rawKey)) continue;
    const TLSCryptKey key(rawKey);
    DWORD length = 0;
    // First call only learns the blob's length.
    if (!CryptExportKey(key.get(), 0, PRIVATEKEYBLOB, 0, nullptr, &length)) continue;
    auto* bytes = reinterpret_cast<BYTE*>(blob->Resize(length));
    if (CryptExportKey(key.get(), 0, PRIVATEKEYBLOB, 0, bytes, &length) && length >= sizeof(BLOBHEADER))
      return length;
  }
  // No pair could be exported: no partial key bytes stay in blob.
  blob->Wipe();
  return 0;
}

// Gives the imported key of cert a container of its own, named by the
// certificate's thumbprint, in the AES provider (which hashes SHA-2), not
// exportable, and notes it on cert. Some importers (Wine's among them) put
// every imported key into the user's one default container, so that the next
// import would replace this key. The import's own container goes. When the
// key cannot move, it stays where the import put it.
void MoveKeyToOwnContainer(PCCERT_CONTEXT cert) {
  const std::vector<BYTE> raw = CertKeyProvInfo(cert);
  if (raw.empty()) return;
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
  // A SHA-1 thumbprint is 20 bytes, so the container name is the prefix plus 40 hex digits.
  BYTE thumbprint[20] = {};
  DWORD size = sizeof thumbprint;
  if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, thumbprint, &size)) return;
  std::wstring container = L"Ambrel-" + HexThumbprint(thumbprint, size);

  ambrel::Secret blob;
  const DWORD length = ExportImportedKey(*info, &blob);
  if (length == 0) return;
  // A key blob says what it is for; the new container holds it as a key
  // exchange key, which signs as well.
  reinterpret_cast<BLOBHEADER*>(blob.data())->aiKeyAlg = CALG_RSA_KEYX;
  HCRYPTPROV rawTo = 0;
  // Deletes any container left under this name, so the CRYPT_NEWKEYSET below does not fail on an
  // existing one; the outcome is not checked.
  CryptAcquireContextW(&rawTo, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET | CRYPT_SILENT);
  // A delete does not hand back a usable provider handle.
  rawTo = 0;
  bool moved = CryptAcquireContextW(&rawTo, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                    CRYPT_NEWKEYSET | CRYPT_SILENT);
  // Owns a handle only when the new container was created.
  TLSCryptProv to(moved ? rawTo : 0);
  {
    HCRYPTKEY rawImported = 0;
    moved = moved &&
            CryptImportKey(to.get(), reinterpret_cast<const BYTE*>(blob.data()), length, 0, 0, &rawImported);
    const TLSCryptKey imported(rawImported);  // the container keeps it; our handle goes now
  }
  // The key bytes are wiped as soon as the import was tried, whether it worked or not.
  blob.Wipe();
  CRYPT_KEY_PROV_INFO own{};
  own.pwszContainerName = container.data();
  own.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
  own.dwProvType = PROV_RSA_AES;
  own.dwKeySpec = AT_KEYEXCHANGE;
  // The certificate points at the new container only after the key is in it.
  moved = moved && CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &own);
  // On any failure the new container is deleted and the key stays in the import's container, which
  // is not touched.
  if (!moved) {
    // The handle is closed before its container is deleted.
    to.reset();
    CryptAcquireContextW(&rawTo, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                         CRYPT_DELETEKEYSET | CRYPT_SILENT);
    return;
  }
  // info is read from raw, the copy taken before the property was replaced, so it still names the
  // import's container.
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                       CRYPT_DELETEKEYSET | CRYPT_SILENT);
}

// Reads the file, checks it is PKCS#12, imports it into a temporary store, moves the keys, then
// hands the certificates to AddAll.
DWORD ImportPfx(const std::wstring& path, const std::wstring& password,
                std::vector<std::vector<BYTE>>* imported) {
  std::vector<BYTE> bytes;
  if (!ReadCertificateFile(path, &bytes)) return ERROR_FILE_NOT_FOUND;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  if (!PFXIsPFXBlob(&blob)) return ERROR_INVALID_DATA;
  // Exportable only for the move into the key's own container, which holds it
  // not exportable.
  const TLSCertStore pfx(PFXImportCertStore(&blob, password.c_str(), CRYPT_USER_KEYSET | CRYPT_EXPORTABLE));
  DWORD code = pfx ? ERROR_SUCCESS : LastErrorOr(ERROR_INVALID_DATA);
  // A file of the right kind whose integrity check fails with this password:
  // the password is wrong (a damaged file says the same, and may be told so).
  if (!pfx && (code == ERROR_INVALID_PASSWORD || !PFXVerifyPassword(&blob, password.c_str(), 0)))
    code = ERROR_INVALID_PASSWORD;
  // The file bytes, which hold the encrypted keys, are wiped before either return.
  SecureZeroMemory(bytes.data(), bytes.size());
  if (!pfx) return code;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(pfx.get(), cert)) != nullptr) MoveKeyToOwnContainer(cert);
  code = AddAll(pfx.get(), imported);
  if (code == ERROR_SUCCESS) return code;
  // The keys of certificates that did not go in go as well.
  while ((cert = CertEnumCertificatesInStore(pfx.get(), cert)) != nullptr) DeleteCertificateKey(cert);
  return code;
}

// A lone certificate has no key, so it goes to AddressBook; imported gets its DER encoding.
DWORD ImportCer(const std::wstring& path, std::vector<std::vector<BYTE>>* imported) {
  // A missing file is told apart from one whose contents do not parse.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
  const TLSCertContext cert(LoadCertificateFile(path));
  if (!cert) return ERROR_INVALID_DATA;
  const TLSCertStore others = OpenUserStore(kOthersStore);
  if (!others ||
      !CertAddCertificateContextToStore(others.get(), cert.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
    return LastErrorOr(ERROR_WRITE_FAULT);
  CommitStore(others.get());
  if (imported)
    imported->emplace_back(cert.get()->pbCertEncoded, cert.get()->pbCertEncoded + cert.get()->cbCertEncoded);
  return ERROR_SUCCESS;
}

// CertGetNameStringW counts the terminating null, so a length of 1 means an empty name; the resize
// drops that null.
std::wstring NameOf(PCCERT_CONTEXT cert, DWORD type, DWORD flags) {
  const DWORD length = CertGetNameStringW(cert, type, flags, nullptr, nullptr, 0);
  if (length <= 1) return {};
  std::wstring name(length, L'\0');
  CertGetNameStringW(cert, type, flags, nullptr, name.data(), length);
  name.resize(length - 1);
  return name;
}

// What the key may do: without a key usage extension, everything.
void ReadUsage(PCCERT_CONTEXT cert, StoreCertificate* entry) {
  // Only the first byte is read, which holds the signature, non-repudiation and key encipherment
  // bits.
  BYTE usage[2] = {};
  if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING, cert->pCertInfo, usage, sizeof usage)) {
    entry->canSign = entry->canEncrypt = true;
    return;
  }
  entry->canSign = (usage[0] & (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE)) != 0;
  entry->canEncrypt = (usage[0] & CERT_KEY_ENCIPHERMENT_KEY_USAGE) != 0;
}

// True only when basic constraints are present, decode, and set fCA; an undecodable extension
// counts as not a CA.
bool IsCertificationAuthority(PCCERT_CONTEXT cert) {
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_BASIC_CONSTRAINTS2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!extension) return false;
  CERT_BASIC_CONSTRAINTS2_INFO info{};
  DWORD size = sizeof info;
  return CryptDecodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, extension->Value.pbData,
                           extension->Value.cbData, 0, &info, &size) &&
         info.fCA;
}

// CA certificates and ones without a hash are skipped. A thumbprint already in out is skipped too,
// so the first store collected wins. own is set only for a certificate with a key in MY.
void Collect(HCERTSTORE store, bool ownStore, std::vector<StoreCertificate>* out) {
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    StoreCertificate entry;
    entry.isCa = IsCertificationAuthority(cert);
    if (entry.isCa) continue;
    entry.der.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, hash, &size)) continue;
    entry.thumbprint = HexThumbprint(hash, size);
    // Twice in the stores (in "MY" without its key and in "AddressBook"): once.
    if (std::any_of(out->begin(), out->end(),
                    [&](const StoreCertificate& seen) { return seen.thumbprint == entry.thumbprint; }))
      continue;
    entry.name = NameOf(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0);
    entry.email = NameOf(cert, CERT_NAME_EMAIL_TYPE, 0);
    entry.issuer = NameOf(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG);
    entry.notBefore = cert->pCertInfo->NotBefore;
    entry.notAfter = cert->pCertInfo->NotAfter;
    entry.own = ownStore && CertHasPrivateKey(cert);
    ReadUsage(cert, &entry);
    out->push_back(std::move(entry));
  }
}

}  // namespace

TLSCertStore OpenUserStore(const wchar_t* name, DWORD location) {
  return TLSCertStore(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name));
}

// The commit's outcome is not checked.
void CommitStore(HCERTSTORE store) { CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr); }

// True when the key provider property is present; whether that container still holds a key is not
// checked.
bool CertHasPrivateKey(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  return CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) && size > 0;
}

// Two-call pattern: the size first, then the property. Empty when the certificate has none.
std::vector<BYTE> CertKeyProvInfo(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return {};
  std::vector<BYTE> info(size);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size)) return {};
  return info;
}

// Parses der into a temporary context and looks up the same certificate in store; empty when der
// does not parse or is not there.
TLSCertContext FindCertificateIn(HCERTSTORE store, const BYTE* der, size_t size) {
  const TLSCertContext probe(CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(size)));
  if (!probe) return {};
  return TLSCertContext(
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe.get(), nullptr));
}

// Deletes the container named by the certificate's provider info, in the machine key set when the
// info says so; the outcome is not checked.
void DeleteCertificateKey(PCCERT_CONTEXT cert) {
  const std::vector<BYTE> raw = CertKeyProvInfo(cert);
  if (raw.empty()) return;
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
  HCRYPTPROV gone = 0;
  CryptAcquireContextW(&gone, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                       (info->dwFlags & CRYPT_MACHINE_KEYSET) | CRYPT_DELETEKEYSET | CRYPT_SILENT);
}

// False for a file that cannot be opened, is empty, or exceeds 1 << 20 = 1,048,576 bytes.
bool ReadCertificateFile(const std::wstring& path, std::vector<BYTE>* bytes) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !bytes->empty() && bytes->size() <= (1u << 20);
}

// Text containing "-----BEGIN" is decoded as PEM, anything else is taken as DER. The caller owns
// the returned context; nullptr on failure.
PCCERT_CONTEXT LoadCertificateFile(const std::wstring& path) {
  std::vector<BYTE> bytes;
  if (!ReadCertificateFile(path, &bytes)) return nullptr;
  std::vector<BYTE> der;
  const std::string text(bytes.begin(), bytes.end());
  if (text.find("-----BEGIN") != std::string::npos) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
      return nullptr;
    }
    der.resize(size);
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr)) {
      return nullptr;
    }
  } else {
    der = std::move(bytes);
  }
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// imported is cleared first, so after a failure it holds only what the chosen importer left. A
// ".cer" import ignores the password.
DWORD ImportCertificateFile(const std::wstring& path, const std::wstring& password,
                            std::vector<std::vector<BYTE>>* imported) {
  if (imported) imported->clear();
  if (HasExtension(path, L".pfx") || HasExtension(path, L".p12")) return ImportPfx(path, password, imported);
  if (HasExtension(path, L".cer") || HasExtension(path, L".crt")) return ImportCer(path, imported);
  return ERROR_BAD_FORMAT;
}

// Looks in MY, AddressBook and CA and deletes the certificate wherever it is found. The key goes
// first, while its provider info can still be read. The first failed delete ends the loop, so
// stores already visited stay changed.
DWORD RemoveUserCertificate(const BYTE* der, size_t size, bool deleteKey) {
  for (const wchar_t* name : {kOwnStore, kOthersStore, kChainStore}) {
    const TLSCertStore store = OpenUserStore(name);
    if (!store) continue;
    TLSCertContext held = FindCertificateIn(store.get(), der, size);
    if (!held) continue;
    if (deleteKey) DeleteCertificateKey(held.get());
    if (!CertDeleteCertificateFromStore(held.release()))  // frees the context
      return LastErrorOr(ERROR_ACCESS_DENIED);
    CommitStore(store.get());
  }
  return ERROR_SUCCESS;
}

// Outside the validity period: now is after notAfter or before notBefore.
bool StoreCertificate::ExpiredAt(const FILETIME& now) const {
  return CompareFileTime(&now, &notAfter) > 0 || CompareFileTime(&now, &notBefore) < 0;
}

std::vector<StoreCertificate> ListUserCertificates() {
  std::vector<StoreCertificate> all;
  if (const TLSCertStore own = OpenUserStore(kOwnStore)) Collect(own.get(), true, &all);
  // Other people's certificates; a user who never got one has no such store.
  if (const TLSCertStore others =
          OpenUserStore(kOthersStore, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG |
                                          CERT_STORE_READONLY_FLAG))
    Collect(others.get(), false, &all);
  // Own certificates first, then by name, case-insensitively; equal names keep their store order.
  std::stable_sort(all.begin(), all.end(), [](const StoreCertificate& a, const StoreCertificate& b) {
    if (a.own != b.own) return a.own;
    return _wcsicmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return all;
}

// Two upper-case hex digits per byte, high nibble first: 0x3A gives "3A".
std::wstring HexThumbprint(const BYTE* hash, size_t size) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring text(size * 2, L'0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = digits[hash[i] >> 4];
    text[2 * i + 1] = digits[hash[i] & 15];
  }
  return text;
}

}  // namespace kvrdlg
