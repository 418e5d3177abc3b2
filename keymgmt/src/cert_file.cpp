/*
 * Reads a certificate file whole and turns it into a CryptoAPI certificate context: content with a
 * "-----BEGIN" marker is decoded from PEM to DER first, anything else is taken as DER as it
 * stands.
 */
#include "cert_file.h"

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

bool ReadCertificateFile(const std::wstring& path, std::vector<BYTE>* bytes) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Bytes that were read still count as failure when there are none or more than 1u << 20 =
  // 1048576 of them.
  return !bytes->empty() && bytes->size() <= (1u << 20);
}

PCCERT_CONTEXT LoadCertificateFile(const std::wstring& path) {
  std::vector<BYTE> bytes;
  if (!ReadCertificateFile(path, &bytes)) return nullptr;
  std::vector<BYTE> der;
  const std::string text(bytes.begin(), bytes.end());
  if (text.find("-----BEGIN") != std::string::npos) {
    DWORD size = 0;
    // The first call, with a null buffer, only learns the decoded size; the second fills der and
    // may shrink size.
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
