// The items of the handler's "Ambrel" submenu and the rule that picks those
// that fit a selection. Which crypt commands exist and which files each one
// fits come from the crypt library's menu table (kvr/shell_handler.h); this
// table only gives each command its place, text, help text, verb and icon.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "kvr/cryptapi.h"
#include "kvr/shell_handler.h"
#include "ls/texts.h"

namespace ambrelshell {

// The handler's own command: the selection goes to Ambrel.exe, which adds it to the box.
constexpr DWORD kAddToBox = 0;
constexpr DWORD kPaste = KVRCRYPT_PASTE;

struct TShellItem {
  DWORD code;  // a crypt menu command, or kAddToBox
  LSText text;
  LSText help;
  const wchar_t* verb;  // the language-independent name (GetCommandString, InvokeCommand)
  int icon;             // the skin's icon
};

// What the shell handed over: the selected files and folders, or the folder
// whose background was clicked.
struct TShellSelection {
  std::vector<std::wstring> paths;
  std::vector<bool> folders;  // per path: a folder or a drive
  bool background = false;    // paths holds the one folder whose background was clicked
};

// The icon of the submenu itself.
constexpr int kSubmenuIcon = 500;

// The items that fit, in menu order. clipboardHasFiles: the clipboard holds a file list.
std::vector<const TShellItem*> ItemsFor(const TShellSelection& selection,
                                        const std::vector<TShellMenuCode>& menu, bool clipboardHasFiles);

// The item of a verb among items; null when none has it.
const TShellItem* ItemOfVerb(const std::vector<const TShellItem*>& items, const std::wstring& verb);

}  // namespace ambrelshell
