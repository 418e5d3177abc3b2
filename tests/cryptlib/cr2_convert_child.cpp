// Reads the record of a password file as the crypt layer does before it asks
// for a password, rewriting an older trailer on the way; the fault test stops
// it by force at several moments. cr2_convert_child FILE PASSWORD
#include <windows.h>

#include "cryptdir.h"
#include "password_paths.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  TLSOwner* owner =
      GetLSOwnerHandle(L"Cr2ConvertChild.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  int exit = 1;
  {
    kvrcrypt::TLSCryptIF crypt(owner, false, 23, 1, nullptr);
    crypt.Layer().SetPassword(std::wstring(argv[2]));
    if (crypt.Layer().Passwords().KVRGetUserPassword(argv[1], false)) exit = 0;
  }
  owner->Release();
  return exit;
}
