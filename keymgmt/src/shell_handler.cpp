/*
 * Registers, removes and reads a shell context-menu handler under HKEY_CLASSES_ROOT. Registration
 * writes a class key naming the handler, an InprocServer32 key with the library and apartment
 * threading, a CryptMenu key of numbered mask texts, and handler entries for each selection kind,
 * plus an approval value in the machine hive. KVRShellHandlerKeys lists the keys that removal
 * deletes.
 */
#include "kvr/shell_handler.h"

#include <algorithm>

#include "ls/reg.h"

namespace {

constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
// The handler is attached to any file, a folder, a folder's background and a drive.
constexpr const wchar_t* kSelectionKinds[] = {L"*", L"Directory", L"Directory\\Background", L"Drive"};

std::wstring ClassKey() { return std::wstring(L"CLSID\\") + kShellHandlerClassId; }
std::wstring MenuKey() { return ClassKey() + L"\\CryptMenu"; }

}  // namespace

// Handler entries come first and the class key last, after its CryptMenu and InprocServer32
// subkeys.
std::vector<std::wstring> KVRShellHandlerKeys() {
  std::vector<std::wstring> keys;
  for (const wchar_t* kind : kSelectionKinds) {
    keys.push_back(std::wstring(kind) + L"\\shellex\\ContextMenuHandlers\\" + kShellHandlerName);
  }
  keys.push_back(MenuKey());
  keys.push_back(ClassKey() + L"\\InprocServer32");
  keys.push_back(ClassKey());
  return keys;
}

bool KVRRegisterShellHandler(TLSOwner* owner, const std::wstring& library,
                             const std::vector<TShellMenuCode>& menu) {
  // The chain stops at the first failed write, and the writes before it stay.
  TLSReg reg(owner);
  // A table of an older library loses the commands the new one dropped.
  bool ok =
      reg.DelRegKey(HKEY_CLASSES_ROOT, MenuKey()) &&
      reg.SetText(HKEY_CLASSES_ROOT, ClassKey(), L"", kShellHandlerName) &&
      reg.SetText(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32", L"", library) &&
      reg.SetText(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
      reg.CreateKey(HKEY_CLASSES_ROOT, MenuKey());
  for (const TShellMenuCode& entry : menu) {
    // Each command is a value named by its decimal code, so code 12 becomes value "12", holding
    // its mask text.
    ok = ok && reg.SetText(HKEY_CLASSES_ROOT, MenuKey(), std::to_wstring(entry.code), entry.mask);
  }
  for (const wchar_t* kind : kSelectionKinds) {
    const std::wstring key = std::wstring(kind) + L"\\shellex\\ContextMenuHandlers\\" + kShellHandlerName;
    ok = ok && reg.SetText(HKEY_CLASSES_ROOT, key, L"", kShellHandlerClassId);
  }
  // Approval is written last, and only when every class entry succeeded.
  return ok && reg.SetText(HKEY_LOCAL_MACHINE, kApprovedKey, kShellHandlerClassId, kShellHandlerName);
}

bool KVRRemoveShellHandler(TLSOwner* owner) {
  TLSReg reg(owner);
  bool ok = true;
  // The delete runs before && ok, so every key is tried even after a failure; the result is false
  // if any delete failed.
  for (const std::wstring& key : KVRShellHandlerKeys()) ok = reg.DelRegKey(HKEY_CLASSES_ROOT, key) && ok;
  return reg.DelRegVal(HKEY_LOCAL_MACHINE, kApprovedKey, kShellHandlerClassId) && ok;
}

std::vector<TShellMenuCode> KVRReadShellMenu(TLSOwner* owner) {
  std::vector<TShellMenuCode> menu;
  const LSRegKey key = TLSReg(owner).Open(HKEY_CLASSES_ROOT, MenuKey(), KEY_QUERY_VALUE);
  if (!key) return menu;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16];
    wchar_t mask[64];
    // The mask size leaves one wchar_t free so a terminator always fits: at most 126 bytes, 63
    // characters, are read.
    DWORD nameChars = ARRAYSIZE(name), maskBytes = sizeof mask - sizeof(wchar_t), type = 0;
    const LONG status = RegEnumValueW(key.get(), index, name, &nameChars, nullptr, &type,
                                      reinterpret_cast<BYTE*>(mask), &maskBytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;  // too long or foreign: not ours
    const std::wstring code = name;
    // Names of 1 to 9 digits only: the largest, 999999999, fits a DWORD, so stoul cannot overflow.
    // The unnamed default value is skipped as well.
    if (code.empty() || code.size() > 9 || code.find_first_not_of(L"0123456789") != std::wstring::npos)
      continue;
    // The data need not end in a null; 10 bytes put the terminator at index 5.
    mask[maskBytes / sizeof(wchar_t)] = L'\0';
    menu.push_back({static_cast<DWORD>(std::stoul(code)), mask});
  }
  // Returned in ascending code order, whatever order the enumeration gave.
  std::sort(menu.begin(), menu.end(),
            [](const TShellMenuCode& a, const TShellMenuCode& b) { return a.code < b.code; });
  return menu;
}
