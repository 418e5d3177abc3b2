// Owners of the libksba and libgcrypt objects the CMS layer uses, and the
// small conversions between their forms and ours.
#pragma once

#include <gcrypt.h>
#include <ksba.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ambrel/cms.h"

namespace ambrel::cms {

struct KsbaCertFree {
  void operator()(ksba_cert_t cert) const { ksba_cert_release(cert); }
};
struct KsbaCmsFree {
  void operator()(ksba_cms_t cms) const { ksba_cms_release(cms); }
};
struct KsbaReaderFree {
  void operator()(ksba_reader_t reader) const { ksba_reader_release(reader); }
};
struct KsbaWriterFree {
  void operator()(ksba_writer_t writer) const { ksba_writer_release(writer); }
};
struct KsbaFree {  // strings and S-expressions libksba hands out
  void operator()(void* p) const { ksba_free(p); }
};
struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
struct MdClose {
  void operator()(gcry_md_hd_t md) const { gcry_md_close(md); }
};
struct CipherClose {
  void operator()(gcry_cipher_hd_t c) const { gcry_cipher_close(c); }
};

using CertPtr = std::unique_ptr<ksba_cert_s, KsbaCertFree>;
using CmsPtr = std::unique_ptr<ksba_cms_s, KsbaCmsFree>;
using ReaderPtr = std::unique_ptr<ksba_reader_s, KsbaReaderFree>;
using WriterPtr = std::unique_ptr<ksba_writer_s, KsbaWriterFree>;
using KsbaString = std::unique_ptr<char, KsbaFree>;
using KsbaSexp = std::unique_ptr<unsigned char, KsbaFree>;
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;
using Md = std::unique_ptr<gcry_md_handle, MdClose>;
using Cipher = std::unique_ptr<gcry_cipher_handle, CipherClose>;

// A certificate object from DER; null when it does not parse.
CertPtr LoadCert(ByteView der);
// The DER image of a certificate.
Der CertImage(ksba_cert_t cert);
bool ParseCert(ksba_cert_t cert, CmsCertificate* out);

// The bytes of a canonical S-expression (its whole length), empty when broken.
std::vector<uint8_t> CanonBytes(const unsigned char* sexp);
// The canonical form of a libgcrypt S-expression.
std::vector<uint8_t> ToCanon(gcry_sexp_t sexp);
// The value after `token` in an S-expression, e.g. "s" in (sig-val(rsa(s #..#))).
std::vector<uint8_t> SexpValue(gcry_sexp_t sexp, const char* token);

// Whether a public key S-expression holds an RSA key.
inline bool IsRsaKey(gcry_sexp_t key) {
  Sexp rsa(gcry_sexp_find_token(key, "rsa", 0));
  return rsa != nullptr;
}

// libgcrypt's digest id and name for a hash, and back from an OID (only the
// ones we read: SHA-1 and SHA-2).
int HashAlgo(CmsHash hash);
const char* HashName(CmsHash hash);
CmsHash HashFromOid(const char* oid);

// Checks an RSA PKCS#1 v1.5 signature over a digest. sigval: libksba's
// canonical (sig-val ...); publicKey: the certificate's canonical key.
bool VerifyDigest(const std::vector<uint8_t>& publicKey, const unsigned char* sigval, CmsHash hash,
                  const uint8_t* digest, size_t digestSize);

// "YYYYMMDDTHHMMSS" <-> seconds since 1970 (UTC). False for a malformed time.
bool IsoToUnix(const char* iso, int64_t* out);
void UnixToIso(int64_t seconds, ksba_isotime_t out);

}  // namespace ambrel::cms
