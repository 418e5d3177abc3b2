// The exports of AmbrelShell.dll / AmbrelShellX64.dll: an in-process COM
// server of one class, the context-menu handler (kvr/shell_handler.h).
#include <windows.h>

#include <objbase.h>

#include "server.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return ambrelshell::GetClassObject(clsid, iid, object);
}

HRESULT WINAPI DllCanUnloadNow() { return ambrelshell::ServerIdle() ? S_OK : S_FALSE; }

HRESULT WINAPI DllRegisterServer() { return ambrelshell::RegisterServer(); }

HRESULT WINAPI DllUnregisterServer() { return ambrelshell::UnregisterServer(); }

}  // extern "C"
