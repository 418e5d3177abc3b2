// The service program's console commands and the service under the control
// manager: install, start, query, stop and remove, through the program and
// through sc, with the texts and exit codes. The program refuses to install
// itself from a folder that others than administrators could change, which
// under Wine is every folder; the other programs' install is shown with the
// access list of a Program Files folder stood in.
#include <gtest/gtest.h>

#include "admin_only_security.h"
#include "harness.h"
#include "kvr/service_control.h"
#include "ls/errors.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "test_owner.h"

namespace {

using svctest::RunSc;
using svctest::RunService;
using svctest::ServiceState;
using svctest::WaitForState;

constexpr char kConnect[] = "Connecting to the Ambrel service...\n";
constexpr char kFailure[] = "A required value is missing.\n";

std::string Texts(std::initializer_list<const char*> steps, bool ok) {
  std::string text = kConnect;
  for (const char* step : steps) text += std::string(step) + " control service... please wait!\n";
  return text + (ok ? "OK!\n" : kFailure);
}

// What an installation from the build folder says: Wine gives the folder to
// its user, so users other than administrators could replace the program.
std::string Refused() {
  return std::string(kConnect) + "installing control service... please wait!\n" +
         LSU8(LSFormatText(XLS_ERR_SERVICE_FOLDER_UNSAFE(nullptr), svctest::ServiceProgram())) + "\n" +
         kFailure;
}

class ServiceConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(svctest::ServiceManagers(), 1) << svctest::kTwoManagers;
    svctest::RemoveService();
  }
  void TearDown() override { svctest::RemoveService(); }

  static void Expect(const std::wstring& args, std::initializer_list<const char*> steps, bool ok) {
    ExpectOutput(args, Texts(steps, ok), ok);
  }
  static void ExpectOutput(const std::wstring& args, const std::string& output, bool ok) {
    const svctest::TRun run = RunService(args);
    EXPECT_EQ(run.exitCode, ok ? 1u : 0u) << LSU8(args);
    EXPECT_EQ(run.output, output) << LSU8(args);
  }
};

TEST_F(ServiceConsole, EachCommandWithItsTextAndExitCode) {
  Expect(L"/remove", {"removing"}, false);  // nothing to remove
  // The service runs as the system account: never from a folder that others
  // than administrators could change.
  ExpectOutput(L"/install", Refused(), false);
  EXPECT_EQ(ServiceState(), 0u);
  ASSERT_TRUE(svctest::InstallService());
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
  Expect(L"/STOP", {"stopping"}, false);          // not running
  ExpectOutput(L"/REGSERVER", Refused(), false);  // no install: no start
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
  Expect(L"/START", {"starting"}, true);
  EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
  Expect(L"/Stop", {"stopping"}, true);
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
  Expect(L"/UNREGSERVER", {"stopping"}, false);  // not running: stays installed
  EXPECT_NE(ServiceState(), 0u);
  // The last option decides: this removes, without a stop.
  Expect(L"/STOP /REMOVE", {"removing"}, true);
  EXPECT_EQ(ServiceState(), 0u);
}

TEST_F(ServiceConsole, CombinedCommandsInstallAndStartStopAndRemove) {
  ExpectOutput(L"\"/REGSERVER\"", Refused(), false);
  EXPECT_EQ(ServiceState(), 0u);
  ASSERT_TRUE(svctest::InstallService());
  Expect(L"/START", {"starting"}, true);
  EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
  Expect(L"/UNREGSERVER", {"stopping", "removing"}, true);
  EXPECT_EQ(ServiceState(), 0u);
}

TEST_F(ServiceConsole, StartedByHandWithoutOptionsFailsAfterTwoAttempts) {
  const ULONGLONG start = GetTickCount64();
  Expect(L"", {"running"}, false);
  EXPECT_GE(GetTickCount64() - start, 3900u);  // two attempts, each followed by 2 s
}

TEST_F(ServiceConsole, ControlManagerReportsAndControls) {
  ASSERT_TRUE(svctest::InstallService());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, L"Ambrel", SERVICE_ALL_ACCESS);

  EXPECT_EQ(RunSc(L"start Ambrel").exitCode, 0u);
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  EXPECT_NE(RunSc(L"query Ambrel").output.find("RUNNING"), std::string::npos);
  SERVICE_STATUS status{};
  // Interrogation reports the running state again, checkpoint 0; the service
  // accepts stop and shutdown.
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(status.dwCheckPoint, 0u);
  EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  EXPECT_EQ(status.dwServiceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  EXPECT_EQ(RunSc(L"stop Ambrel").exitCode, 0u);
  EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_EQ(RunSc(L"delete Ambrel").exitCode, 0u);
  EXPECT_TRUE(svctest::WaitUntil([] { return ServiceState() == 0; }, 10000));

  // sc can install it too; the program then stops and removes it.
  const std::wstring create = L"create Ambrel binPath= \"" + svctest::ServiceProgram() + L"\"";
  EXPECT_EQ(RunSc(create).exitCode, 0u);
  EXPECT_EQ(RunSc(L"start Ambrel").exitCode, 0u);
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  Expect(L"/UNREGSERVER", {"stopping", "removing"}, true);
  EXPECT_EQ(ServiceState(), 0u);
}

}  // namespace

namespace {

// The calls the other programs use: the service program beside the caller.
TEST_F(ServiceConsole, OtherProgramsInstallStartStopAndRemoveIt) {
  const std::wstring program = KVRServiceProgramPath();
  const bool is64 = TLSSystem::Is64();
  EXPECT_TRUE(program.ends_with(is64 ? L"\\AmbrelSerx64.exe" : L"\\AmbrelSer.exe"));
  if (program != svctest::ServiceProgram()) {
    GTEST_SKIP() << "this build's service program is not the one of this system";
  }
  EXPECT_FALSE(IsCTRLServiceInstalled(nullptr));
  EXPECT_FALSE(DoStartCTRLService(nullptr));
  // Wine's folders are all its user's: refused as such, then installed as from
  // a folder of the administrators.
  {  // an owner of this test: its refusal is recorded there
    TTestOwner owner(L"ServiceTest.exe", L"software\\ostrel\\AMBREL");
    std::wstring refusal;
    EXPECT_FALSE(CheckAndAddCtrlSer(owner, true, &refusal));
    EXPECT_EQ(refusal, LSFormatText(XLS_ERR_SERVICE_FOLDER_UNSAFE(owner), program));
    TLSErrorInfo recorded;
    ASSERT_TRUE(GetLSError(owner->ErrHandler(), &recorded));
    EXPECT_EQ(recorded.detail, refusal);
    EXPECT_FALSE(IsCTRLServiceInstalled(nullptr));
  }
  TAdminOnlyFolders adminOnly;
  ASSERT_TRUE(CheckAndAddCtrlSer(nullptr));
  EXPECT_TRUE(IsCTRLServiceInstalled(nullptr));
  EXPECT_TRUE(IsCTRLServiceStarted(nullptr));
  {
    // Installed for the system account, started with Windows, the program's path quoted.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"Ambrel", SERVICE_QUERY_CONFIG);
    alignas(QUERY_SERVICE_CONFIGW) BYTE buffer[8192];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    DWORD size = 0;
    EXPECT_TRUE(QueryServiceConfigW(service, config, sizeof buffer, &size));
    EXPECT_EQ(std::wstring(config->lpDisplayName), L"kvr - Ambrel");
    EXPECT_EQ(config->dwServiceType, 272u);
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + program + L"\"");
    EXPECT_EQ(std::wstring(config->lpServiceStartName), L"LocalSystem");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  EXPECT_TRUE(CheckAndAddCtrlSer(nullptr));  // there already
  EXPECT_TRUE(DoStopCTRLService(nullptr));
  EXPECT_FALSE(IsCTRLServiceStarted(nullptr));
  EXPECT_TRUE(DoStartCTRLService(nullptr));
  EXPECT_TRUE(IsCTRLServiceStarted(nullptr));
  EXPECT_TRUE(CheckAndRmvCtrlSer(nullptr));
  EXPECT_TRUE(CheckAndRmvCtrlSer(nullptr));  // removed, or its removal under way
  EXPECT_TRUE(svctest::WaitUntil([] { return !IsCTRLServiceInstalled(nullptr); }, 10000));
}

}  // namespace
