// Certificate messages in the standard CMS form (RFC 5652), built and read
// with libksba, hashed and encrypted with libgcrypt:
//   SignedData with the content inside (".sgn"): SHA-256, RSA PKCS#1 v1.5,
//     signed attributes content-type, message-digest and signing-time, the
//     signer's certificate (and the chain it is given) included;
//   EnvelopedData (".crp"): the content under a fresh AES-256-CBC key, that
//     key transported to each recipient's RSA key (PKCS#1 v1.5);
//   signed, then enveloped (".sme").
// Reading also takes SHA-1/384/512 signatures and 3DES-CBC and AES-128/192-CBC
// content, and the older layering with the signature outside the envelope.
// Writing uses only the defaults above.
//
// Everything streams: the content passes in pieces from a ByteSource to a
// ByteSink, so memory stays bounded whatever the size. The messages we write
// use indefinite lengths around the content (BER), as every streaming CMS
// writer does; certificates and signer infos inside are DER.
//
// Private keys never come here: signing and key-transport decryption go
// through CmsPrivateKey, which the caller backs (the user's certificate store
// on Windows, libgcrypt in tests). Public-key work (encrypting to recipients,
// checking signatures) is done here with the key from the certificate.
//
// Read content goes only into a PlainSink (ambrel/plain_sink.h), committed
// when every layer checked out: the padding decrypted right and every
// signature held. Whether the signer's certificate chains to a trusted root is
// the caller's question, answered by CheckCmsChain.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ambrel/crypto.h"
#include "ambrel/plain_sink.h"
#include "ambrel/secret.h"
#include "ambrel/stream.h"

namespace ambrel {

using Der = std::vector<uint8_t>;

enum class CmsError {
  Ok,
  NotCms,          // the input is no CMS message (or one of a kind we do not read)
  Unsupported,     // an algorithm or a form we do not read (MD5, RC2, detached content, ...)
  Corrupt,         // the structure is broken, or the decrypted padding is wrong
  Truncated,       // the input ends inside the message
  BadCertificate,  // a certificate given to us does not parse or has no RSA key
  NoSigner,        // a signed message without any signer
  SignerUnknown,   // a signer whose certificate the message does not carry
  BadDigest,       // the content does not match the digest the signer signed
  BadSignature,    // the signature does not match the signer's public key
  NotRecipient,    // none of the given keys is among the recipients
  KeyFailed,       // the private key refused to sign or decrypt
  Cancelled,
  ReadFailed,
  WriteFailed,
  CryptoFailure,  // libgcrypt or libksba refused to work
};

// A clear English sentence for messages and logs.
const char* CmsErrorText(CmsError error);

enum class CmsHash { Unknown, Sha1, Sha256, Sha384, Sha512 };

// X.509 key usage bits (the certificate's extension, in this order).
enum CmsKeyUsage : unsigned {
  kCmsUsageDigitalSignature = 1,
  kCmsUsageNonRepudiation = 2,
  kCmsUsageKeyEncipherment = 4,
  kCmsUsageDataEncipherment = 8,
  kCmsUsageKeyAgreement = 16,
  kCmsUsageKeyCertSign = 32,
  kCmsUsageCrlSign = 64,
};

// A parsed view of an X.509 certificate.
struct CmsCertificate {
  Der der;
  std::string subject;  // RFC 2253 form, e.g. "CN=Alice,O=Example"
  std::string issuer;
  std::string email;            // the first e-mail address (alternative name or subject), or empty
  std::vector<uint8_t> serial;  // big-endian, as stored
  int64_t notBefore = 0;        // seconds since 1970, UTC
  int64_t notAfter = 0;
  bool hasKeyUsage = false;  // false: the certificate does not limit its key
  unsigned keyUsage = 0;     // CmsKeyUsage bits when hasKeyUsage
  bool isCa = false;
  std::array<uint8_t, 20> thumbprint{};  // SHA-1 of der
  std::vector<uint8_t> publicKey;        // libgcrypt's canonical S-expression of the key

  bool AllowsUsage(unsigned usage) const { return !hasKeyUsage || (keyUsage & usage) == usage; }
  bool ValidAt(int64_t when) const { return notBefore <= when && when <= notAfter; }
};

bool ParseCmsCertificate(ByteView der, CmsCertificate* out);

enum class CmsChainError {
  Ok,
  BadCertificate,  // a certificate of the chain does not parse
  Expired,         // a certificate of the chain is not valid at the time asked
  BadSignature,    // a certificate's signature does not match its issuer's key
  NotCa,           // an issuer that is no certification authority
  Untrusted,       // the chain does not reach one of the trusted roots
};
const char* CmsChainErrorText(CmsChainError error);

// Builds the chain from leaf through the intermediates to one of the trusted
// roots (matched by name, checked by signature) and checks every
// certificate's validity at `when` (seconds since 1970, UTC).
CmsChainError CheckCmsChain(ByteView leaf, std::span<const Der> intermediates,
                            std::span<const Der> trustedRoots, int64_t when);

// A private key held elsewhere.
class CmsPrivateKey {
 public:
  virtual ~CmsPrivateKey() = default;
  // RSA PKCS#1 v1.5 signature of a digest made with `hash`: the signature
  // bytes, big-endian, as long as the modulus.
  virtual bool SignDigest(CmsHash hash, ByteView digest, std::vector<uint8_t>* signature) = 0;
  // Undoes RSA PKCS#1 v1.5 key transport: the content-encryption key.
  virtual bool DecryptKeyTransport(ByteView encryptedKey, SecureBytes* contentKey) = 0;
};

struct CmsSignerKey {
  Der certificate;
  std::vector<Der> chain;  // certificates included besides the signer's (intermediates)
  CmsPrivateKey* key = nullptr;
};

struct CmsRecipientKey {
  Der certificate;
  CmsPrivateKey* key = nullptr;
};

struct CmsOptions {
  // Called now and then with the input bytes consumed so far.
  std::function<void(uint64_t bytesDone)> progress;
  // Checked before every piece; when set the call stops with Cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Writing: the signing time (seconds since 1970, UTC); negative means now.
  int64_t signingTime = -1;
  // Reading: plain data whose first bytes are a message is opened as well
  // (OpenSSL carries the inner message of signed-then-encrypted that way).
  // Off, plain content is given back as it is, so a user's own ".p7m" that was
  // encrypted comes back whole.
  bool openWrappedMessages = false;
};

// Writing. On an error the output holds a partial message: write it to a
// temporary sibling and keep it only on Ok.
CmsError CmsSign(ByteSource& content, ByteSink& out, const CmsSignerKey& signer,
                 const CmsOptions& options = {});
CmsError CmsEncrypt(ByteSource& content, ByteSink& out, std::span<const Der> recipients,
                    const CmsOptions& options = {});
// Signed, then enveloped for the recipients.
CmsError CmsSignAndEncrypt(ByteSource& content, ByteSink& out, const CmsSignerKey& signer,
                           std::span<const Der> recipients, const CmsOptions& options = {});

enum class CmsKind { Unknown, Data, Signed, Enveloped };

// What a message carries, from its first bytes (64 are plenty): Signed or
// Enveloped for the outer layer, Unknown for anything else.
CmsKind DetectCmsKind(ByteView head);

struct CmsSignerResult {
  CmsError error = CmsError::Ok;  // Ok: the digest and the signature hold
  bool certificateFound = false;
  CmsCertificate certificate;  // when found among the message's certificates
  CmsHash hash = CmsHash::Unknown;
  int64_t signingTime = -1;  // negative when the signer gave none
};

struct CmsReadResult {
  CmsError error = CmsError::Ok;
  std::vector<CmsKind> layers;  // outermost first, e.g. {Enveloped, Signed}
  std::vector<CmsSignerResult> signers;
  std::vector<Der> certificates;  // every certificate the signed layers carry
  uint64_t plainBytes = 0;        // content bytes handed to the sink
  bool signedBy() const { return !signers.empty(); }
  bool ok() const { return error == CmsError::Ok; }
};

// Reads any message we know: signed, enveloped, or one inside the other -
// marked as such, or (with openWrappedMessages) carried as plain data whose
// first bytes are a message (OpenSSL nests that way); `layers` tells what was
// opened. Enveloped layers
// are opened with the first key whose certificate is among the recipients
// (matched by issuer and serial number). The content goes to `plain`, committed only when everything
// decrypted and every signer's digest and signature held (error Ok); on any
// other outcome it is discarded, and the error is the first fault found.
CmsReadResult CmsRead(ByteSource& in, std::span<const CmsRecipientKey> keys, PlainSink& plain,
                      const CmsOptions& options = {});

}  // namespace ambrel
