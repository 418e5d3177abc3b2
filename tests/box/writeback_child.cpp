// Stores a changed plain copy back into the box as an opened file's write-back
// does, so that a test can end it at any moment:
//   writeback_child RECORDTEXT PLAIN STORED
// RECORDTEXT is the key record's text form. Exit code 0 when the file was stored.
#include <windows.h>

#include <string>

#include "ambrel/keyrecord.h"
#include "kvr/symmcrypt.h"
#include "ls/owner.h"
#include "ls/trace.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  ambrel::LS_DEVICE_KEY_TAG record{};
  if (!ambrel::KeyRecordFromText(LSU8(argv[1]), &record)) return 3;
  TLSOwner* owner = GetLSOwnerHandle(L"WriteBackChild.exe", nullptr, nullptr, false, L"x");
  TLSCryptAPI context;
  DoSymmCryptInit(owner, &context);
  const bool ok = DoSymmCrypt(owner, &context, KVR_CMD_ENCRYPT, record.method, argv[2], argv[3], 1, 1,
                              record.keyMaterial, record.keyLength, true, nullptr);
  DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
  owner->Release();
  return ok ? 0 : 1;
}
