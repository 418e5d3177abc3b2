// The exports of KVRPCryptx86.dll / KVRPCryptx64.dll (kvr/cryptapi.h). Their
// plain names and fixed ordinals come from KVRPCrypt.def. Each export runs
// inside kvrcrypt::Barrier, so no exception reaches the caller.
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "kvr/cryptapi.h"
#include "library.h"
#include "ls/texts.h"
#include "ostrelthread.h"
#include "status.h"
#include "symm.h"

namespace {

using kvrcrypt::Barrier;
using kvrcrypt::TLibraryRef;

// The selection as paths: each entry must end inside its slot and hold a path.
bool ReadSelection(DWORD count, const KVRCryptPath* slots, std::vector<std::wstring>* paths) {
  for (DWORD i = 0; i < count; ++i) {
    const size_t n = wcsnlen(slots[i].szFile, KVRCRYPT_PATH_CHARS);
    if (n == 0 || n == KVRCRYPT_PATH_CHARS) return false;
    paths->emplace_back(slots[i].szFile, n);
  }
  return true;
}

std::optional<std::wstring> Optional(const wchar_t* text) {
  if (!text) return std::nullopt;
  return std::wstring(text);
}

std::string U8(const wchar_t* text) { return text ? LSU8(text) : std::string(); }

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    kvrcrypt::Attach(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    kvrcrypt::Detach();
  }
  return TRUE;
}

HRESULT WINAPI DllCanUnloadNow() { return kvrcrypt::RefCount() == 0 ? S_OK : S_FALSE; }

ULONG WINAPI DllAddRef() { return kvrcrypt::AddRef(); }

ULONG WINAPI DllRelease() { return kvrcrypt::Release(); }

const wchar_t* WINAPI FLS_KVR_VERSION() { return FLS_GETOSTVER(); }

BOOL WINAPI LSDoCryptOperation(TLSOwner* owner, DWORD dwMenuCmd, DWORD dwSelFiles, const KVRCryptPath* pSelFiles,
                               const KVRCryptCert* pCerts, DWORD dwCerts, const wchar_t* pPassword, BOOL* pCancel,
                               BOOL bPlain, const wchar_t* pTarget, const TLSCryptOptions* pOptions) {
  return Barrier(owner, "LSDoCryptOperation", FALSE, [&]() -> BOOL {
    const TLibraryRef reference;
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: LSDoCryptOperation: dwMenuCmd = %lu, dwSelFiles = %lu, pTarget = '%s'", dwMenuCmd,
                 dwSelFiles, U8(pTarget).c_str());
    BOOL ok = FALSE;
    std::vector<std::wstring> selection;
    if (pSelFiles && (pCerts || dwCerts == 0) && ReadSelection(dwSelFiles, pSelFiles, &selection)) {
      const std::vector<KVRCryptCert> certs(pCerts, pCerts + (pCerts ? dwCerts : 0));
      bool cancelled = false;
      TOstrelThread thread(owner);
      ok = thread.DoExecuteCrypt(dwMenuCmd, selection, certs, Optional(pPassword), &cancelled, bPlain != FALSE,
                                 Optional(pTarget), pOptions);
      if (pCancel) *pCancel = cancelled;
    }
    LS_TRACE_LOG(trace, 3, "OUT: LSDoCryptOperation: RetVal = %d", ok);
    return ok;
  });
}

BOOL WINAPI LSDoCleanUpOperation(TLSOwner* owner, const wchar_t* pPath, BOOL bShowProgress, BOOL* pCancel) {
  return Barrier(owner, "LSDoCleanUpOperation", FALSE, [&]() -> BOOL {
    const TLibraryRef reference;
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: LSDoCleanUpOperation: pPath = '%s', bShowProgress = %d", U8(pPath).c_str(),
                 bShowProgress);
    BOOL ok = FALSE;
    if (pPath) {
      bool cancelled = false;
      TOstrelThread thread(owner);
      ok = thread.DoCleanUpOperation(pPath, bShowProgress != FALSE, &cancelled);
      if (pCancel) *pCancel = cancelled;
    }
    LS_TRACE_LOG(trace, 3, "OUT: LSDoCleanUpOperation: RetVal = %d", ok);
    return ok;
  });
}

BOOL WINAPI LSDoSymmCrypt(TLSOwner* owner, DWORD dwMenuCmd, DWORD dwAlgorithm, DWORD dwStatus, const wchar_t* pSource,
                          const wchar_t* pTarget, DWORD dwCurrent, DWORD dwMaximum, const BYTE* pKey,
                          DWORD dwKeyLength, BOOL bRestCrypt, BOOL* pCancel, void** ppObject,
                          const wchar_t* pExtension) {
  return Barrier(owner, "LSDoSymmCrypt", FALSE, [&]() -> BOOL {
    const TLibraryRef reference;
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: LSDoSymmCrypt: dwMenuCmd = %lu, dwStatus = %lu, pSource = '%s'", dwMenuCmd, dwStatus,
                 U8(pSource).c_str());
    TSymmRequest request{dwMenuCmd, dwAlgorithm, dwStatus, pSource, pTarget, dwCurrent, dwMaximum,
                         pKey,      dwKeyLength, bRestCrypt != FALSE, pExtension};
    bool cancelled = false;
    const BOOL ok = TOstrelSymm::DoSymmCryptStep(owner, request, ppObject, &cancelled);
    if (pCancel) *pCancel = cancelled;
    LS_TRACE_LOG(trace, 3, "OUT: LSDoSymmCrypt: RetVal = %d", ok);
    return ok;
  });
}

BOOL WINAPI OpenLSStatus(TLSOwner* owner, TLSStatusDlg** ppStatus) {
  return Barrier(owner, "OpenLSStatus", FALSE, [&]() -> BOOL {
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: OpenLSStatus");
    const BOOL ok = kvrcrypt::OpenStatus(owner, ppStatus);
    LS_TRACE_LOG(trace, 3, "OUT: OpenLSStatus: RetVal = %d", ok);
    return ok;
  });
}

BOOL WINAPI UpdateLSStatus(TLSOwner* owner, TLSStatusDlg* pStatus, const TLSUpdateData* pData, BOOL* pCancel) {
  return Barrier(owner, "UpdateLSStatus", FALSE, [&]() -> BOOL {
    return kvrcrypt::UpdateStatus(kvrcrypt::EntryOwner(owner), pStatus, pData, pCancel);
  });
}

BOOL WINAPI CloseLSStatus(TLSOwner* owner, TLSStatusDlg* pStatus, BOOL* pResult) {
  return Barrier(owner, "CloseLSStatus", FALSE, [&]() -> BOOL {
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: CloseLSStatus");
    const BOOL ok = kvrcrypt::CloseStatus(owner, pStatus, pResult);
    LS_TRACE_LOG(trace, 3, "OUT: CloseLSStatus: RetVal = %d", ok);
    return ok;
  });
}

int WINAPI LSAskYesNoAllReadOnly(TLSOwner* owner, TLSStatusDlg* pStatus, const wchar_t* pFile, const wchar_t* pMessage) {
  return Barrier(owner, "LSAskYesNoAllReadOnly", static_cast<int>(KVRCRYPT_EVENT_CANCEL), [&] {
    const TLibraryRef reference;
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: LSAskYesNoAllReadOnly: pFile = '%s'", U8(pFile).c_str());
    const int event = kvrcrypt::AskReadOnly(owner, pStatus, pFile, pMessage);
    LS_TRACE_LOG(trace, 3, "OUT: LSAskYesNoAllReadOnly: LSEvent = %d", event);
    return event;
  });
}

int WINAPI LSAskYesNoAllFileExist(TLSOwner* owner, TLSStatusDlg* pStatus, const wchar_t* pFile) {
  return Barrier(owner, "LSAskYesNoAllFileExist", static_cast<int>(KVRCRYPT_EVENT_CANCEL), [&] {
    const TLibraryRef reference;
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: LSAskYesNoAllFileExist: pFile = '%s'", U8(pFile).c_str());
    const int event = kvrcrypt::AskFileExists(owner, pStatus, pFile);
    LS_TRACE_LOG(trace, 3, "OUT: LSAskYesNoAllFileExist: LSEvent = %d", event);
    return event;
  });
}

BOOL WINAPI LSAskFileSaveAs(TLSOwner* owner, TLSStatusDlg* pStatus, wchar_t* pFile, BOOL* pCancel) {
  return Barrier(owner, "LSAskFileSaveAs", FALSE, [&]() -> BOOL {
    const TLibraryRef reference;
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: LSAskFileSaveAs");
    const BOOL ok = kvrcrypt::AskFileSaveAs(owner, pStatus, pFile, pCancel);
    LS_TRACE_LOG(trace, 3, "OUT: LSAskFileSaveAs: RetVal = %d", ok);
    return ok;
  });
}

BOOL WINAPI LSAskSelectDir(TLSOwner* owner, wchar_t* pFolder, BOOL* pCancel, TLSStatusDlg* pStatus) {
  return Barrier(owner, "LSAskSelectDir", FALSE, [&]() -> BOOL {
    const TLibraryRef reference;
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: LSAskSelectDir");
    const BOOL ok = kvrcrypt::AskSelectDir(owner, pFolder, pCancel, pStatus);
    LS_TRACE_LOG(trace, 3, "OUT: LSAskSelectDir: RetVal = %d", ok);
    return ok;
  });
}

BOOL WINAPI ShowSigInfo(TLSOwner* owner, TLSStatusDlg* pStatus, const TLSSignerInfo* pInfo) {
  return Barrier(owner, "ShowSigInfo", FALSE, [&]() -> BOOL {
    const TLibraryRef reference;
    owner = kvrcrypt::EntryOwner(owner);
    TLSTrace* trace = kvrcrypt::Trace(owner);
    LS_TRACE_LOG(trace, 3, "IN: ShowSigInfo");
    const BOOL ok = kvrcrypt::ShowSignerInfo(owner, pStatus, pInfo);
    LS_TRACE_LOG(trace, 3, "OUT: ShowSigInfo: RetVal = %d", ok);
    return ok;
  });
}

}  // extern "C"
