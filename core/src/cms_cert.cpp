// Certificates: the parsed view, the chain check, and the libksba/libgcrypt
// conversions the message code shares.
#include <algorithm>
#include <cstring>

#include "cms_ksba.h"

namespace ambrel {
namespace cms {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Shifts to a year that starts in March, so January and February count in the year before and
  // the leap day falls on the last day of the shifted year.
  y -= m <= 2;
  // era counts 400-year cycles of 146097 days. The y - 399 term makes the division round down for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // doy is the day of the March-based year. Months March to February become 0 to 11, and
  // (153*mp+2)/5 gives each month's first day. For example, March 1 gives 0 and January 1 gives
  // (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // Adds a leap day every fourth year and drops one every hundredth. yoe is below 400, so no
  // 400-year term is needed here.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly n ASCII decimal digits. On any other character it returns false and leaves *out
// unwritten.
bool Digits(const char* p, int n, unsigned* out) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(p[i] - '0');
  }
  *out = v;
  return true;
}

// The e-mail address in a subject name: EMAIL=... or the PKCS#9 OID.
std::string EmailInName(const std::string& name) {
  // The whole name is searched for the EMAIL= form before the OID form is tried.
  for (const char* key : {"EMAIL=", "1.2.840.113549.1.9.1="}) {
    size_t at = 0;
    while ((at = name.find(key, at)) != std::string::npos) {
      // A match counts only at the start of the name or right after a ',' or '+' separator, so the
      // key text inside another attribute's value is passed over.
      if (at == 0 || name[at - 1] == ',' || name[at - 1] == '+') {
        const size_t start = at + std::strlen(key);
        const size_t end = name.find_first_of(",+", start);
        // The value runs up to the next ',' or '+', or to the end of the name.
        return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
      }
      ++at;
    }
  }
  return {};
}

std::string CertEmail(ksba_cert_t cert, const std::string& subject) {
  // Index 0 is the subject itself, so the walk starts at 1 and stops when libksba returns null.
  for (int idx = 1;; ++idx) {  // the alternative names; "<...>" is an rfc822Name
    KsbaString name(ksba_cert_get_subject(cert, idx));
    if (!name) break;
    const std::string text = name.get();
    // Names without angle brackets, and the bare "<>", are passed over.
    if (text.size() > 2 && text.front() == '<' && text.back() == '>') return text.substr(1, text.size() - 2);
  }
  // With no bracketed alternative name, the subject string is searched instead.
  return EmailInName(subject);
}

// The data of a canonical "(N:bytes)" S-expression, as libksba gives serials.
std::vector<uint8_t> SerialBytes(const unsigned char* sexp) {
  if (!sexp || sexp[0] != '(') return {};
  size_t len = 0, i = 1;
  // Accumulates the decimal length that follows '('. For "(3:xyz)" this gives len 3 and stops with
  // i at the colon, so bytes "xyz" are returned.
  for (; sexp[i] >= '0' && sexp[i] <= '9' && i < 12; ++i) len = len * 10 + (sexp[i] - '0');
  // Anything other than a colon after the digits gives an empty serial.
  if (sexp[i] != ':') return {};
  return {sexp + i + 1, sexp + i + 1 + len};
}

std::string TakeString(char* s) {
  // The owner takes the libksba string so it is released when the function returns, after the copy
  // is made.
  KsbaString owner(s);
  return s ? std::string(s) : std::string();
}

}  // namespace

CertPtr LoadCert(ByteView der) {
  ksba_cert_t cert = nullptr;
  // Empty input fails before any libksba object is created.
  if (der.empty() || ksba_cert_new(&cert)) return nullptr;
  // The handle is owned before init, so it is freed on the failing init path too.
  CertPtr owner(cert);
  if (ksba_cert_init_from_mem(cert, der.data(), der.size())) return nullptr;
  return owner;
}

Der CertImage(ksba_cert_t cert) {
  size_t size = 0;
  const unsigned char* image = ksba_cert_get_image(cert, &size);
  // The image belongs to the certificate object. The copy keeps the bytes after the handle is
  // released.
  return image ? Der(image, image + size) : Der();
}

bool ParseCert(ksba_cert_t cert, CmsCertificate* out) {
  // Fields are filled in a local copy and moved into *out only on success, so every failing path
  // leaves *out as it was.
  CmsCertificate c;
  c.der = CertImage(cert);
  if (c.der.empty()) return false;
  c.subject = TakeString(ksba_cert_get_subject(cert, 0));
  c.issuer = TakeString(ksba_cert_get_issuer(cert, 0));
  c.email = CertEmail(cert, c.subject);
  KsbaSexp serial(ksba_cert_get_serial(cert));
  c.serial = SerialBytes(serial.get());
  ksba_isotime_t from{}, to{};
  // Validity index 0 is notBefore and index 1 is notAfter. Either missing, or either not in the
  // 15-character ISO form, fails the parse.
  if (ksba_cert_get_validity(cert, 0, from) || ksba_cert_get_validity(cert, 1, to) ||
      !IsoToUnix(from, &c.notBefore) || !IsoToUnix(to, &c.notAfter))
    return false;
  unsigned usage = 0;
  const gpg_error_t usageErr = ksba_cert_get_key_usage(cert, &usage);
  if (!usageErr) {
    c.hasKeyUsage = true;
    // Only the low seven usage bits are kept.
    c.keyUsage = usage & 0x7F;
  } else if (gpg_err_code(usageErr) != GPG_ERR_NO_DATA) {
    return false;
  }
  int ca = 0, pathLen = 0;
  // isCa needs both a successful call and a nonzero ca flag.
  c.isCa = !ksba_cert_is_ca(cert, &ca, &pathLen) && ca;
  gcry_md_hash_buffer(GCRY_MD_SHA1, c.thumbprint.data(), c.der.data(), c.der.size());
  KsbaSexp key(ksba_cert_get_public_key(cert));
  c.publicKey = CanonBytes(key.get());
  // Subject, issuer and public key are required. Serial and email may come out empty.
  if (c.publicKey.empty() || c.subject.empty() || c.issuer.empty()) return false;
  *out = std::move(c);
  return true;
}

std::vector<uint8_t> CanonBytes(const unsigned char* sexp) {
  if (!sexp) return {};
  // A malformed canonical S-expression gives a length of 0, which becomes an empty vector.
  const size_t size = gcry_sexp_canon_len(sexp, 0, nullptr, nullptr);
  return size ? std::vector<uint8_t>(sexp, sexp + size) : std::vector<uint8_t>();
}

std::vector<uint8_t> ToCanon(gcry_sexp_t sexp) {
  // The first call, with no buffer, asks for the size. The second call writes, and the resize
  // keeps only what was written.
  const size_t size = gcry_sexp_sprint(sexp, GCRYSEXP_FMT_CANON, nullptr, 0);
  std::vector<uint8_t> out(size);
  if (size) out.resize(gcry_sexp_sprint(sexp, GCRYSEXP_FMT_CANON, out.data(), size));
  return out;
}

std::vector<uint8_t> SexpValue(gcry_sexp_t sexp, const char* token) {
  // Finds the first sublist headed by token and returns its second element. For example, token "n"
  // in an RSA public key yields the modulus bytes.
  Sexp found(gcry_sexp_find_token(sexp, token, 0));
  if (!found) return {};
  size_t size = 0;
  const char* data = gcry_sexp_nth_data(found.get(), 1, &size);
  if (!data) return {};
  return {reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size};
}

// Unknown maps to GCRY_MD_NONE. The callers in this file reject Unknown before they reach this.
int HashAlgo(CmsHash hash) {
  switch (hash) {
    case CmsHash::Sha1:
      return GCRY_MD_SHA1;
    case CmsHash::Sha256:
      return GCRY_MD_SHA256;
    case CmsHash::Sha384:
      return GCRY_MD_SHA384;
    case CmsHash::Sha512:
      return GCRY_MD_SHA512;
    case CmsHash::Unknown:
      break;
  }
  return GCRY_MD_NONE;
}

// These strings are the hash tokens placed in the "(hash ...)" element that VerifyDigest builds.
const char* HashName(CmsHash hash) {
  switch (hash) {
    case CmsHash::Sha1:
      return "sha1";
    case CmsHash::Sha256:
      return "sha256";
    case CmsHash::Sha384:
      return "sha384";
    case CmsHash::Sha512:
      return "sha512";
    case CmsHash::Unknown:
      break;
  }
  return "";
}

CmsHash HashFromOid(const char* oid) {
  if (!oid) return CmsHash::Unknown;
  // Any digest other than these four SHA variants comes back as Unknown.
  switch (gcry_md_map_name(oid)) {  // digest OIDs and the RSA signature OIDs that name them
    case GCRY_MD_SHA1:
      return CmsHash::Sha1;
    case GCRY_MD_SHA256:
      return CmsHash::Sha256;
    case GCRY_MD_SHA384:
      return CmsHash::Sha384;
    case GCRY_MD_SHA512:
      return CmsHash::Sha512;
    default:
      return CmsHash::Unknown;
  }
}

bool VerifyDigest(const std::vector<uint8_t>& publicKey, const unsigned char* sigval, CmsHash hash,
                  const uint8_t* digest, size_t digestSize) {
  // The libksba signature is copied with the length that gcry_sexp_canon_len finds, so the scanner
  // gets a bounded buffer.
  const std::vector<uint8_t> sigBytes = CanonBytes(sigval);
  if (sigBytes.empty() || publicKey.empty() || hash == CmsHash::Unknown) return false;
  gcry_sexp_t sig = nullptr, key = nullptr, data = nullptr;
  // Each scanned object gets an owner at once, so earlier objects are freed when a later step
  // fails.
  if (gcry_sexp_sscan(&sig, nullptr, reinterpret_cast<const char*>(sigBytes.data()), sigBytes.size()))
    return false;
  Sexp sigOwner(sig);
  if (gcry_sexp_sscan(&key, nullptr, reinterpret_cast<const char*>(publicKey.data()), publicKey.size()))
    return false;
  Sexp keyOwner(key);
  if (!IsRsaKey(key)) return false;  // a key of another kind: no PKCS#1 check
  // Builds a PKCS#1 block from the hash name and the raw digest. digestSize has to fit the hash,
  // for example 32 bytes for sha256.
  if (gcry_sexp_build(&data, nullptr, "(data(flags pkcs1)(hash %s %b))", HashName(hash),
                      static_cast<int>(digestSize), digest))
    return false;
  Sexp dataOwner(data);
  // Any nonzero libgcrypt result, whether a bad signature or another error, reads as false.
  return gcry_pk_verify(sig, data, key) == 0;
}

bool IsoToUnix(const char* iso, int64_t* out) {
  unsigned y, mo, d, h, mi, s;
  // Accepts only "YYYYMMDDThhmmss". The day is checked against 1 to 31, and a seconds value of 60
  // is allowed.
  if (!iso || std::strlen(iso) != 15 || iso[8] != 'T' || !Digits(iso, 4, &y) || !Digits(iso + 4, 2, &mo) ||
      !Digits(iso + 6, 2, &d) || !Digits(iso + 9, 2, &h) || !Digits(iso + 11, 2, &mi) ||
      !Digits(iso + 13, 2, &s) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
    return false;
  *out = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

void UnixToIso(int64_t seconds, ksba_isotime_t out) {
  // Integer division truncates toward zero, so negative input needs the correction below. For
  // example, -1 gives days 0 and rest -1, which becomes days -1 and rest 86399, that is
  // 1969-12-31T23:59:59.
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days (inverse of DaysFromCivil).
  days += 719468;
  // Divides into 400-year eras, rounding down for negative days, as DaysFromCivil does.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // Removes the leap days counted in doe before dividing by 365, which gives a year of era from 0
  // to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp is the March-based month from 0 to 11, reversing the (153*mp+2)/5 step.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months January and February belong to the next civil year.
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  // The year is reduced modulo 10000 so it fits four digits.
  const unsigned fields[6] = {static_cast<unsigned>(y % 10000),
                              m,
                              d,
                              static_cast<unsigned>(rest / 3600),
                              static_cast<unsigned>(rest / 60 % 60),
                              static_cast<unsigned>(rest % 60)};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  char* p = out;
  // out receives 15 characters plus a terminator, with 'T' written before the hour field.
  for (int f = 0; f < 6; ++f) {
    if (f == 3) *p++ = 'T';
    // Writes each digit from most significant to least, zero-padded. For example, month 3 at width
    // 2 gives "03".
    for (int i = widths[f] - 1; i >= 0; --i) {
      unsigned v = fields[f];
      for (int k = 0; k < i; ++k) v /= 10;
      *p++ = static_cast<char>('0' + v % 10);
    }
  }
  *p = 0;
}

}  // namespace cms

bool ParseCmsCertificate(ByteView der, CmsCertificate* out) {
  CryptoInit();
  cms::CertPtr cert = cms::LoadCert(der);
  // A DER image that loads but lacks a required field still returns false.
  return cert && cms::ParseCert(cert.get(), out);
}

// Values outside the enum fall through to the generic text.
const char* CmsChainErrorText(CmsChainError error) {
  switch (error) {
    case CmsChainError::Ok:
      return "The certificate chain reaches a trusted root.";
    case CmsChainError::BadCertificate:
      return "A certificate of the chain is damaged.";
    case CmsChainError::Expired:
      return "A certificate of the chain is expired or not yet valid.";
    case CmsChainError::BadSignature:
      return "A certificate of the chain does not carry its issuer's signature.";
    case CmsChainError::NotCa:
      return "A certificate of the chain was issued by a certificate that may not issue.";
    case CmsChainError::Untrusted:
      return "The certificate chain does not reach a trusted root.";
  }
  return "Unknown certificate chain error.";
}

namespace {

// The handle is kept because SignedBy hashes the to-be-signed bytes through it. The view supplies
// names, times and the issuer key.
struct ChainCert {
  cms::CertPtr handle;
  CmsCertificate view;
};

bool LoadAll(std::span<const Der> ders, std::vector<ChainCert>* out) {
  for (const Der& der : ders) {
    ChainCert c{cms::LoadCert(der), {}};
    // Stops at the first certificate that fails to load or parse.
    if (!c.handle || !cms::ParseCert(c.handle.get(), &c.view)) return false;
    out->push_back(std::move(c));
  }
  return true;
}

// Whether issuer's key made cert's signature.
bool SignedBy(const ChainCert& cert, const ChainCert& issuer) {
  // The certificate's own signature algorithm chooses the digest.
  const CmsHash hash = cms::HashFromOid(ksba_cert_get_digest_algo(cert.handle.get()));
  if (hash == CmsHash::Unknown) return false;
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, cms::HashAlgo(hash), 0)) return false;
  cms::Md owner(md);
  // With 1, ksba_cert_hash passes only the to-be-signed part to the callback, which feeds it into
  // md.
  if (ksba_cert_hash(
          cert.handle.get(), 1,
          [](void* arg, const void* data, size_t size) {
            gcry_md_write(static_cast<gcry_md_hd_t>(arg), data, size);
          },
          md))
    return false;
  cms::KsbaSexp sig(ksba_cert_get_sig_val(cert.handle.get()));
  return cms::VerifyDigest(issuer.view.publicKey, sig.get(), hash, gcry_md_read(md, cms::HashAlgo(hash)),
                           gcry_md_get_algo_dlen(cms::HashAlgo(hash)));
}

}  // namespace

CmsChainError CheckCmsChain(ByteView leaf, std::span<const Der> intermediates,
                            std::span<const Der> trustedRoots, int64_t when) {
  CryptoInit();
  std::vector<ChainCert> pool, roots;
  ChainCert first{cms::LoadCert(leaf), {}};
  // A damaged leaf, intermediate or root each yields BadCertificate before any chain walk.
  if (!first.handle || !cms::ParseCert(first.handle.get(), &first.view)) return CmsChainError::BadCertificate;
  if (!LoadAll(intermediates, &pool) || !LoadAll(trustedRoots, &roots)) return CmsChainError::BadCertificate;

  const ChainCert* current = &first;
  bool brokenSignature = false;
  // The loop runs at most pool.size() + 2 rounds, enough for the leaf, each intermediate once, and
  // the step to a root. A cycle among the intermediates runs out of rounds.
  for (size_t depth = 0; depth <= pool.size() + 1; ++depth) {
    // Each certificate on the path, the leaf included, must be valid at when.
    if (!current->view.ValidAt(when)) return CmsChainError::Expired;
    for (const ChainCert& root : roots)
      if (root.view.der == current->view.der) return CmsChainError::Ok;  // a trusted root itself
    const ChainCert* next = nullptr;
    bool nextIsRoot = false;
    // Roots are tried first, so a matching root wins over an intermediate with the same subject.
    for (const ChainCert& root : roots) {
      if (root.view.subject != current->view.issuer) continue;
      if (SignedBy(*current, root)) {
        next = &root;
        nextIsRoot = true;
        break;
      }
      // A matching name whose signature fails is remembered, so a failed walk reports BadSignature
      // rather than Untrusted.
      brokenSignature = true;
    }
    for (size_t i = 0; !next && i < pool.size(); ++i) {
      const ChainCert& candidate = pool[i];
      // A certificate is never taken as its own issuer.
      if (candidate.view.subject != current->view.issuer || candidate.view.der == current->view.der) continue;
      if (SignedBy(*current, candidate))
        next = &candidate;
      else
        brokenSignature = true;
    }
    // For example, an issuer name that matches only a non-signing certificate gives BadSignature,
    // and no matching name at all gives Untrusted.
    if (!next) return brokenSignature ? CmsChainError::BadSignature : CmsChainError::Untrusted;
    // The chosen issuer must be marked CA and must pass AllowsUsage for kCmsUsageKeyCertSign.
    if (!next->view.isCa || !next->view.AllowsUsage(kCmsUsageKeyCertSign)) return CmsChainError::NotCa;
    // On reaching a root, only the root's own validity time is still checked.
    if (nextIsRoot) return next->view.ValidAt(when) ? CmsChainError::Ok : CmsChainError::Expired;
    current = next;
  }
  // Reached only when the round limit is used up.
  return CmsChainError::Untrusted;  // a loop among the intermediates
}

}  // namespace ambrel
