// Registry values and keys. Reads of missing values simply return false (settings
// are optional); failing writes and deletions record their error on the owner.
#pragma once

#include <windows.h>

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "handles/handle.h"
#include "ls/owner.h"

class TLSReg {
 public:
  // view is 0 for the process's own view, or KEY_WOW64_64KEY / KEY_WOW64_32KEY.
  explicit TLSReg(TLSOwner* owner, REGSAM view = 0);

  bool GetText(HKEY root, const std::wstring& key, const std::wstring& name, std::wstring* value);
  bool SetText(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value);
  bool GetNumber(HKEY root, const std::wstring& key, const std::wstring& name, DWORD* value);
  bool SetNumber(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value);
  bool GetBinary(HKEY root, const std::wstring& key, const std::wstring& name, std::vector<uint8_t>* value);
  bool SetBinary(HKEY root, const std::wstring& key, const std::wstring& name, const uint8_t* data,
                 size_t size);
  bool KeyExists(HKEY root, const std::wstring& key);
  bool CreateKey(HKEY root, const std::wstring& key);
  // Deleting what is not there counts as success; any other failure (access
  // denied too) is a failure, recorded on the owner.
  bool DelRegVal(HKEY root, const std::wstring& key, const std::wstring& name);
  bool DelRegKey(HKEY root, const std::wstring& key);

  LSRegKey Open(HKEY root, const std::wstring& key, REGSAM access);
  LSRegKey Create(HKEY root, const std::wstring& key, REGSAM access);

  // The hive of the user the calling thread runs as: the impersonated client's
  // when the thread impersonates (HKEY_CURRENT_USER is cached per process and
  // would name the service's own hive), else the current user's.
  static LSRegKey OpenCurrentUserHive(REGSAM access);

 private:
  bool Fail(LONG status, int line, const wchar_t* operation);

  TLSOwnerRef owner_;
  REGSAM view_;
};

std::unique_ptr<TLSReg> GetTLSReg(TLSOwner* owner, REGSAM view = 0);
