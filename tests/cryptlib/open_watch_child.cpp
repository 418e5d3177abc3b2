// Opens a password file and writes a changed working copy back into it as
// the watch of an opened file does, and ends itself by force at a named moment of that
// write (or runs to the end for "none"); the fault test checks what is left.
// open_watch_child FILE COPY PASSWORD MOMENT
#include <windows.h>

#include <string>

#include "cryptdir.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "password_paths.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const std::string moment = LSU8(argv[4]);
  kvrcrypt::SetPasswordFileWriteProbe([&moment](const char* now) {
    if (moment == now) TerminateProcess(GetCurrentProcess(), 9);
  });
  TLSOwner* owner =
      GetLSOwnerHandle(L"OpenWatchChild.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  int exit = 1;
  {
    kvrcrypt::TLSCryptIF crypt(owner, false, 26, 1, nullptr);
    crypt.Layer().SetPassword(std::wstring(argv[3]));
    // Opened as the watch's opening does (into a place of its own here: the
    // copy already holds the change), then written back.
    const std::wstring opened = std::wstring(argv[2]) + L".opened";
    if (crypt.Layer().Passwords().DecryptForOpen(argv[1], opened) &&
        crypt.Layer().Passwords().StoreBack(argv[2], argv[1]))
      exit = 0;
  }
  owner->Release();
  return exit;
}
