// The exports of KVRPCryptx86.dll / KVRPCryptx64.dll (kvr/cryptapi.h). Their
// plain names and fixed ordinals come from KVRPCrypt.def. Each export runs in
// one frame (Export below), so no exception reaches the caller.
#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "kvr/cryptapi.h"
#include "library.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "menucodes.h"
#include "ostrelthread.h"
#include "status.h"
#include "symm.h"

namespace {

using kvrcrypt::TLibraryRef;
using kvrcrypt::TOstrelThread;

// What an export does besides its work.
enum class TCounted { No, Yes };  // holds a library reference while it runs
enum class TTraced { No, Yes };   // writes IN and OUT lines

// The frame of an export: the exception barrier, the entry rule of the owner,
// the library reference of operations and questions, and the trace scope
// (its IN and OUT lines). arguments may be empty.
template <class R, class Body>
R Export(TLSOwner* given, const char* name, R fallback, TCounted counted, TTraced traced,
         const std::string& arguments, Body&& body) {
  // The barrier traces through the caller's owner (given), not the entry owner. The reference,
  // entry owner and scope are all made inside it, so a failure in any of them also becomes
  // fallback.
  return kvrcrypt::Barrier(given, name, fallback, [&]() -> R {
    std::optional<TLibraryRef> reference;
    // The reference is taken before EntryOwner, so the count stays above zero while the library's
    // own owner is made or its configuration is loaded. It is released only when the lambda
    // returns, after the body.
    if (counted == TCounted::Yes) reference.emplace();
    TLSOwner* owner = kvrcrypt::EntryOwner(given);
    // An untraced export still builds a scope, with a null trace, so both kinds of export return
    // through scope->Result.
    TLSTrace* trace = traced == TTraced::Yes ? kvrcrypt::Trace(owner) : nullptr;
    std::optional<TLSTraceScope> scope;
    if (arguments.empty()) {
      scope.emplace(trace, name);
    } else {
      scope.emplace(trace, name, "%s", arguments.c_str());
    }
    // The body gets the entry owner rather than the given one, which may be null.
    return scope->Result(body(owner));
  });
}

// The format attribute lets the compiler check each call's arguments against its format string, as
// for printf.
std::string Arguments(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string Arguments(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = LSVFormat(format, args);
  va_end(args);
  return text;
}

// The selection as paths: each entry must end inside its slot and hold a path.
bool ReadSelection(DWORD count, const KVRCryptPath* slots, std::vector<std::wstring>* paths) {
  // Entries are appended without clearing paths. A count of 0 yields true and no paths.
  for (DWORD i = 0; i < count; ++i) {
    const size_t n = wcsnlen(slots[i].szFile, KVRCRYPT_PATH_CHARS);
    // Example with KVRCRYPT_PATH_CHARS of 260: an empty slot gives n = 0, and a slot with no
    // terminator in its 260 characters gives n = 260. Either one rejects the whole selection.
    if (n == 0 || n == KVRCRYPT_PATH_CHARS) return false;
    paths->emplace_back(slots[i].szFile, n);
  }
  return true;
}

// Keeps "no text" (null) apart from an empty text, so the operation can tell an absent password or
// target from a given one.
std::optional<std::wstring> Optional(const wchar_t* text) {
  if (!text) return std::nullopt;
  return std::wstring(text);
}

// A password copy, wiped however the call ends.
struct TWipedText {
  std::optional<std::wstring> text;
  // Runs when the owning export's lambda ends, whether it returns or throws, so the copied
  // password never outlives the call.
  ~TWipedText() {
    if (text) LSWipeString(*text);
  }
};

// Null becomes an empty string, so the trace arguments can still be formatted with '%s'.
std::string U8(const wchar_t* text) { return text ? LSU8(text) : std::string(); }

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Stops the thread attach and detach notifications, so DllMain runs only for process attach
    // and detach.
    DisableThreadLibraryCalls(instance);
    // Attach only records the module; the owner is made at the first call, outside the loader
    // lock.
    kvrcrypt::Attach(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    kvrcrypt::Detach();
  }
  return TRUE;
}

// S_OK only when no counted export is running and no reference taken with DllAddRef is still held.
HRESULT WINAPI DllCanUnloadNow() { return kvrcrypt::RefCount() == 0 ? S_OK : S_FALSE; }

ULONG WINAPI DllAddRef() { return kvrcrypt::AddRef(); }

ULONG WINAPI DllRelease() { return kvrcrypt::Release(); }

// Runs outside the Export frame: no barrier, trace or reference.
const wchar_t* WINAPI FLS_KVR_VERSION() { return FLS_GETOSTVER(); }

BOOL WINAPI LSDoCryptOperation(TLSOwner* owner, DWORD dwMenuCmd, DWORD dwSelFiles,
                               const KVRCryptPath* pSelFiles, const KVRCryptCert* pCerts, DWORD dwCerts,
                               const wchar_t* pPassword, BOOL* pCancel, BOOL bPlain, const wchar_t* pTarget,
                               const TLSCryptOptions* pOptions) {
  return Export(
      owner, "LSDoCryptOperation", FALSE, TCounted::Yes, TTraced::Yes,
      Arguments("dwMenuCmd = %lu, dwSelFiles = %lu, pTarget = '%s'", dwMenuCmd, dwSelFiles,
                U8(pTarget).c_str()),
      [&](TLSOwner* entryOwner) -> BOOL {
        std::vector<std::wstring> selection;
        // pSelFiles must be non-null even when dwSelFiles is 0. A null pCerts is accepted only
        // together with dwCerts 0.
        if (!pSelFiles || (!pCerts && dwCerts != 0) || !ReadSelection(dwSelFiles, pSelFiles, &selection)) {
          return FALSE;
        }
        // A null pCerts gives the empty range [null, null), so no certificate is read.
        const std::vector<KVRCryptCert> certs(pCerts, pCerts + (pCerts ? dwCerts : 0));
        bool cancelled = false;
        const TWipedText password{Optional(pPassword)};
        TOstrelThread thread(entryOwner);
        // The password is passed as an optional, so the operation sees no password when pPassword
        // was null.
        const bool ok = thread.DoExecuteCrypt(dwMenuCmd, selection, certs, password.text, &cancelled,
                                              bPlain != FALSE, Optional(pTarget), pOptions);
        // pCancel is written whenever the operation ran, whether it succeeded or failed. It is
        // left untouched when validation fails or an exception reaches the barrier.
        if (pCancel) *pCancel = cancelled;
        return ok;
      });
}

BOOL WINAPI LSDoCleanUpOperation(TLSOwner* owner, const wchar_t* pPath, BOOL bShowProgress, BOOL* pCancel) {
  return Export(owner, "LSDoCleanUpOperation", FALSE, TCounted::Yes, TTraced::Yes,
                Arguments("pPath = '%s', bShowProgress = %d", U8(pPath).c_str(), bShowProgress),
                [&](TLSOwner* entryOwner) -> BOOL {
                  // A null path fails before an operation thread is made, and pCancel is left as
                  // the caller set it.
                  if (!pPath) return FALSE;
                  bool cancelled = false;
                  TOstrelThread thread(entryOwner);
                  const bool ok = thread.DoCleanUpOperation(pPath, bShowProgress != FALSE, &cancelled);
                  if (pCancel) *pCancel = cancelled;
                  return ok;
                });
}

BOOL WINAPI LSDoSymmCrypt(TLSOwner* owner, DWORD dwMenuCmd, DWORD dwAlgorithm, DWORD dwStatus,
                          const wchar_t* pSource, const wchar_t* pTarget, DWORD dwCurrent, DWORD dwMaximum,
                          const BYTE* pKey, DWORD dwKeyLength, BOOL bRestCrypt, BOOL* pCancel,
                          void** ppObject, const wchar_t* pExtension) {
  return Export(
      owner, "LSDoSymmCrypt", FALSE, TCounted::Yes, TTraced::Yes,
      Arguments("dwMenuCmd = %lu, dwStatus = %lu, pSource = '%s'", dwMenuCmd, dwStatus, U8(pSource).c_str()),
      [&](TLSOwner* entryOwner) -> BOOL {
        // The raw pointers go into the request unchecked here; only BOOL is turned into bool.
        const TSymmRequest request{dwMenuCmd,   dwAlgorithm,         dwStatus,  pSource,
                                   pTarget,     dwCurrent,           dwMaximum, pKey,
                                   dwKeyLength, bRestCrypt != FALSE, pExtension};
        bool cancelled = false;
        // ppObject is handed straight through to the step, which may fill it for the caller's next
        // call.
        const bool ok = TOstrelSymm::DoSymmCryptStep(entryOwner, request, ppObject, &cancelled);
        if (pCancel) *pCancel = cancelled;
        return ok;
      });
}

BOOL WINAPI OpenLSStatus(TLSOwner* owner, TLSStatusDlg** ppStatus) {
  // The status dialog exports take no library reference, so an open status dialog does not by
  // itself keep DllCanUnloadNow from returning S_OK.
  return Export(owner, "OpenLSStatus", FALSE, TCounted::No, TTraced::Yes, "",
                [&](TLSOwner* entryOwner) -> BOOL { return kvrcrypt::OpenStatus(entryOwner, ppStatus); });
}

BOOL WINAPI UpdateLSStatus(TLSOwner* owner, TLSStatusDlg* pStatus, const TLSUpdateData* pData,
                           BOOL* pCancel) {
  // UpdateLSStatus is the one export that writes no IN and OUT lines.
  return Export(owner, "UpdateLSStatus", FALSE, TCounted::No, TTraced::No, "",
                [&](TLSOwner* entryOwner) -> BOOL {
                  return kvrcrypt::UpdateStatus(entryOwner, pStatus, pData, pCancel);
                });
}

BOOL WINAPI CloseLSStatus(TLSOwner* owner, TLSStatusDlg* pStatus, BOOL* pResult) {
  return Export(
      owner, "CloseLSStatus", FALSE, TCounted::No, TTraced::Yes, "",
      [&](TLSOwner* entryOwner) -> BOOL { return kvrcrypt::CloseStatus(entryOwner, pStatus, pResult); });
}

int WINAPI LSAskYesNoAllReadOnly(TLSOwner* owner, TLSStatusDlg* pStatus, const wchar_t* pFile,
                                 const wchar_t* pMessage) {
  // If an exception reaches the barrier, the caller gets the cancel answer instead of a yes or a
  // no.
  return Export(owner, "LSAskYesNoAllReadOnly", static_cast<int>(KVRCRYPT_EVENT_CANCEL), TCounted::Yes,
                TTraced::Yes, Arguments("pFile = '%s'", U8(pFile).c_str()), [&](TLSOwner* entryOwner) {
                  return kvrcrypt::AskReadOnly(entryOwner, pStatus, pFile, pMessage);
                });
}

int WINAPI LSAskYesNoAllFileExist(TLSOwner* owner, TLSStatusDlg* pStatus, const wchar_t* pFile) {
  return Export(owner, "LSAskYesNoAllFileExist", static_cast<int>(KVRCRYPT_EVENT_CANCEL), TCounted::Yes,
                TTraced::Yes, Arguments("pFile = '%s'", U8(pFile).c_str()),
                [&](TLSOwner* entryOwner) { return kvrcrypt::AskFileExists(entryOwner, pStatus, pFile); });
}

BOOL WINAPI LSAskFileSaveAs(TLSOwner* owner, TLSStatusDlg* pStatus, wchar_t* pFile, BOOL* pCancel) {
  // These questions hold a library reference while the dialog is shown.
  return Export(owner, "LSAskFileSaveAs", FALSE, TCounted::Yes, TTraced::Yes, "",
                [&](TLSOwner* entryOwner) -> BOOL {
                  return kvrcrypt::AskFileSaveAs(entryOwner, pStatus, pFile, pCancel);
                });
}

BOOL WINAPI LSAskSelectDir(TLSOwner* owner, wchar_t* pFolder, BOOL* pCancel, TLSStatusDlg* pStatus) {
  return Export(owner, "LSAskSelectDir", FALSE, TCounted::Yes, TTraced::Yes, "",
                [&](TLSOwner* entryOwner) -> BOOL {
                  return kvrcrypt::AskSelectDir(entryOwner, pFolder, pCancel, pStatus);
                });
}

BOOL WINAPI ShowSigInfo(TLSOwner* owner, TLSStatusDlg* pStatus, const TLSSignerInfo* pInfo) {
  return Export(
      owner, "ShowSigInfo", FALSE, TCounted::Yes, TTraced::Yes, "",
      [&](TLSOwner* entryOwner) -> BOOL { return kvrcrypt::ShowSignerInfo(entryOwner, pStatus, pInfo); });
}

}  // extern "C"

extern "C" {

DWORD WINAPI LSGetCryptMenu(KVRCryptMenuEntry* pEntries, DWORD dwCapacity) {
  // Uses only the barrier, with a null owner: no reference, no entry owner, no trace scope.
  return kvrcrypt::Barrier(nullptr, "LSGetCryptMenu", DWORD{0}, [&]() -> DWORD {
    DWORD count = 0;
    for (const kvrcrypt::TMenuCode* entry = kvrcrypt::MenuCodesBegin(); entry != kvrcrypt::MenuCodesEnd();
         ++entry) {
      // The return value counts every command, whatever the capacity. Example: with 5 commands and
      // dwCapacity 3, entries 0 to 2 are filled and 5 is returned; with null pEntries nothing is
      // written and 5 is returned, so a caller can size its buffer first.
      if (pEntries && count < dwCapacity) {
        KVRCryptMenuEntry& out = pEntries[count];
        // Zeroing the entry first leaves szMask empty and the other fields cleared for a command
        // that has no mask.
        out = KVRCryptMenuEntry{};
        out.dwCode = static_cast<DWORD>(entry->code);
        out.dwFlags = (entry->Certificate() ? KVRCRYPT_MENU_CERTIFICATE : 0) |
                      (entry->needsSelection ? KVRCRYPT_MENU_NEEDS_SELECTION : 0);
        // With _TRUNCATE, a mask longer than the slot is cut to fit and terminated rather than
        // rejected.
        if (entry->mask) wcsncpy_s(out.szMask, KVRCRYPT_MENU_MASK_CHARS, entry->mask, _TRUNCATE);
      }
      ++count;
    }
    return count;
  });
}

}  // extern "C"
