// The user's certificates in the Windows certificate stores: own certificates
// (with a private key in the user's "MY" store) for signing and decrypting,
// other people's for encrypting to them, import and removal for the
// certificate manager, and the private key of an own certificate behind the
// CMS layer's CmsPrivateKey. Private keys never leave the store: signing and
// key-transport decryption go through CryptoAPI with the store's key.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ambrel/cms.h"
#include "handles/handle.h"
#include "ls/owner.h"

// A certificate of a store as the crypt layer and the certificate manager see
// it: the parsed certificate, and whether the user holds its private key.
struct TLSCryptCert {
  ambrel::CmsCertificate cert;
  bool hasPrivateKey = false;
};

// The user's own certificates, fetched once and handed out as copies.
struct TLSOwnCerts {
  std::vector<TLSCryptCert> encrypt;  // key encipherment allowed
  std::vector<TLSCryptCert> sign;     // digital signature allowed
};

// Fills own with the certificates of the user's "MY" store that have a
// private key there and, with validOnly, are valid now; each goes to the
// lists its key usage allows (key encipherment for encrypt, digital signature
// or non-repudiation for sign). Certification authorities' certificates are
// none of the user's own. False, with the error recorded, when the store
// does not open or cancel was set; empty lists are no error (the caller says
// which kind is missing).
bool DoGetOwnCert(TLSOwner* owner, TLSOwnCerts* own, bool validOnly = true,
                  const std::atomic<bool>* cancel = nullptr);
// Lets the certificates go: both lists empty.
void DoFreeOwnCert(TLSOwnCerts* own);

enum class TLSCertStoreKind {
  User = 1,     // the user's "MY" and "AddressBook": own certificates and recipients
  Machine = 2,  // the machine's "MY"
};
// Every certificate of the stores of kind (1 or 2), own ones marked by
// hasPrivateKey. False, with the error recorded, for another kind or when a
// store does not open (a missing "AddressBook" is an empty one).
bool KVRGetRegDatCrt(TLSOwner* owner, int kind, std::vector<TLSCryptCert>* certs);

// Whether one of certs (DER) is the user's own: held in the user's "MY" store
// with a private key there.
bool IsPVKInCertList(TLSOwner* owner, std::span<const ambrel::Der> certs);

// Imports a certificate file into the user's stores: a ".pfx"/".p12" with its
// password (the certificates that come with a private key go to "MY", the
// others, its chain, to "CA"), or a ".cer"/".crt" (DER or PEM) of someone
// else into "AddressBook". imported receives the DER of the certificates with
// a private key (".pfx") or of the one certificate (".cer"). Each imported
// private key gets a key container of its own, named by the certificate's
// thumbprint, and cannot be exported from it. False, with the error recorded,
// for a wrong password, a broken file or a store that refuses; nothing is left
// half imported.
bool KVRImportCertificate(TLSOwner* owner, const std::wstring& path, const std::wstring& password,
                          std::vector<ambrel::Der>* imported = nullptr);
// Removes the certificate (DER) from the user's "MY", "AddressBook" and "CA"
// stores; with deleteKey also its private key (then nothing made for it can be
// opened again). Removing a certificate that is not there succeeds.
bool KVRRemoveCertificate(TLSOwner* owner, ambrel::ByteView der, bool deleteKey);

// The private key of an own certificate, held by the user's store. Opened
// once; every signature and decryption is a CryptoAPI call on the store's key.
class TLSStoreKey : public ambrel::CmsPrivateKey {
 public:
  // The key of the certificate (DER) in the user's "MY" store; null, with the
  // error recorded, when the store holds no such certificate or no key for it.
  static std::unique_ptr<TLSStoreKey> Open(TLSOwner* owner, ambrel::ByteView der);

  bool SignDigest(ambrel::CmsHash hash, ambrel::ByteView digest, std::vector<uint8_t>* signature) override;
  bool DecryptKeyTransport(ambrel::ByteView encryptedKey, ambrel::SecureBytes* contentKey) override;

  // The key pair kind that works (AT_KEYEXCHANGE or AT_SIGNATURE).
  DWORD pairKind() const { return pairKind_; }

 private:
  TLSStoreKey(TLSOwner* owner, TLSCryptProv provider, TLSCryptKey key, DWORD pairKind, size_t modulusBytes)
      : owner_(owner),
        provider_(std::move(provider)),
        key_(std::move(key)),
        pairKind_(pairKind),
        modulusBytes_(modulusBytes) {}

  TLSOwner* owner_;
  TLSCryptProv provider_;
  TLSCryptKey key_;
  DWORD pairKind_;
  size_t modulusBytes_;
};
