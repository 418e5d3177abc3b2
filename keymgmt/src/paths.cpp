/*
 * Finds the folders the program uses: its own folder, a known shell folder (created if needed,
 * empty on failure), and the per-user data folder.
 */
#include "kvr/paths.h"

#include "dlgload/dyn.h"
#include "handles/handle.h"

std::wstring KVRProgramFolder() { return LSProgramFolder(); }

std::wstring KVRKnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT found = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
  // Frees the returned buffer even when the call fails.
  const TLSCoTaskMem owned(path);
  return SUCCEEDED(found) ? std::wstring(path) : std::wstring();
}

std::wstring KVRUserDataFolder(TLSOwner* owner) {
  // Portable owners and a missing roaming folder both fall back to the program folder.
  if (owner && owner->HasFlag(LS_OWNER_PORTABLE)) return KVRProgramFolder();
  std::wstring folder = KVRKnownFolder(FOLDERID_RoamingAppData);
  if (folder.empty()) return KVRProgramFolder();
  folder += L"\\Ambrel";
  // A failure here, such as the folder already existing, is ignored.
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}
