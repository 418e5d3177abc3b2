// Shell and file helpers of the explorer view: item identifiers that free
// themselves, folder and type queries, file-type icons and names.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "handles/handle.h"

class TLSOwner;

// An item identifier list, freed with the shell's allocator.
struct TLSPidlFree {
  void operator()(ITEMIDLIST* pidl) const { CoTaskMemFree(pidl); }
};
using TLSPidl = std::unique_ptr<ITEMIDLIST, TLSPidlFree>;

// Whether the folder holds at least one subfolder.
bool LSHasSubDir(const std::wstring& folder);
// The system's short form of a path; the path itself when it has none.
std::wstring LSGetShortFileName(const std::wstring& path);
// The shell's icon for a file name (an empty name: a folder), without touching
// the disk: the small one, or the large one for an image list of more than the
// small icon's size pixels (it scales the icon down). The caller destroys it;
// null when there is none.
HICON LSGetFileIcon(const std::wstring& name, int size = 16);
// The path starts with a drive letter whose drive is fixed or on the network.
bool LSIsFixedOrNetworkPath(const std::wstring& path);
// What LSIsFixedOrNetworkPath asks for the type of a drive root ("C:\\"):
// GetDriveTypeW unless a test installs its own answer (Wine offers no
// removable drive). An empty function restores the system's; the one before
// is returned.
using TLSDriveTypeFn = std::function<UINT(const std::wstring& driveRoot)>;
TLSDriveTypeFn LSSetDriveTypeReader(TLSDriveTypeFn reader);

// The shell's type names of file names, asked once per extension: a shell
// query costs tens of microseconds, and a folder may hold 100,000 files.
class TLSTypeNames {
 public:
  explicit TLSTypeNames(TLSOwner* owner) : owner_(owner) {}
  const std::wstring& Get(const std::wstring& name);
  void Clear() { names_.clear(); }
  // The text shown when the shell knows no type name: "{EXT} - {word for file}",
  // or the word alone for a name without extension.
  static std::wstring Fallback(TLSOwner* owner, const std::wstring& extension);

 private:
  TLSOwner* owner_;
  std::unordered_map<std::wstring, std::wstring> names_;
};

// Lower-case extension of a name's last component, with its dot ("" for none).
std::wstring LSExtensionKey(const std::wstring& name);
