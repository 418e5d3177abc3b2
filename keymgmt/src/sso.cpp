// The single-sign-on store: a text (the session's key record in its text form)
// kept in the user's hive, protected with DPAPI for that user. It exists while
// the explorer runs and is cleared when it closes.
#include <windows.h>

#include <dpapi.h>

#include <vector>

#include "kvr/keymgmt.h"
#include "kvr/settings.h"
#include "ls/reg.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kValueName[] = L"SSOMASTER";
// Ties the protected blob to this use, so no other DPAPI blob of the user can be
// swapped in.
constexpr char kEntropy[] = "Ambrel single sign-on v1";

DATA_BLOB Blob(const void* data, size_t size) {
  return DATA_BLOB{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

std::wstring SectionKey(TLSOwner* owner, const wchar_t* section) {
  return TOstrelReg::SectionKey(owner, section ? section : KVR_SECTION_AMBREL);
}

}  // namespace

bool TKeyMgmt::SetLogon2SSOMasterPW(TLSOwner* owner, const wchar_t* text, bool, const wchar_t* section,
                                    bool) {
  TLSReg reg(owner);
  LSRegKey hive = TLSReg::OpenCurrentUserHive(KEY_READ | KEY_WRITE);
  if (!hive) {
    SetDefError(owner ? owner->ErrHandler() : nullptr, false, L"KVRSSO", __LINE__, GetLastError(),
                L"TKeyMgmt::SetLogon2SSOMasterPW failed!");
    return false;
  }
  const std::wstring key = SectionKey(owner, section);
  if (!text) return reg.DelRegVal(hive.get(), key, kValueName);

  const std::wstring plain(text);
  DATA_BLOB in = Blob(plain.data(), plain.size() * sizeof(wchar_t));
  DATA_BLOB entropy = Blob(kEntropy, sizeof kEntropy - 1);
  DATA_BLOB out{};
  const bool ok = CryptProtectData(&in, L"Ambrel session", &entropy, nullptr, nullptr,
                                   CRYPTPROTECT_UI_FORBIDDEN, &out) != FALSE;
  if (!ok) {
    SetDefError(owner ? owner->ErrHandler() : nullptr, false, L"KVRSSO", __LINE__, GetLastError(),
                L"TKeyMgmt::SetLogon2SSOMasterPW failed!");
    return false;
  }
  const bool stored = reg.SetBinary(hive.get(), key, kValueName, out.pbData, out.cbData);
  LocalFree(out.pbData);
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 4, "SetLogon2SSOMasterPW: stored = %d", stored);
  return stored;
}

bool TKeyMgmt::GetLogon2SSOMasterPW(TLSOwner* owner, std::wstring* text, bool, const wchar_t* section,
                                    bool) {
  LSRegKey hive = TLSReg::OpenCurrentUserHive(KEY_READ);
  if (!hive) return false;
  std::vector<uint8_t> blob;
  if (!TLSReg(owner).GetBinary(hive.get(), SectionKey(owner, section), kValueName, &blob)) {
    return false;
  }
  DATA_BLOB in = Blob(blob.data(), blob.size());
  DATA_BLOB entropy = Blob(kEntropy, sizeof kEntropy - 1);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3,
                 "GetLogon2SSOMasterPW: stored value cannot be unprotected (%lu)", GetLastError());
    return false;
  }
  const bool wellFormed = out.cbData % sizeof(wchar_t) == 0;
  if (wellFormed && text) {
    text->assign(reinterpret_cast<const wchar_t*>(out.pbData), out.cbData / sizeof(wchar_t));
  }
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return wellFormed;
}
