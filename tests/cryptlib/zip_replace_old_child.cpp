// Puts a finished zip in the place of an old one as the zip of a selection
// does, and ends itself by force at a named moment of that (or runs to the end
// for "none"); the fault test checks what is left.
// zip_replace_old_child FINISHED NAME MOMENT
#include <windows.h>

#include <string>

#include "ls/strings.h"
#include "ostrelcrypt.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::string moment = LSU8(argv[3]);
  kvrcrypt::SetReplaceProbe([&moment](const char* now) {
    if (moment == now) TerminateProcess(GetCurrentProcess(), 9);
  });
  TLSOwner* owner =
      GetLSOwnerHandle(L"ZipReplaceOldChild.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  DWORD error = ERROR_SUCCESS;
  const bool ok = kvrcrypt::ReplaceWithFinished(owner, argv[1], argv[2], LS_WIPE_THREE, &error);
  owner->Release();
  return ok ? 0 : 1;
}
