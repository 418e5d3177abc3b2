// AmbrelSer.exe / AmbrelSerx64.exe: runs as the service "Ambrel" when the
// control manager starts it; with an option it installs, removes, starts or
// stops that service and reports on the console. Exit code 1 for success, 0
// for failure.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ambrel/options.h"
#include "kvr/service_control.h"
#include "kvr/settings.h"
#include "handles/dll_search.h"
#include "handles/handle.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "service/pipe_server.h"
#include "service/serapi.h"
#include "service/watcher.h"

namespace {

constexpr wchar_t kModuleName[] = L"KVRPCtrlSer.exe";
constexpr wchar_t kSettingsRoot[] = L"software\\ostrel\\AMBREL";
constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;  // 272

enum class TCommand { Run, Install, Remove, Start, Stop, InstallStart, StopRemove };

const ambrel::OptionTable<TCommand>& Options() {
  static const ambrel::OptionTable<TCommand> table = {
      {TCommand::Install, L"/INSTALL", {}},
      {TCommand::Remove, L"/REMOVE", {}},
      {TCommand::Start, L"/START", {}},
      {TCommand::Stop, L"/STOP", {}},
      {TCommand::InstallStart, L"/REGSERVER", {}},
      {TCommand::StopRemove, L"/UNREGSERVER", {}},
  };
  return table;
}

// The record the work routine gets: the process owner.
struct TWorkArgument {
  TLSOwner* owner = nullptr;
  void* reserved = nullptr;
};

TWorkArgument g_workArgument;

// A console shows the text in its own characters (WriteConsoleW knows no code
// page); a file or pipe gets UTF-8.
void Print(const std::wstring& text) {
  const std::wstring line = text + L"\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  DWORD written = 0;
  if (out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) &&
      WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    return;
  }
  std::fputs(LSU8(line).c_str(), stdout);
  std::fflush(stdout);
}

TLSOwner* NewOwner(TLSOwner* parent) {
  TLSOwner* owner = GetLSOwnerHandle(kModuleName, parent, nullptr, false, kSettingsRoot);
  if (owner) owner->SetSettingsKey(kSettingsRoot);
  return owner;
}

bool WorkRoutine(void* argument, TLSSer* service) {
  bRun = true;
  bEnd = true;
  auto* record = static_cast<TWorkArgument*>(argument);
  if (!record || !record->owner || !service) {
    bRun = false;
    if (service) service->SCSetStatus(SERVICE_STOPPED);
    return false;
  }
  // The framework holds the service object too; this reference lasts the run.
  const TLSCom<TLSSer> serviceRef = TLSCom<TLSSer>::Share(service);
  TLSOwner* owner = record->owner;
  LS_TRACE_LOG(LSSerLog(), 3, "IN: WorkRoutine");
  bool ready = false;
  {
    const TLSOwnerRef boxOwner(NewOwner(owner), false);
    const TLSOwnerRef pipeOwner(NewOwner(owner), false);
    ready = boxOwner && pipeOwner;

    Sleep(500);
    TLSCom<TSerThread> pipeServer;
    if (pipeOwner) {
      pipeServer.reset(new TSerThread(pipeOwner.get(), service));
      if (!LSStartSerThread(pipeServer.get(), &LSPipeServerThread)) pipeServer.reset();
    }
    while (bEnd) {
      LSWatcherCheck(boxOwner.get(), service, &bEnd);
      LSSerSleep(1000, &bEnd);
    }

    // Shutdown: the watcher abandons a file in progress (its plain file stays)
    // and ends; the pipe server leaves its wait for clients.
    LS_TRACE_LOG(LSSerLog(), 3, "WorkRoutine: stopping");
    LSWatcherShutdown(10000);
    if (pipeServer) WaitForSingleObject(pipeServer->hThread.get(), 5000);
  }
  LS_TRACE_LOG(LSSerLog(), 3, "OUT: WorkRoutine: RetVal = %d", ready);
  bRun = false;
  service->SCSetStatus(SERVICE_STOPPED);
  return ready;
}

TLSSerDesc Descriptor(bool withWork) {
  TLSSerDesc desc;
  desc.serviceName = L"Ambrel";
  desc.displayName = L"kvr - Ambrel";
  if (withWork) {
    desc.work = &WorkRoutine;
    desc.workArgument = &g_workArgument;
  }
  return desc;
}

// The service runs as the system account: it is installed only from a place
// that nobody but administrators can change, or anyone could become SYSTEM.
bool InstallFromSafeFolder(TLSOwner* owner, TLSSer* service) {
  std::wstring program(32768, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring unsafe;
  if (!KVRIsAdminOnlyPath(program, &unsafe)) {
    LS_TRACE_LOG(LSSerLog(), 3, "Install: refused: %s", LSU8(unsafe).c_str());
    Print(LSFormatText(XLS_ERR_SERVICE_FOLDER_UNSAFE(owner), unsafe));
    return false;
  }
  return service->Install(kServiceType);
}

// One step of a command on a fresh framework object.
bool RunStep(TLSOwner* owner, TCommand command) {
  static constexpr LSText kTexts[] = {LSText::SER_RUN_WAIT, LSText::SER_INSTALL_WAIT, LSText::SER_REMOVE_WAIT,
                                      LSText::SER_START_WAIT, LSText::SER_STOP_WAIT};
  const TLSOwnerRef ownerRef(owner);
  Print(XLS(owner, kTexts[static_cast<int>(command)]));
  const TLSSerDesc desc = Descriptor(command == TCommand::Run || command == TCommand::Start);
  const TLSCom<TLSSer> service(new TLSSer(owner, &desc, false, false));
  bool ok = false;
  switch (command) {
    case TCommand::Run:
      ok = service->SCStart(2);
      break;
    case TCommand::Install:
      ok = InstallFromSafeFolder(owner, service.get());
      break;
    case TCommand::Remove:
      ok = service->Remove();
      break;
    case TCommand::Start:
      ok = service->Start();
      break;
    case TCommand::Stop:
      ok = service->Stop();
      break;
    default:
      break;
  }
  if (ok) TLSTools::LSSleep(500);
  return ok;
}

// The second step of a combined command is tried once more after 2 s.
bool RunTwoSteps(TLSOwner* owner, TCommand first, TCommand second) {
  if (!RunStep(owner, first)) return false;
  TLSTools::LSSleep(1000);
  if (RunStep(owner, second)) return true;
  TLSTools::LSSleep(2000);
  return RunStep(owner, second);
}

TCommand ChooseCommand(int argc, wchar_t** argv) {
  TCommand command = TCommand::Run;
  for (int i = 0; i < argc; ++i) {  // the program path too; the last option decides
    const std::optional<TCommand> named = ambrel::FindOption(Options(), ambrel::PrepareArgument(argv[i]));
    if (named) command = *named;
  }
  return command;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  LSSearchDllsInSystem32Only();
  TLSOwner* owner = NewOwner(nullptr);
  if (!owner) return 0;
  owner->SetFlag(LS_OWNER_SILENT, true);
  owner->SetFlag(LS_OWNER_QUIET, false);
  TOstrelReg::DoGetUserConfigXML(owner, nullptr, L"UserConfig.XML", false);
  TLSTrace* log = LS_TRACE_INIT(owner, nullptr, 5, nullptr, false);
  LSSetSerLog(log);
  LS_TRACE_LOG(log, 3, "Main");
  Print(XLS_INFO_CONNECT_SERVICE(owner));
  g_workArgument.owner = owner;

  bool ok = false;
  switch (const TCommand command = ChooseCommand(argc, argv)) {
    case TCommand::InstallStart:
      ok = RunTwoSteps(owner, TCommand::Install, TCommand::Start);
      break;
    case TCommand::StopRemove:
      ok = RunTwoSteps(owner, TCommand::Stop, TCommand::Remove);
      break;
    default:
      ok = RunStep(owner, command);
      break;
  }
  Print(ok ? XLS_SER_DONE(owner) : XLS_ERROR_PARAMETER_NULL(owner));
  LSSetSerLog(nullptr);
  LS_TRACE_CLOSE(owner);
  owner->Release();
  return ok ? 1 : 0;
}
