// Decrypts a password file over an existing plain file as the crypt layer
// does, and ends itself by force at a named moment of the replace (or runs to
// the end for "none"); the fault test checks what is left under the name.
// decrypt_replace_child FILE TARGET PASSWORD MOMENT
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
      GetLSOwnerHandle(L"DecryptReplaceChild.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  int exit = 1;
  {
    kvrcrypt::TLSCryptIF crypt(owner, false, 23, 1, nullptr);
    crypt.Layer().SetPassword(std::wstring(argv[3]));
    if (crypt.Layer().Passwords().DecryptForOpen(argv[1], argv[2])) exit = 0;
  }
  owner->Release();
  return exit;
}
