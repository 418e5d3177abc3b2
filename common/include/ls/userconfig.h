// The user's configuration record, loaded from "UserConfig.XML".
#pragma once

#include <cstdint>
#include <string>

// Permissions of the user configuration. All are granted unless the
// configuration file takes them away.
enum TLSPermission : uint32_t {
  LS_PERM_ENCRYPT = 0x0001,
  LS_PERM_DECRYPT = 0x0002,
  LS_PERM_SIGN = 0x0004,
  LS_PERM_VERIFY = 0x0008,
  LS_PERM_ZIP = 0x0010,
  LS_PERM_WIPE = 0x0020,
  LS_PERM_SETTINGS = 0x0040,
  LS_PERM_MAIL_CONTAINER = 0x0080,  // pack mail containers for recipients
  LS_PERM_ZIP_FIRST = 0x0100,       // zip a selection before encrypting or signing it
  LS_PERM_DUPLICATES = 0x0200,      // the duplicate finder
  LS_PERM_PASTE = 0x0400,           // paste files from the clipboard (crypt operations)
  LS_PERM_ASSISTANT = 0x0800,       // the crypt assistant
  LS_PERM_ALL = 0xFFFFFFFF,
};

struct TLSUserConfig {
  std::wstring language;  // language of the texts ("EN", "DE"); empty: the language of Windows
  uint32_t permissions = LS_PERM_ALL;
  int traceLevel = 5;              // level the trace logs are opened with
  bool gauge = true;               // the main window shows the progress of operations
  bool systemFolderDialog = true;  // folder choices through the system's picker
  bool allows(uint32_t permission) const { return (permissions & permission) == permission; }
};
