// Two self-signed test certificates (a certification authority, and one that
// is not) and a look into the machine's root store.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cwchar>
#include <string>
#include <vector>

inline constexpr char kRootCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBjTCCATOgAwIBAgIUScz4OFoE7l1uaoiadCsk8B+fC18wCgYIKoZIzj0EAwIw\n"
    "GzEZMBcGA1UEAwwQQW1icmVsIFRlc3QgUm9vdDAgFw0yNjEyMTMwNDA2MjZaGA8y\n"
    "MTI2MTExOTA0MDYyNlowGzEZMBcGA1UEAwwQQW1icmVsIFRlc3QgUm9vdDBZMBMG\n"
    "ByqGSM49AgEGCCqGSM49AwEHA0IABP0Od+4pZDwn2/Q7GqJXeFxxdB4o8SEf6dDf\n"
    "e0D6W2LQudtVpjKD69LCaRK/hOLwRUGeeE52VVtLFW9oO8BiVG2jUzBRMB0GA1Ud\n"
    "DgQWBBQ+O3eQTJ2tdPtbScacv48mzxZutjAfBgNVHSMEGDAWgBQ+O3eQTJ2tdPtb\n"
    "Scacv48mzxZutjAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIQCF\n"
    "LcxNXrM9VJVHVR68Hy7Zx7S1qfUxU6XcH/ihiJPPLgIgKIynw+qehHaJkoUu253M\n"
    "b1o5cMNLgtiRaTIMO0EUjIs=\n"
    "-----END CERTIFICATE-----\n";
inline constexpr char kLeafCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBiTCCATCgAwIBAgIUH18jUbOIfOmcqaLOB2b6h59Giw0wCgYIKoZIzj0EAwIw\n"
    "GzEZMBcGA1UEAwwQQW1icmVsIFRlc3QgTGVhZjAgFw0yNjEyMTMwNDA2MjZaGA8y\n"
    "MTI2MTExOTA0MDYyNlowGzEZMBcGA1UEAwwQQW1icmVsIFRlc3QgTGVhZjBZMBMG\n"
    "ByqGSM49AgEGCCqGSM49AwEHA0IABLVwCxhlWnrB0YfE1z02OvHIwb0NoNphlnbx\n"
    "SBpo/gz9DhEyOOPBNyDcY8/20eHT+s9yCWqWl4SjNYIfHYib36ejUDBOMB0GA1Ud\n"
    "DgQWBBTXikbM/92f6MZp6Km60PpRRegzETAfBgNVHSMEGDAWgBTXikbM/92f6MZp\n"
    "6Km60PpRRegzETAMBgNVHRMBAf8EAjAAMAoGCCqGSM49BAMCA0cAMEQCIAF97cim\n"
    "8lag1EFTbohgX1JneErs43rovpPeFeKWAa6OAiBEbfRny/CtQqrsBFNL/quWlaUy\n"
    "zR6mGU2wDhmeLv3ePA==\n"
    "-----END CERTIFICATE-----\n";

// Whether the machine's root store keeps the certificate: its registry entry,
// named by the thumbprint (what a later process sees; Wine keeps an in-process
// copy of the root store that does not shrink).
inline bool InMachineRootStore(const char* pem) {
  DWORD size = 0;
  CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
  BYTE hash[20] = {};
  DWORD hashSize = sizeof hash;
  const bool hashed = cert && CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, hash, &hashSize);
  if (cert) CertFreeCertificateContext(cert);
  if (!hashed) return false;
  std::wstring key = L"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\";
  for (BYTE b : hash) {
    wchar_t hex[3];
    swprintf(hex, 3, L"%02X", b);
    key += hex;
  }
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}
