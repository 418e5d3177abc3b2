// The single-sign-on store: a text (the session's key record in its text form)
// kept in the user's hive, protected with DPAPI for that user. It lives in a
// volatile key (gone at logoff and shutdown) and carries the stamp of the
// process that stored it: once that process has ended, readers refuse it. The
// explorer stores it while it runs and clears it when it closes.
#include <windows.h>

#include <dpapi.h>

#include <cstring>
#include <vector>

#include "ambrel/crypto.h"
#include "kvr/keymgmt.h"
#include "kvr/settings.h"
#include "handles/handle.h"
#include "ls/process_stamp.h"
#include "ls/reg.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kValueName[] = L"SSOMASTER";
// Below the section, created volatile each time the text is stored.
constexpr wchar_t kVolatileKey[] = L"SESSION";
// Ties the protected blob to this use, so no other DPAPI blob of the user can be
// swapped in.
constexpr char kEntropy[] = "Ambrel single sign-on v2";
// The protected blob: the publisher's process id (4 bytes) and start time (8
// bytes), then the text in UTF-16.
constexpr size_t kStampSize = sizeof(DWORD) + sizeof(uint64_t);

DATA_BLOB Blob(const void* data, size_t size) {
  return DATA_BLOB{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

std::wstring SectionKey(TLSOwner* owner, const wchar_t* section) {
  return TOstrelReg::SectionKey(owner, section ? section : KVR_SECTION_AMBREL);
}

bool Fail(TLSOwner* owner, int line, DWORD code) {
  SetDefError(LSErr(owner), false, L"KVRSSO", line, code, L"TKeyMgmt::SetLogon2SSOMasterPW failed!");
  return false;
}

// Removes the stored text: the volatile key, and the value that builds before it
// kept in the section itself.
bool Clear(TLSReg& reg, HKEY hive, const std::wstring& key) {
  const LONG status = RegDeleteKeyW(hive, (key + L"\\" + kVolatileKey).c_str());
  const bool removed = status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  if (!removed) SetLastError(static_cast<DWORD>(status));
  return reg.DelRegVal(hive, key, kValueName) && removed;
}

}  // namespace

bool TKeyMgmt::SetLogon2SSOMasterPW(TLSOwner* owner, const wchar_t* text, bool, const wchar_t* section,
                                    bool) {
  TLSReg reg(owner);
  LSRegKey hive = TLSReg::OpenCurrentUserHive(KEY_READ | KEY_WRITE);
  if (!hive) return Fail(owner, __LINE__, GetLastError());
  const std::wstring key = SectionKey(owner, section);
  // A key that exists already may not be volatile (made by someone else): it goes first.
  const bool cleared = Clear(reg, hive.get(), key);
  if (!text) {
    if (!cleared) Fail(owner, __LINE__, GetLastError());
    return cleared;
  }

  const TLSProcessStamp stamp = LSCurrentProcessStamp();
  const size_t textBytes = wcslen(text) * sizeof(wchar_t);
  std::vector<uint8_t> plain(kStampSize + textBytes);
  std::memcpy(plain.data(), &stamp.processId, sizeof(DWORD));
  std::memcpy(plain.data() + sizeof(DWORD), &stamp.startTime, sizeof(uint64_t));
  std::memcpy(plain.data() + kStampSize, text, textBytes);
  DATA_BLOB in = Blob(plain.data(), plain.size());
  DATA_BLOB entropy = Blob(kEntropy, sizeof kEntropy - 1);
  DATA_BLOB out{};
  const bool ok = CryptProtectData(&in, L"Ambrel session", &entropy, nullptr, nullptr,
                                   CRYPTPROTECT_UI_FORBIDDEN, &out) != FALSE;
  const DWORD protectError = GetLastError();
  ambrel::WipeMemory(plain.data(), plain.size());
  if (!ok) return Fail(owner, __LINE__, protectError);
  const TLSLocalMem protectedText(out.pbData);

  // The section stays an ordinary key (it holds settings); only the key below is volatile.
  HKEY raw = nullptr;
  LONG status = reg.CreateKey(hive.get(), key) ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
  if (status == ERROR_SUCCESS) {
    status = RegCreateKeyExW(hive.get(), (key + L"\\" + kVolatileKey).c_str(), 0, nullptr,
                             REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &raw, nullptr);
  }
  LSRegKey session(raw);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(session.get(), kValueName, 0, REG_BINARY, out.pbData, out.cbData);
  }
  const bool stored = status == ERROR_SUCCESS || Fail(owner, __LINE__, static_cast<DWORD>(status));
  LS_TRACE_LOG(LSLog(owner), 4, "SetLogon2SSOMasterPW: stored = %d", stored);
  return stored;
}

bool TKeyMgmt::GetLogon2SSOMasterPW(TLSOwner* owner, std::wstring* text, bool, const wchar_t* section, bool) {
  LSRegKey hive = TLSReg::OpenCurrentUserHive(KEY_READ);
  if (!hive) return false;
  const std::wstring key = SectionKey(owner, section);
  std::vector<uint8_t> blob;
  if (!TLSReg(owner).GetBinary(hive.get(), key + L"\\" + kVolatileKey, kValueName, &blob)) return false;
  DATA_BLOB in = Blob(blob.data(), blob.size());
  DATA_BLOB entropy = Blob(kEntropy, sizeof kEntropy - 1);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    LS_TRACE_LOG(LSLog(owner), 3, "GetLogon2SSOMasterPW: stored value cannot be unprotected (%lu)",
                 GetLastError());
    return false;
  }
  const TLSLocalMem plainText(out.pbData);
  TLSProcessStamp stamp;
  const bool wellFormed = out.cbData >= kStampSize && (out.cbData - kStampSize) % sizeof(wchar_t) == 0;
  if (wellFormed) {
    std::memcpy(&stamp.processId, out.pbData, sizeof(DWORD));
    std::memcpy(&stamp.startTime, out.pbData + sizeof(DWORD), sizeof(uint64_t));
  }
  // Only while the program that stored it runs: a crashed or killed explorer
  // leaves nothing that opens the box.
  const bool current = wellFormed && LSProcessRuns(stamp);
  if (current && text) {
    text->assign(reinterpret_cast<const wchar_t*>(out.pbData + kStampSize),
                 (out.cbData - kStampSize) / sizeof(wchar_t));
  }
  SecureZeroMemory(out.pbData, out.cbData);  // freed with plainText
  if (wellFormed && !current) {
    LS_TRACE_LOG(LSLog(owner), 3, "GetLogon2SSOMasterPW: the program that stored it (%lu) has ended",
                 static_cast<unsigned long>(stamp.processId));
    TLSReg reg(nullptr);
    if (LSRegKey writable = TLSReg::OpenCurrentUserHive(KEY_READ | KEY_WRITE))
      Clear(reg, writable.get(), key);
  }
  return current;
}
