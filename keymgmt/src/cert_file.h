// Reading a certificate file of the library's own.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

// The certificate of a file in DER or PEM ("-----BEGIN CERTIFICATE-----"), as
// a new context the caller frees; null when the file is missing, larger than
// 1 MiB or holds no certificate.
PCCERT_CONTEXT LoadCertificateFile(const std::wstring& path);

// The bytes of a certificate file (".pfx", ".cer", ...): false when it is
// missing, empty or larger than 1 MiB.
bool ReadCertificateFile(const std::wstring& path, std::vector<BYTE>* bytes);
