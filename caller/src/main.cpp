// Entry of Ambrel.exe: the start-up form whose timer carries out the command
// line. The exit code is 0 on every path.
#include <windows.h>

#include "caller/dispatcher.h"
#include "caller/startup_form.h"
#include "handles/dll_search.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR rawCommandLine, int) {
  LSSearchDllsInSystem32Only();
  return RunStartUpProgram(TStartUpForm::Kind::Caller, L"Ambrel.exe", "KVRPCaller.exe", rawCommandLine,
                           &RunCallerDispatcher);
}
