// Entry of AmbrelSetup.exe: the start-up form whose timer carries out the
// command line. The exit code is 0 on every path.
#include <windows.h>

#include "setup/setup_dispatcher.h"
#include "caller/startup_form.h"
#include "handles/dll_search.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR rawCommandLine, int) {
  LSSearchDllsInSystem32Only();
  return RunStartUpProgram(TStartUpForm::Kind::Setup, L"AmbrelSetup.exe", "KVRPSetup.exe", rawCommandLine,
                           &RunSetupDispatcher);
}
