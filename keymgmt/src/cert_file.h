// Reading a certificate file of the library's own.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

// The certificate of a file in DER or PEM ("-----BEGIN CERTIFICATE-----"), as
// a new context the caller frees; null when the file is missing, larger than
// 1 MiB or holds no certificate.
PCCERT_CONTEXT LoadCertificateFile(const std::wstring& path);
