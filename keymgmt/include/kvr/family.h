// The product's programs as a whole: their root certificates in the machine's
// store, and closing the running ones.
#pragma once

#include <windows.h>

#include <string>

#include "ls/owner.h"

// Adds the certificate file fileName of the installation folder to the root
// store of root (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER), or removes it with
// remove. Only a self-signed CA certificate (DER or PEM) is added. False, with
// the error recorded, when the file is missing or is no such certificate or the
// store refuses; removing a certificate the store does not hold succeeds.
// Refused (KVRMayChangeMachineFrom) when the program or the file lies where
// others than administrators could change it.
bool KVRAddRootCertificate(TLSOwner* owner, const std::wstring& fileName, HKEY root, bool remove);

// The product's two certificates, "CODESIG.CRT" (code signing) and
// "DRVESIG.CRT" (drivers), added to or removed from the machine's root store;
// the result is the first one's.
bool KVRSetRootCertificates(TLSOwner* owner, bool remove);

// Asks the windows of the product's other running programs (Ambrel.exe and
// AmbrelSetup.exe) to close, except the calling process's own.
bool KVRCloseAllApp(TLSOwner* owner, HWND self);
