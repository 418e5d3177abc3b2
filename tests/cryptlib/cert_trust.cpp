// Puts a certificate authority into the user's trusted roots of this prefix,
// or takes it out again: cert_trust add|remove FILE.der. What a user does in
// the system's certificate dialog; the certificate tests need a root of
// their own.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <vector>

#include "handles/handle.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const TLSCertStore root(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
  if (der.empty() || !root) return 1;
  const TLSCertContext cert(
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!cert) return 1;
  if (std::wcscmp(argv[1], L"add") == 0)
    return CertAddCertificateContextToStore(root.get(), cert.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)
               ? 0
               : 1;
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(root.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert.get(), nullptr);
  return !found || CertDeleteCertificateFromStore(found) ? 0 : 1;
}
