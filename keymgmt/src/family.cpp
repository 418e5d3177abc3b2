/*
 * Installs or removes the program's root certificates in a Windows ROOT store, and asks matching
 * top-level windows in other processes to close. KVRAddRootCertificate builds the file path from
 * the root folder read from the registry, checks that both the caller and that file may change the
 * machine, and loads the certificate. It accepts only a self-signed CA, adds or deletes it, then
 * commits the store. Every failure is recorded for the owner through Fail. KVRSetRootCertificates
 * runs this for two fixed files in the machine store, and KVRCloseAllApp walks every top-level
 * window with CloseProductWindow.
 */
#include "kvr/family.h"

#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "kvrdlg/cert_store.h"
#include "kvr/service_control.h"
#include "kvr/settings.h"
#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"KVRFamily";
constexpr wchar_t kWindowClass[] = L"AmbrelWindow";

// Records code for the owner, tagged with the caller's source line, and always returns false so a
// caller can return its result directly.
bool Fail(TLSOwner* owner, int line, DWORD code) {
  SetDefError(LSErr(owner), false, kSource, line, code, L"TKeyMgmt::KVRAddRootCertificate failed!");
  return false;
}

// A certificate qualifies only when its subject and issuer names compare equal and it has a
// basic-constraints extension that decodes with the CA flag set. A missing extension or a failed
// decode gives false.
bool IsSelfSignedCA(PCCERT_CONTEXT cert) {
  const CERT_INFO* info = cert->pCertInfo;
  if (!CertCompareCertificateName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&info->Subject),
                                  const_cast<CERT_NAME_BLOB*>(&info->Issuer))) {
    return false;
  }
  PCERT_EXTENSION ext = CertFindExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
  if (!ext) return false;
  CERT_BASIC_CONSTRAINTS2_INFO constraints{};
  DWORD size = sizeof constraints;
  return CryptDecodeObject(X509_ASN_ENCODING, szOID_BASIC_CONSTRAINTS2, ext->Value.pbData, ext->Value.cbData,
                           0, &constraints, &size) &&
         constraints.fCA;
}

// Returns the text after the last backslash or slash, or the whole path when it has neither;
// C:\x\a.exe gives a.exe.
std::wstring FileNameOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

BOOL CALLBACK CloseProductWindow(HWND window, LPARAM self) {
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Skips the caller's own window, any window of this process, other window classes, and owned
  // windows such as dialogs. Returning TRUE here and below keeps EnumWindows going.
  if (window == reinterpret_cast<HWND>(self) || pid == GetCurrentProcessId() ||
      lstrcmpW(className, kWindowClass) != 0 || GetWindow(window, GW_OWNER)) {
    return TRUE;
  }
  const TLSHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return TRUE;
  wchar_t image[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  // size is counted in characters. If the query fails, name stays empty and matches neither
  // executable name.
  const bool named = QueryFullProcessImageNameW(process.get(), 0, image, &size);
  const std::wstring name = named ? FileNameOf(image) : L"";
  if (lstrcmpiW(name.c_str(), L"Ambrel.exe") == 0 || lstrcmpiW(name.c_str(), L"AmbrelSetup.exe") == 0) {
    // PostMessageW does not wait for the window to handle WM_CLOSE, so a hung process cannot stall
    // the enumeration.
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

}  // namespace

bool KVRAddRootCertificate(TLSOwner* owner, const std::wstring& fileName, HKEY root, bool remove) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::KVRAddRootCertificate", "%s, remove = %d",
                      LSU8(fileName).c_str(), remove);
  std::wstring folder;
  if (!TOstrelReg::KVRGetOstrelRootPath(owner, &folder, nullptr)) {
    return Fail(owner, __LINE__, ERROR_PATH_NOT_FOUND);
  }
  const std::wstring path = folder + L"\\" + fileName;
  // The file's existence is checked before the privilege checks, so a missing file is reported as
  // ERROR_FILE_NOT_FOUND.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Fail(owner, __LINE__, ERROR_FILE_NOT_FOUND);
  }
  // What the root store trusts must come from where only administrators write,
  // and so must the program that puts it there.
  if (!KVRMayChangeMachineFrom(owner) || !KVRMayChangeMachineFrom(owner, path)) return trace.Result(false);
  const TLSCertContext cert(kvrdlg::LoadCertificateFile(path));
  if (!cert) return Fail(owner, __LINE__, ERROR_INVALID_DATA);
  bool ok = IsSelfSignedCA(cert.get());
  // A certificate that is not a self-signed CA fails with CRYPT_E_NOT_FOUND, and no store is
  // opened.
  DWORD code = ok ? ERROR_SUCCESS : static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  TLSCertStore store;
  if (ok) {
    // Any root other than HKEY_LOCAL_MACHINE selects the current user's store.
    const DWORD location =
        root == HKEY_LOCAL_MACHINE ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    store.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"ROOT"));
    ok = static_cast<bool>(store);
    if (!ok) code = GetLastError();
  }
  if (ok && !remove) {
    ok = CertAddCertificateContextToStore(store.get(), cert.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (!ok) code = GetLastError();
  } else if (ok) {
    // CERT_FIND_EXISTING looks for this same certificate in the store. When it is absent, removal
    // still counts as success.
    PCCERT_CONTEXT held = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                     cert.get(), nullptr);
    if (held) {
      ok = CertDeleteCertificateFromStore(held);  // frees held
      if (!ok) code = GetLastError();
    }
  }
  // Written through now, not when the last user of the store lets it go.
  if (ok) CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr);
  // Fail's return value is ignored here; ok goes to the trace instead.
  if (!ok) Fail(owner, __LINE__, code);
  return trace.Result(ok);
}

bool KVRSetRootCertificates(TLSOwner* owner, bool remove) {
  if (!KVRMayChangeMachineFrom(owner)) return false;
  // Only the first certificate's result is returned. The second is tried either way.
  const bool ok = KVRAddRootCertificate(owner, L"CODESIG.CRT", HKEY_LOCAL_MACHINE, remove);
  KVRAddRootCertificate(owner, L"DRVESIG.CRT", HKEY_LOCAL_MACHINE, remove);
  return ok;
}

// The callback always returns TRUE, so the result shows only whether the enumeration itself ran.
// The windows close later, in their own processes.
bool KVRCloseAllApp(TLSOwner*, HWND self) {
  return EnumWindows(&CloseProductWindow, reinterpret_cast<LPARAM>(self));
}
