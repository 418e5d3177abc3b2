// Runs a plain request (a password encryption of FILE that keeps its source)
// and ends itself by force at a named moment of it: when its worker starts
// ("worker started", run on a worker thread) or when it takes on the file
// ("file taken on"); "none" runs to the end. The fault test checks that the
// user's settings are as they were. plain_request_child FILE MOMENT
#include <windows.h>

#include <string>

#include "ambrel/keyfile.h"
#include "kvr/settings.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ostrelthread.h"
#include "password_paths.h"

namespace {

std::string g_moment;

void EndAt(const char* now) {
  if (g_moment == now) TerminateProcess(GetCurrentProcess(), 9);
}

BOOL WINAPI OnFile(const wchar_t*, const wchar_t*, DWORD, DWORD, BOOL*, DWORD, DWORD, BYTE*) {
  EndAt("file taken on");
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  g_moment = LSU8(argv[2]);
  TLSOwner* owner =
      GetLSOwnerHandle(L"PlainRequestChild.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  TLSReg(owner).SetNumber(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT),
                          L"EXECUTE_AS_THREAD", g_moment == "worker started" ? 1 : 0);
  kvrcrypt::SetNewPasswordKeyCost({1, 8 * 1024, 1});
  kvrcrypt::SetWorkerStartHook([] { EndAt("worker started"); });
  TLSCryptOptions options{};
  options.bThreadAllowed = 1;
  KVRCRYPT_SET_CALLBACK(&options, OnFile);
  int exit = 1;
  {
    kvrcrypt::TOstrelThread thread(owner);
    if (thread.DoExecuteCrypt(22, {argv[1]}, {}, std::wstring(L"Grüße aus Köln 2026!"), nullptr, true,
                              std::nullopt, &options)) {
      exit = 0;
    }
  }
  owner->Release();
  return exit;
}
