// The package's custom actions (built into the MSI's Binary table, run by
// msiexec as the system account, deferred; never installed). Each takes its
// input from the action data (CustomActionData).
//
// ConfigureService: gives the installed service its image path in quotes and
// the start type the package was told, and starts it when that is automatic.
// Windows Installer's own service installation quotes the path, Wine's does
// not; an unquoted path with a space ("C:\Program Files\...") lets whoever can
// write "C:\Program.exe" run as the system account. Action data:
//   "service name|full path of the service program|auto, demand or disabled".
//
// StopServiceAndWait: stops the service, if it runs, and waits (at most 30 s)
// until its process has ended, so that its program can be removed or replaced
// (the control manager reports the service stopped while its process may still
// run, and msiexec would leave the file behind). Action data: the service name.
//
// RegisterShellHandler / UnregisterShellHandler: the shell's context-menu
// handler registers itself (DllRegisterServer, with the crypt library's menu
// table) or removes its registration. Action data: the handler's full path.
// The custom action library has the handler's architecture, so it loads it
// into its own process.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

#include "handles/handle.h"

namespace {

struct TServiceSettings {
  std::wstring name;
  std::wstring program;
  DWORD startType = SERVICE_AUTO_START;
};

std::wstring ActionData(MSIHANDLE install) {
  DWORD size = 0;
  wchar_t none[1] = L"";
  if (MsiGetPropertyW(install, L"CustomActionData", none, &size) != ERROR_MORE_DATA) return std::wstring();
  std::wstring data(++size, L'\0');
  if (MsiGetPropertyW(install, L"CustomActionData", data.data(), &size) != ERROR_SUCCESS)
    return std::wstring();
  data.resize(size);
  return data;
}

bool StartTypeOf(const std::wstring& text, DWORD* type) {
  const struct {
    const wchar_t* name;
    DWORD type;
  } known[] = {
      {L"auto", SERVICE_AUTO_START}, {L"demand", SERVICE_DEMAND_START}, {L"disabled", SERVICE_DISABLED}};
  for (const auto& entry : known) {
    if (lstrcmpiW(text.c_str(), entry.name) == 0) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

bool ParseSettings(const std::wstring& data, TServiceSettings* settings) {
  const auto first = data.find(L'|');
  const auto second = first == std::wstring::npos ? first : data.find(L'|', first + 1);
  if (second == std::wstring::npos) return false;
  settings->name = data.substr(0, first);
  settings->program = data.substr(first + 1, second - first - 1);
  // Already quoted (as Windows Installer writes it) or not: quoted once.
  if (settings->program.size() >= 2 && settings->program.front() == L'"' &&
      settings->program.back() == L'"') {
    settings->program = settings->program.substr(1, settings->program.size() - 2);
  }
  return !settings->name.empty() && !settings->program.empty() &&
         StartTypeOf(data.substr(second + 1), &settings->startType);
}

void Log(MSIHANDLE install, const wchar_t* action, const std::wstring& text) {
  PMSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0, (std::wstring(action) + L": " + text).c_str());
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
}

// Calls the server export (DllRegisterServer or DllUnregisterServer) of the library.
HRESULT CallServerExport(const std::wstring& library, const char* name) {
  const TLSLibrary module(LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  const auto call = reinterpret_cast<HRESULT(WINAPI*)()>(
      reinterpret_cast<void*>(module ? GetProcAddress(module.get(), name) : nullptr));
  return call ? call() : HRESULT_FROM_WIN32(GetLastError());
}

UINT ShellHandlerAction(MSIHANDLE install, const wchar_t* action, const char* name) {
  const std::wstring library = ActionData(install);
  const HRESULT result = library.empty() ? E_INVALIDARG : CallServerExport(library, name);
  wchar_t code[16];
  wsprintfW(code, L"0x%08lX", static_cast<unsigned long>(result));
  Log(install, action, library + L": " + code);
  return SUCCEEDED(result) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall ConfigureService(MSIHANDLE install) {
  TServiceSettings settings;
  if (!ParseSettings(ActionData(install), &settings)) {
    Log(install, L"ConfigureService", L"no valid action data (name|program|auto, demand or disabled)");
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring quoted = L"\"" + settings.program + L"\"";
  const TLSServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const TLSServiceHandle service(
      manager ? OpenServiceW(manager.get(), settings.name.c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START)
              : nullptr);
  bool ok =
      service && ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, settings.startType, SERVICE_NO_CHANGE,
                                      quoted.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (ok && settings.startType == SERVICE_AUTO_START) {
    ok = StartServiceW(service.get(), 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  }
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  Log(install, L"ConfigureService",
      L"service " + settings.name + L", image path " + quoted + L": " +
          (ok ? std::wstring(L"done") : L"failed, error " + std::to_wstring(error)));
  return ok ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

extern "C" __declspec(dllexport) UINT __stdcall StopServiceAndWait(MSIHANDLE install) {
  constexpr DWORD kWaitMs = 30000;
  const std::wstring name = ActionData(install);
  const TLSServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const TLSServiceHandle service(manager && !name.empty() ? OpenServiceW(manager.get(), name.c_str(),
                                                                         SERVICE_STOP | SERVICE_QUERY_STATUS)
                                                          : nullptr);
  SERVICE_STATUS_PROCESS status{};
  DWORD size = 0;
  if (!service || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                        reinterpret_cast<BYTE*>(&status), sizeof(status), &size)) {
    Log(install, L"StopServiceAndWait", L"service " + name + L" not installed");
    return ERROR_SUCCESS;
  }
  const TLSHandle process(status.dwProcessId ? OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId) : nullptr);
  if (status.dwCurrentState != SERVICE_STOPPED) {
    SERVICE_STATUS stopped{};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &stopped);
  }
  const bool ended = !process || WaitForSingleObject(process.get(), kWaitMs) == WAIT_OBJECT_0;
  Log(install, L"StopServiceAndWait",
      L"service " + name + (ended ? L": its process has ended" : L": its process still runs"));
  return ERROR_SUCCESS;  // StopServices follows and reports what still fails
}

extern "C" __declspec(dllexport) UINT __stdcall RegisterShellHandler(MSIHANDLE install) {
  return ShellHandlerAction(install, L"RegisterShellHandler", "DllRegisterServer");
}

extern "C" __declspec(dllexport) UINT __stdcall UnregisterShellHandler(MSIHANDLE install) {
  return ShellHandlerAction(install, L"UnregisterShellHandler", "DllUnregisterServer");
}
