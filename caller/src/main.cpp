// Entry of Ambrel.exe: sets up the owner, configuration, visual styles and trace
// log, splits the command line and runs the invisible start-up form, whose
// timer carries out the command line. The exit code is 0 on every path.
#include <windows.h>

#include <commctrl.h>

#include <vector>

#include "ambrel/cmdline.h"
#include "frm_do_caller.h"
#include "kvr/settings.h"
#include "kvr/tools.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "program.h"

namespace {

TLSOwner* g_owner = nullptr;

std::wstring ProgramPath() {
  std::vector<wchar_t> buffer(512);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

void RunStartUpForm(const wchar_t* rawCommandLine) {
  TfrmDoCaller form(g_owner);
  const std::wstring commandLine = rawCommandLine ? rawCommandLine : L"";
  form.SetCommandLine(commandLine);

  TLSStringList arguments{ProgramPath()};
  for (auto& token : ambrel::SplitCommandLine(commandLine)) arguments.push_back(std::move(token));
  if (g_owner) {
    TLSTrace* log = g_owner->Trace();
    LS_TRACE_LOG(log, 4, "WinMain - arguments: %zu, silent: %d", arguments.size(),
                 g_owner->HasFlag(LS_OWNER_SILENT));
    for (size_t i = 0; i < arguments.size(); ++i) {
      LS_TRACE_LOG(log, 4, "WinMain - argument %zu: %s", i, LSU8(arguments[i]).c_str());
    }
  }
  form.SetArguments(std::move(arguments));

  form.Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

TLSOwner* AmbrelProgram::Owner() { return g_owner; }

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR rawCommandLine, int) {
  g_owner = GetLSOwnerHandle(AmbrelProgram::kModuleName, nullptr, nullptr, false,
                             AmbrelProgram::kSettingsKey);
  if (g_owner) g_owner->SetSettingsKey(AmbrelProgram::kSettingsKey);
  LSSetProcessOwner(g_owner);

  TOstrelReg::DoGetUserConfigXML(g_owner, nullptr, L"UserConfig.XML", false);
  TOstrelTools::DoLoadVisualStyles(g_owner);

  TLSTrace* log = LS_TRACE_INIT(g_owner, nullptr, 5, nullptr, false);
  LS_TRACE_LOG(log, 3, "WinMain - VER: %s | MODUL: %s ", LSU8(FLS_GETBUILDVER()).c_str(),
               AmbrelProgram::kTraceModuleName);

  INITCOMMONCONTROLSEX icc{8, 0x0497};  // list view, tree view, bar, up-down, animate, cool bar
  InitCommonControlsEx(&icc);

  if (g_owner && rawCommandLine && TLSTools::IsSubStringInString(rawCommandLine, L"/SILENT")) {
    g_owner->SetFlag(LS_OWNER_SILENT, true);
  }

  RunStartUpForm(rawCommandLine);

  if (g_owner) {
    LS_TRACE_LOG(g_owner->Trace(), 3, "WinMain - exit");
    LS_TRACE_CLOSE(g_owner);
    LSSetProcessOwner(nullptr);
    g_owner->Release();
  }
  g_owner = nullptr;
  return 0;
}
