#include "menu.h"

#include <shlwapi.h>

#include <algorithm>

namespace ambrelshell {
namespace {

using T = LSText;

// Menu order: the password file, signatures, certificates, mail, zip, wipe,
// paste, the box.
constexpr TShellItem kItems[] = {
    {KVRCRYPT_ENCRYPT_PASSWORD, T::SHELL_ENCRYPT_PASSWORD, T::SHELL_ENCRYPT_PASSWORD_HELP,
     L"encrypt-password", 501},
    {KVRCRYPT_DECRYPT_PASSWORD, T::SHELL_DECRYPT_PASSWORD, T::SHELL_DECRYPT_PASSWORD_HELP,
     L"decrypt-password", 502},
    {KVRCRYPT_SIGN, T::SHELL_SIGN, T::SHELL_SIGN_HELP, L"sign", 525},
    {KVRCRYPT_VERIFY, T::SHELL_VERIFY, T::SHELL_VERIFY_HELP, L"verify", 511},
    {KVRCRYPT_ENCRYPT_CERT, T::SHELL_ENCRYPT_CERT, T::SHELL_ENCRYPT_CERT_HELP, L"encrypt-cert", 507},
    {KVRCRYPT_DECRYPT_CERT, T::SHELL_DECRYPT_CERT, T::SHELL_DECRYPT_CERT_HELP, L"decrypt-cert", 503},
    {KVRCRYPT_PACK_MAIL, T::SHELL_PACK_MAIL, T::SHELL_PACK_MAIL_HELP, L"pack-mail", 508},
    {KVRCRYPT_UNPACK_MAIL, T::SHELL_UNPACK_MAIL, T::SHELL_UNPACK_MAIL_HELP, L"unpack-mail", 508},
    {KVRCRYPT_COMPRESS, T::SHELL_ZIP, T::SHELL_ZIP_HELP, L"compress", 506},
    {KVRCRYPT_UNZIP, T::SHELL_UNZIP, T::SHELL_UNZIP_HELP, L"unzip", 506},
    {KVRCRYPT_WIPE, T::SHELL_WIPE, T::SHELL_WIPE_HELP, L"wipe", 520},
    {kPaste, T::SHELL_PASTE, T::SHELL_PASTE_HELP, L"paste", 524},
    {kAddToBox, T::SHELL_ADD_TO_BOX, T::SHELL_ADD_TO_BOX_HELP, L"add-to-box", 504},
};

const TShellMenuCode* Find(const std::vector<TShellMenuCode>& menu, DWORD code) {
  for (const TShellMenuCode& entry : menu) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// A command with a mask fits a selection that holds a folder (which may
// hold such files) or a file of that mask; one without a mask counts no files
// of its own and fits every selection.
bool Fits(const TShellSelection& selection, const TShellMenuCode& entry) {
  if (entry.mask.empty()) return true;
  for (size_t i = 0; i < selection.paths.size(); ++i) {
    if (selection.folders[i]) return true;
    if (PathMatchSpecW(PathFindFileNameW(selection.paths[i].c_str()), entry.mask.c_str())) return true;
  }
  return false;
}

bool OneFolder(const TShellSelection& selection) {
  return selection.paths.size() == 1 && selection.folders[0];
}

}  // namespace

std::vector<const TShellItem*> ItemsFor(const TShellSelection& selection,
                                        const std::vector<TShellMenuCode>& menu, bool clipboardHasFiles) {
  std::vector<const TShellItem*> items;
  if (selection.paths.empty() || selection.folders.size() != selection.paths.size()) return items;
  for (const TShellItem& item : kItems) {
    bool fits = false;
    if (item.code == kAddToBox) {
      fits = !selection.background;
    } else if (const TShellMenuCode* entry = Find(menu, item.code)) {
      // Pasting goes into one folder; a background offers nothing else.
      fits = item.code == kPaste ? clipboardHasFiles && OneFolder(selection)
                                 : !selection.background && Fits(selection, *entry);
    }
    if (fits) items.push_back(&item);
  }
  return items;
}

const TShellItem* ItemOfVerb(const std::vector<const TShellItem*>& items, const std::wstring& verb) {
  const auto found = std::find_if(items.begin(), items.end(), [&](const TShellItem* item) {
    return lstrcmpiW(item->verb, verb.c_str()) == 0;
  });
  return found == items.end() ? nullptr : *found;
}

}  // namespace ambrelshell
