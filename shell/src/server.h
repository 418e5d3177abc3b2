// The handler as an in-process COM server: the count of what is alive (its
// objects, running commands, locks of its class factory), the class factory,
// and the registration.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <string>

namespace ambrelshell {

// One more or one less live object, running command or server lock.
void ServerAddRef();
void ServerRelease();
// True when nothing of the server is alive (DllCanUnloadNow).
bool ServerIdle();

// Runs body; an exception becomes E_UNEXPECTED, so none reaches the shell.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

// The full path of this library.
std::wstring LibraryPath();

// DllRegisterServer: the handler for this library, with the menu table of
// the crypt library beside it.
HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace ambrelshell
