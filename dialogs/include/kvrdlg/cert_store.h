// The user's certificate stores as the certificate manager and the key
// management see them: reading certificate files, importing them (".pfx" /
// ".p12" with its private key, ".cer" / ".crt" of someone else), removing and
// listing. Plain CryptoAPI, no error records: failures come back as Windows
// error codes. Linked into the dialog library and into keymgmt (kvr/certstore.h).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "handles/handle.h"

namespace kvrdlg {

// The user's system store of that name ("MY", "AddressBook", "CA").
TLSCertStore OpenUserStore(const wchar_t* name, DWORD location = CERT_SYSTEM_STORE_CURRENT_USER);
// Written through now, not when the last user of the store lets it go.
void CommitStore(HCERTSTORE store);
// Whether the store says where the certificate's private key lives. A
// certificate imported without its key has no such note.
bool CertHasPrivateKey(PCCERT_CONTEXT cert);
// The certificate's CERT_KEY_PROV_INFO_PROP_ID, empty when it has none.
std::vector<BYTE> CertKeyProvInfo(PCCERT_CONTEXT cert);
// The store's copy of the certificate (DER), or none.
TLSCertContext FindCertificateIn(HCERTSTORE store, const BYTE* der, size_t size);
// Drops the key container named by the certificate's key note.
void DeleteCertificateKey(PCCERT_CONTEXT cert);

// The bytes of a certificate file (".pfx", ".cer", ...): false when it is
// missing, empty or larger than 1 MiB.
bool ReadCertificateFile(const std::wstring& path, std::vector<BYTE>* bytes);
// The certificate of a file in DER or PEM ("-----BEGIN CERTIFICATE-----"), as
// a new context the caller frees; null when the file is missing, larger than
// 1 MiB or holds no certificate.
PCCERT_CONTEXT LoadCertificateFile(const std::wstring& path);

// Imports a certificate file into the user's stores: a ".pfx"/".p12" with its
// password (the certificates that come with a private key go to "MY", the
// others, its chain, to "CA"), or a ".cer"/".crt" (DER or PEM) of someone
// else into "AddressBook". imported (may be null) receives the DER of the
// certificates with a private key (".pfx") or of the one certificate
// (".cer"). Each imported private key gets a key container of its own, named
// by the certificate's thumbprint, and cannot be exported from it. ERROR_SUCCESS,
// or why not: ERROR_INVALID_PASSWORD for a wrong password, ERROR_BAD_FORMAT
// for another kind of file, ERROR_INVALID_DATA for a broken one,
// ERROR_FILE_NOT_FOUND, or what the store said. Nothing is left half imported.
DWORD ImportCertificateFile(const std::wstring& path, const std::wstring& password,
                            std::vector<std::vector<BYTE>>* imported = nullptr);

// Removes the certificate (DER) from the user's "MY", "AddressBook" and "CA"
// stores; with deleteKey also its private key. Removing a certificate that is
// not there succeeds. ERROR_SUCCESS or what the store said.
DWORD RemoveUserCertificate(const BYTE* der, size_t size, bool deleteKey);

// A certificate of the user's stores as the certificate manager lists it.
struct StoreCertificate {
  std::vector<BYTE> der;
  std::wstring thumbprint;  // SHA-1 of der, 40 upper-case hex digits
  std::wstring name;        // the subject's display name
  std::wstring email;       // empty when it names none
  std::wstring issuer;      // the issuer's display name
  FILETIME notBefore{}, notAfter{};
  bool own = false;  // in "MY" with a private key there
  bool canSign = false;
  bool canEncrypt = false;
  bool isCa = false;

  bool ExpiredAt(const FILETIME& now) const;
};

// The user's own certificates ("MY") and other people's ("AddressBook", and
// certificates of "MY" without a key), own ones first, each group by name.
// Certification authorities' certificates are left out.
std::vector<StoreCertificate> ListUserCertificates();

// 40 upper-case hex digits.
std::wstring HexThumbprint(const BYTE* hash, size_t size);

}  // namespace kvrdlg
