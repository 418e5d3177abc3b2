// The Windows side of the interoperability test: makes a box and stores a file
// the way the explorer does (box store, key session, file transform), or reads
// a stored file back. Passwords come from a file through the dialogs' answer
// provider.
//   interop_tool make ROOT PASSWORD_FILE PLAIN_FILE
//   interop_tool read ROOT PASSWORD_FILE STORED_NAME OUT_FILE
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>

#include "box/box_store.h"
#include "kvr/settings.h"
#include "kvr/symmcrypt.h"
#include "dlgload/dyn.h"
#include "ls/reg.h"
#include "ls/trace.h"

namespace {

std::wstring g_password;

int WINAPI Answer(void*, KVRDlgRequest* request) {
  if (g_password.size() + 1 > static_cast<size_t>(request->capacity)) return KVRDLG_ERROR;
  wcscpy(request->password, g_password.c_str());
  return KVRDLG_OK;
}

std::wstring FirstLine(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LSW(line);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const std::wstring command = argv[1], root = argv[2];
  g_password = FirstLine(argv[3]);
  TLSOwner* owner =
      GetLSOwnerHandle(L"interop_tool.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELINTEROP");
  TOstrelDyn dialogs(owner);
  dialogs.DYN_SetAnswerProvider(&Answer, nullptr);
  int rc = 1;
  {
    TAmbrelBox box(owner);
    const auto opened = box.Open(root, true);
    TLSCryptAPI context;
    DoSymmCryptInit(owner, &context);
    if (!opened.sessionOpen) {
      fwprintf(stderr, L"interop_tool: the box did not open\n");
    } else if (command == L"make") {
      const std::wstring plain = argv[4];
      const std::wstring name = plain.substr(plain.find_last_of(L"\\/") + 1);
      const std::wstring stored = box.Paths().dataArea + L"\\" + name + kStoredFileExtension;
      rc = DoSymmCrypt(owner, &context, KVR_CMD_ENCRYPT, box.Method(), plain, stored, 1, 1,
                       box.KeyRecord().keyMaterial, box.KeyLength(), box.RestCrypt(), nullptr)
               ? 0
               : 1;
    } else if (command == L"read" && argc >= 6) {
      const std::wstring stored = box.Paths().dataArea + L"\\" + argv[4] + kStoredFileExtension;
      rc = DoSymmCrypt(owner, &context, KVR_CMD_DECRYPT, box.Method(), stored, argv[5], 1, 1,
                       box.KeyRecord().keyMaterial, box.KeyLength(), box.RestCrypt(), nullptr)
               ? 0
               : 1;
    }
    DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
    box.ClearHandOver();
  }
  dialogs.DYN_SetAnswerProvider(nullptr, nullptr);
  TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, L"software\\ostrel\\AMBRELINTEROP");
  owner->Release();
  return rc;
}
