/*
 * Wraps the Win32 registry calls that read and write string, DWORD and binary values and that
 * create, test and delete keys, all under the registry view given at construction. Open and Create
 * return an owning LSRegKey that is empty on failure, and each Get and Set method goes through one
 * of them, so the key is closed when the method returns. Readers report a missing key, a missing
 * value or a wrong type only as false. Writers and deleters send their failures through Fail,
 * which leaves the status in GetLastError.
 */
#include "ls/reg.h"

#include "ls/trace.h"

// view_ is ORed into the access mask of every open, create and delete here; KEY_WOW64_64KEY, for
// example, makes a 32-bit process see the native keys.
TLSReg::TLSReg(TLSOwner* owner, REGSAM view) : owner_(owner), view_(view) {}

std::unique_ptr<TLSReg> GetTLSReg(TLSOwner* owner, REGSAM view) {
  return std::make_unique<TLSReg>(owner, view);
}

// Always returns false, so callers can write "status == ERROR_SUCCESS || Fail(...)". Without an
// owner only the last error is set.
bool TLSReg::Fail(LONG status, int line, const wchar_t* operation) {
  if (owner_) {
    SetDefError(owner_->ErrHandler(), false, L"LSReg", line, static_cast<DWORD>(status),
                std::wstring(L"TLSReg::") + operation + L" failed!");
  }
  // Set after the owner's handler has run, so the caller that gets false still finds the registry
  // status in GetLastError.
  SetLastError(static_cast<DWORD>(status));
  return false;
}

LSRegKey TLSReg::Open(HKEY root, const std::wstring& key, REGSAM access) {
  HKEY handle = nullptr;
  // The status is dropped: a missing key and a refused open both give an empty key.
  if (RegOpenKeyExW(root, key.c_str(), 0, access | view_, &handle) != ERROR_SUCCESS) return {};
  return LSRegKey(handle);
}

LSRegKey TLSReg::Create(HKEY root, const std::wstring& key, REGSAM access) {
  HKEY handle = nullptr;
  // Opens the key if it exists and creates it otherwise; non-volatile keys survive a restart.
  const LONG status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access | view_,
                                      nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) {
    // Kept in the last error so that the writers' Fail(GetLastError()) reports the real cause.
    SetLastError(static_cast<DWORD>(status));
    return {};
  }
  return LSRegKey(handle);
}

bool TLSReg::GetText(HKEY root, const std::wstring& key, const std::wstring& name, std::wstring* value) {
  LSRegKey k = Open(root, key, KEY_QUERY_VALUE);
  if (!k) return false;
  DWORD type = 0, bytes = 0;
  // The first query passes no buffer and only learns the type and the size in bytes. REG_EXPAND_SZ
  // text is returned unexpanded.
  if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  // One character more than the stored size, for a value saved without its terminator: 10 bytes
  // give 6 characters, a 12-byte buffer.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  // After the second query, bytes holds what was really copied. The stored terminator and any
  // further NULs are cut off.
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // A null value only checks that a string value is there.
  if (value) *value = std::move(text);
  return true;
}

bool TLSReg::SetText(HKEY root, const std::wstring& key, const std::wstring& name,
                     const std::wstring& value) {
  LSRegKey k = Create(root, key, KEY_SET_VALUE);
  if (!k) return Fail(static_cast<LONG>(GetLastError()), __LINE__, L"SetText");
  const LONG status =
      RegSetValueExW(k.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return status == ERROR_SUCCESS || Fail(status, __LINE__, L"SetText");
}

bool TLSReg::GetNumber(HKEY root, const std::wstring& key, const std::wstring& name, DWORD* value) {
  LSRegKey k = Open(root, key, KEY_QUERY_VALUE);
  if (!k) return false;
  // With a 4-byte buffer, a longer value makes the query fail, so only a real REG_DWORD is
  // returned.
  DWORD type = 0, data = 0, bytes = sizeof data;
  if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return false;
  }
  if (value) *value = data;
  return true;
}

bool TLSReg::SetNumber(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value) {
  LSRegKey k = Create(root, key, KEY_SET_VALUE);
  if (!k) return Fail(static_cast<LONG>(GetLastError()), __LINE__, L"SetNumber");
  const LONG status = RegSetValueExW(k.get(), name.c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value), sizeof value);
  return status == ERROR_SUCCESS || Fail(status, __LINE__, L"SetNumber");
}

bool TLSReg::GetBinary(HKEY root, const std::wstring& key, const std::wstring& name,
                       std::vector<uint8_t>* value) {
  LSRegKey k = Open(root, key, KEY_QUERY_VALUE);
  if (!k) return false;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_BINARY) {
    return false;
  }
  // A zero-length value gives an empty vector and still returns true.
  std::vector<uint8_t> data(bytes);
  if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS) {
    return false;
  }
  data.resize(bytes);
  if (value) *value = std::move(data);
  return true;
}

bool TLSReg::SetBinary(HKEY root, const std::wstring& key, const std::wstring& name, const uint8_t* data,
                       size_t size) {
  LSRegKey k = Create(root, key, KEY_SET_VALUE);
  if (!k) return Fail(static_cast<LONG>(GetLastError()), __LINE__, L"SetBinary");
  const LONG status = RegSetValueExW(k.get(), name.c_str(), 0, REG_BINARY, data, static_cast<DWORD>(size));
  return status == ERROR_SUCCESS || Fail(status, __LINE__, L"SetBinary");
}

LSRegKey TLSReg::OpenCurrentUserHive(REGSAM access) {
  HKEY hive = nullptr;
  // The hive of the user the thread runs as; view_ is not applied to it.
  if (RegOpenCurrentUser(access, &hive) != ERROR_SUCCESS) return {};
  return LSRegKey(hive);
}

bool TLSReg::KeyExists(HKEY root, const std::wstring& key) {
  return static_cast<bool>(Open(root, key, KEY_QUERY_VALUE));
}

bool TLSReg::CreateKey(HKEY root, const std::wstring& key) {
  // The least access that creates a key; the handle is closed right away.
  return Create(root, key, KEY_QUERY_VALUE) ||
         Fail(static_cast<LONG>(GetLastError()), __LINE__, L"CreateKey");
}

bool TLSReg::DelRegVal(HKEY root, const std::wstring& key, const std::wstring& name) {
  HKEY handle = nullptr;
  // Opened directly rather than through Open, so the status of a refused open reaches Fail. A
  // missing key and a missing value both count as success.
  LONG status = RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE | view_, &handle);
  if (status == ERROR_SUCCESS) {
    LSRegKey k(handle);
    status = RegDeleteValueW(k.get(), name.c_str());
  }
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || Fail(status, __LINE__, L"DelRegVal");
}

bool TLSReg::DelRegKey(HKEY root, const std::wstring& key) {
  // An empty key would name root itself, whose whole tree would then be deleted.
  if (key.empty()) return Fail(ERROR_INVALID_PARAMETER, __LINE__, L"DelRegKey");
  // What RegDeleteTreeW needs, and no more: a key we may delete but not
  // administer is still deleted.
  constexpr REGSAM kTreeAccess = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE;
  HKEY handle = nullptr;
  LONG status = RegOpenKeyExW(root, key.c_str(), 0, kTreeAccess | view_, &handle);
  if (status == ERROR_SUCCESS) {
    LSRegKey k(handle);
    // A null subkey empties the opened key of all its subkeys and values but leaves the key
    // itself.
    status = RegDeleteTreeW(k.get(), nullptr);
    // Closed before the key itself is deleted.
    k.reset();
    // In the same view as the open, so the emptied key, not its twin in the other view, is
    // removed.
    if (status == ERROR_SUCCESS) status = RegDeleteKeyExW(root, key.c_str(), view_, 0);
  }
  // Only a key that is not there counts as deleted; access denied and every
  // other failure do not.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || Fail(status, __LINE__, L"DelRegKey");
}
