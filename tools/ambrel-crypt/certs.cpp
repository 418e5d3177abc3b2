/*
 * Lists, imports and removes certificates in the user's and the machine's stores, and turns the
 * recipient and signer arguments into fixed-size certificate records. AllCertificates joins both
 * stores, and FindByThumbprint searches that joined list. MakeRecords resolves each recipient
 * first as a file path, then as a thumbprint, and appends the signer's record after all
 * recipients. MakeRecords, List, Import and Remove each call ambrel::CryptoInit before any
 * parsing. Failures print to stderr and return exit code 1, with the recorded error appended when
 * one exists.
 */
#include "certs.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "ambrel/crypto.h"
#include "kvr/certstore.h"
#include "ls/errors.h"
#include "ls/strings.h"
#include "ls/trace.h"

namespace cli_certs {
namespace {

using ambrel::Der;

std::string Thumbprint(const ambrel::CmsCertificate& cert) { return ambrel::ToHex(cert.thumbprint); }

bool IsThumbprint(const std::wstring& text) {
  // Accepts exactly 40 hex digits in either case; any other text fails here, so it is never looked
  // up in the stores.
  return text.size() == 40 && text.find_first_not_of(L"0123456789abcdefABCDEF") == std::wstring::npos;
}

// Every certificate of the user's stores, then the machine's.
std::vector<TLSCryptCert> AllCertificates(TLSOwner* owner) {
  std::vector<TLSCryptCert> all, machine;
  KVRGetRegDatCrt(owner, static_cast<int>(TLSCertStoreKind::User), &all);
  KVRGetRegDatCrt(owner, static_cast<int>(TLSCertStoreKind::Machine), &machine);
  all.insert(all.end(), machine.begin(), machine.end());
  return all;
}

bool FindByThumbprint(TLSOwner* owner, const std::wstring& thumbprint, TLSCryptCert* found) {
  // Stops at the first match, and user certificates come first, so a user certificate wins over a
  // machine one with the same thumbprint.
  for (TLSCryptCert& cert : AllCertificates(owner)) {
    if (LSEqualNoCase(LSW(Thumbprint(cert.cert)), thumbprint)) {
      *found = std::move(cert);
      return true;
    }
  }
  return false;
}

// A certificate file: DER, or PEM.
bool ReadCertificateFile(const std::wstring& path, Der* der) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // DER starts with the ASN.1 SEQUENCE tag 0x30; any other bytes, including an empty file, go to
  // the PEM decoder.
  if (!bytes.empty() && bytes[0] == 0x30) {
    *der = std::move(bytes);
    return true;
  }
  DWORD size = 0;
  const char* text = reinterpret_cast<const char*>(bytes.data());
  const DWORD length = static_cast<DWORD>(bytes.size());
  // This first call, with a null output buffer, only reports the size needed; the second call
  // fills the buffer, and the resize trims it to the bytes actually written.
  if (!CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return false;
  der->resize(size);
  return CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64HEADER, der->data(), &size, nullptr,
                              nullptr) &&
         (der->resize(size), true);
}

// The record layout of kvr/cryptapi.h.
bool Record(const Der& der, bool signer, KVRCryptCert* record) {
  *record = KVRCryptCert{};
  // The last byte of data holds the role flag, so the DER must be at least one byte shorter than
  // the buffer.
  if (der.empty() || der.size() >= sizeof record->data) return false;
  std::memcpy(record->data, der.data(), der.size());
  record->data[sizeof record->data - 1] = signer ? KVRCRYPT_CERT_SIGNER : KVRCRYPT_CERT_RECIPIENT;
  return true;
}

std::string Date(int64_t seconds) {
  // 64-bit time on every build: certificates run past 2038.
  const __time64_t when = seconds;
  tm parts{};
  _gmtime64_s(&parts, &when);
  char text[16];
  // "YYYY-MM-DD" needs 10 characters plus the terminator, which fits in 16.
  strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// What a certificate can be used for by this user.
std::string Usable(const TLSCryptCert& cert, int64_t now) {
  if (!cert.cert.ValidAt(now)) return "expired";
  std::string uses;
  const bool sign = cert.cert.AllowsUsage(ambrel::kCmsUsageDigitalSignature) ||
                    cert.cert.AllowsUsage(ambrel::kCmsUsageNonRepudiation);
  const bool encrypt = cert.cert.AllowsUsage(ambrel::kCmsUsageKeyEncipherment);
  // Signing and decrypting need the private key, but encrypting to someone needs only their
  // certificate. For example, another person's CA certificate that allows key encipherment gives
  // "encrypt-to,ca".
  if (cert.hasPrivateKey && sign) uses += "sign,";
  if (encrypt) uses += "encrypt-to,";
  if (cert.hasPrivateKey && encrypt) uses += "decrypt,";
  if (cert.cert.isCa) uses += "ca,";
  if (uses.empty()) return "-";
  // Drops the trailing comma left by the last use appended.
  uses.pop_back();
  return uses;
}

int Failed(TLSOwner* owner, const std::wstring& what) {
  TLSErrorInfo error;
  std::wstring text = L"ambrel-crypt: " + what;
  if (GetLSError(owner->ErrHandler(), &error)) text += L": " + error.summary + L" " + error.detail;
  std::fputs((LSU8(text) + "\n").c_str(), stderr);
  return 1;
}

}  // namespace

bool MakeRecords(TLSOwner* owner, const std::vector<std::wstring>& recipients, const std::wstring& signer,
                 std::vector<KVRCryptCert>* records, std::wstring* error) {
  ambrel::CryptoInit();
  for (const std::wstring& recipient : recipients) {
    Der der;
    TLSCryptCert found;
    // A path that exists takes precedence, so a file whose name looks like a thumbprint is read as
    // a file.
    if (GetFileAttributesW(recipient.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (!ReadCertificateFile(recipient, &der)) {
        *error = L"--recipient " + recipient + L" is no certificate file";
        return false;
      }
    } else if (IsThumbprint(recipient) && FindByThumbprint(owner, recipient, &found)) {
      der = found.cert.der;
    } else {
      *error = L"--recipient " + recipient + L" is neither a certificate file nor one of your certificates";
      return false;
    }
    KVRCryptCert record;
    ambrel::CmsCertificate parsed;
    // Parsing is a validity check only; the record stores the raw DER.
    if (!ambrel::ParseCmsCertificate(der, &parsed) || !Record(der, false, &record)) {
      *error = L"--recipient " + recipient + L" cannot be used (no RSA certificate, or too large)";
      return false;
    }
    records->push_back(record);
  }
  // With no signer, the records hold only recipients, in argument order.
  if (signer.empty()) return true;
  TLSCryptCert found;
  KVRCryptCert record;
  // A signer must be given by thumbprint, not as a file, and must come with a private key.
  if (!IsThumbprint(signer) || !FindByThumbprint(owner, signer, &found) || !found.hasPrivateKey ||
      !Record(found.cert.der, true, &record)) {
    *error = L"--signer " + signer + L" is none of your own certificates";
    return false;
  }
  records->push_back(record);
  return true;
}

int List(TLSOwner* owner) {
  ambrel::CryptoInit();
  const int64_t now = static_cast<int64_t>(_time64(nullptr));
  std::printf("%-40s  %-10s  %-5s  %-24s  %s\n", "THUMBPRINT", "EXPIRES", "OWNER", "USABLE FOR",
              "SUBJECT <E-MAIL>");
  for (const TLSCryptCert& cert : AllCertificates(owner)) {
    // The e-mail is appended in angle brackets only when the certificate has one.
    const std::string email = cert.cert.email.empty() ? "" : " <" + cert.cert.email + ">";
    std::printf("%-40s  %-10s  %-5s  %-24s  %s%s\n", Thumbprint(cert.cert).c_str(),
                Date(cert.cert.notAfter).c_str(), cert.hasPrivateKey ? "own" : "other",
                Usable(cert, now).c_str(), cert.cert.subject.c_str(), email.c_str());
  }
  return 0;
}

int Import(TLSOwner* owner, const std::wstring& file, const std::wstring& password) {
  ambrel::CryptoInit();
  std::vector<Der> imported;
  if (!KVRImportCertificate(owner, file, password, &imported)) return Failed(owner, L"import of " + file);
  for (const Der& der : imported) {
    ambrel::CmsCertificate cert;
    // Imported certificates that fail to parse are skipped silently, and the command still returns
    // 0.
    if (ambrel::ParseCmsCertificate(der, &cert))
      std::printf("%s  %s\n", Thumbprint(cert).c_str(), cert.subject.c_str());
  }
  return 0;
}

int Remove(TLSOwner* owner, const std::wstring& thumbprint) {
  ambrel::CryptoInit();
  TLSCryptCert found;
  if (!IsThumbprint(thumbprint) || !FindByThumbprint(owner, thumbprint, &found)) {
    std::fputs(("ambrel-crypt: no certificate " + LSU8(thumbprint) + "\n").c_str(), stderr);
    return 1;
  }
  return KVRRemoveCertificate(owner, found.cert.der, true) ? 0 : Failed(owner, L"removal");
}

}  // namespace cli_certs
