// AmbrelSetup.exe's dispatcher in-process (see tests/caller/startup_fixture.h).
#include <gtest/gtest.h>

#include <thread>

#include "kvr/service_control.h"
#include "kvr/settings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "setup/setup_dispatcher.h"
#include "startup_fixture.h"
#include "test_certificates.h"

namespace {

// A second certification authority, for the driver certificate.
constexpr char kDriverRootCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmzCCAUGgAwIBAgIUT3zvvB2oOHmHxLq9pnU/MhERRiIwCgYIKoZIzj0EAwIw\n"
    "IjEgMB4GA1UEAwwXQW1icmVsIFRlc3QgRHJpdmVyIFJvb3QwIBcNMjYxMjEzMjEw\n"
    "MTEyWhgPMjEyNjExMTkyMTAxMTJaMCIxIDAeBgNVBAMMF0FtYnJlbCBUZXN0IERy\n"
    "aXZlciBSb290MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEATnFJ01wXDADoRcg\n"
    "1J8c6zAqFkSFVLLm8S3FocbSrd9HRxxrCBGUwWC4Mblrr52Kt7gHKLsKEvCoebKs\n"
    "mZembKNTMFEwHQYDVR0OBBYEFFxllmUz9JMM1zHBrTibaT9Wwxm/MB8GA1UdIwQY\n"
    "MBaAFFxllmUz9JMM1zHBrTibaT9Wwxm/MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZI\n"
    "zj0EAwIDSAAwRQIgASIiG/G7DFhEzDtvDCgVAMHk+F1NE3X1R9IFRxdbrscCIQDD\n"
    "ktzdh53vbH8X1gb1QP4bAJdARQ3nNTYSxX/AEp+Nzw==\n"
    "-----END CERTIFICATE-----\n";

struct Setup : StartUpFixture {
  bool Run(const std::wstring& commandLine) {
    return RunProgram(TStartUpForm::Kind::Setup, &RunSetupDispatcher, commandLine);
  }
};

TEST_F(Setup, WithUserAccountControlAnAdministratorsStartGoesBackToAmbrel) {
  facts = {true, true, false};
  for (const std::wstring commandLine : {L"", L"/DEACTIVATE", L"\"C:\\My Files\\x.amb\" /SILENT"}) {
    Run(commandLine);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, ThisFolder() + L"\\Ambrel.exe");
    EXPECT_EQ(started[0].parameters, commandLine);
    EXPECT_EQ(started[0].verb, L"");  // it has the rights already
    EXPECT_TRUE(explorers.empty());
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(Setup, OnOlderSystemsItCarriesItsCommandsOut) {
  facts = {false, true, true};
  Run(L"");
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(explorers.size(), 1u);

  // "/AMBREL" with one stored file opens that file, not the explorer (a box
  // without a key file opens nothing and reports nothing).
  TOstrelReg::KVRSetOstrelAmbrel(owner, dir + L"\\No Box");
  Run(L"/AMBREL \"" + dir + L"\\report.txt.amb\"");
  EXPECT_TRUE(explorers.empty());
  EXPECT_TRUE(messages.empty());
  Run(L"/AMBREL a.amb b.amb");
  EXPECT_EQ(explorers.size(), 1u);
  {
    // With a key file the one file opens in its program, and the change made
    // there is stored back.
    TStoredFileBox files(owner, dir + L"\\Setup Box", dir);
    ASSERT_TRUE(files.ready);
    const std::wstring stored = files.Store(L"note.ambedit");
    Run(L"/AMBREL \"" + stored + L"\"");
    EXPECT_TRUE(explorers.empty());
    for (const auto& m : messages) ADD_FAILURE() << LSU8(m.title) << ": " << LSU8(m.text);
    EXPECT_EQ(files.PlainOf(stored), "original edited");
  }

  if (ServiceProgramHere()) {
    Run(L"/INSTALL");
    EXPECT_TRUE(IsCTRLServiceInstalled(owner));
    EXPECT_TRUE(messages.empty());
    // The settings manager has the machine's settings too: how the service
    // starts and whether further users are asked.
    TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, true, KVR_AREA_MACHINE);
    chooseSettings = [](KVRDlgSettings& s) {
      s.serviceStart = 1;
      s.askUserMachine = 0;
    };
    Run(L"/SETUPMANAGER");
    ASSERT_EQ(shownSettings.size(), 1u);
    EXPECT_EQ(shownSettings[0].page, 0);
    EXPECT_EQ(shownSettings[0].machineEditable, 1);
    EXPECT_EQ(shownSettings[0].serviceStart, 0);  // installed to start with the system
    EXPECT_EQ(shownSettings[0].askUserMachine, 1);
    for (const auto& m : messages) ADD_FAILURE() << LSU8(m.title) << ": " << LSU8(m.text);
    DWORD startType = 0;
    EXPECT_TRUE(GetCTRLServiceStartType(owner, &startType));
    EXPECT_EQ(startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    bool ask = true;
    EXPECT_TRUE(TOstrelReg::KVRGetRegOpt(owner, L"", KVR_OPTION_ASKUSER, &ask, KVR_AREA_MACHINE));
    EXPECT_FALSE(ask);
    Run(L"/uninstall");
    EXPECT_FALSE(IsCTRLServiceInstalled(owner));
  }

  // A failed command ends with the report; the missing certificate is named.
  Run(L"/RMVROOTCERT");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, TLSMsgKind::Error);
  EXPECT_EQ(messages[0].title, L"TKeyMgmt::KVRAddRootCertificate failed!");

  // The result is the first certificate's: the code-signing authority goes,
  // and the missing driver certificate is no failure of the command.
  // (The administrative program's folder is the installation folder.)
  const std::wstring certificate = ThisFolder() + L"\\CODESIG.CRT";
  Write(certificate, kRootCertificate);
  Run(L"/ADDROOTCERT");
  EXPECT_TRUE(InMachineRootStore(kRootCertificate));
  Run(L"/RMVROOTCERT");
  for (const auto& m : messages) ADD_FAILURE() << LSU8(m.title) << ": " << LSU8(m.text);
  EXPECT_FALSE(InMachineRootStore(kRootCertificate));

  // With both certificates beside the program, both come and both go.
  const std::wstring driverCertificate = ThisFolder() + L"\\DRVESIG.CRT";
  Write(driverCertificate, kDriverRootCertificate);
  Run(L"/ADDROOTCERT");
  EXPECT_TRUE(InMachineRootStore(kRootCertificate));
  EXPECT_TRUE(InMachineRootStore(kDriverRootCertificate));
  Run(L"/RMVROOTCERT");
  DeleteFileW(certificate.c_str());
  DeleteFileW(driverCertificate.c_str());
  for (const auto& m : messages) ADD_FAILURE() << LSU8(m.title) << ": " << LSU8(m.text);
  EXPECT_FALSE(InMachineRootStore(kRootCertificate));
  EXPECT_FALSE(InMachineRootStore(kDriverRootCertificate));
}

// The certificates beside the program go into the machine's root store only
// when only administrators can change the program, its folder and the file.
TEST_F(Setup, RootCertificatesAndActivationOnlyFromAFolderOnlyAdministratorsChange) {
  facts = {false, true, true};
  const std::wstring certificate = ThisFolder() + L"\\CODESIG.CRT";
  Write(certificate, kRootCertificate);
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::wstring refusal = LSFormatText(XLS_ERR_ELEVATED_FOLDER_UNSAFE(owner), program);
  KVRSetSecurityReader(&UserWritableSecurity);
  for (const bool portable : {false, true}) {
    owner->SetFlag(LS_OWNER_PORTABLE, portable);
    for (const wchar_t* command : {L"/ADDROOTCERT", L"/ACTIVATE", L"/DESTROYSELDRIVES -WIPEDRIVES:E:"}) {
      Run(command);
      ASSERT_EQ(messages.size(), 1u) << LSU8(command);
      EXPECT_EQ(messages[0].kind, TLSMsgKind::Error);
      EXPECT_EQ(messages[0].text, refusal) << LSU8(command);
      EXPECT_FALSE(InMachineRootStore(kRootCertificate)) << LSU8(command);
      EXPECT_FALSE(IsCTRLServiceInstalled(owner)) << LSU8(command);
      EXPECT_TRUE(wipes.empty()) << LSU8(command);
    }
  }
  owner->SetFlag(LS_OWNER_PORTABLE, false);
  // Only the certificate file open to others is refused as well.
  KVRSetSecurityReader([](const std::wstring& path, std::vector<uint8_t>* descriptor) {
    return path.ends_with(L"CODESIG.CRT") ? UserWritableSecurity(path, descriptor)
                                          : AdminOnlySecurity(path, descriptor);
  });
  Run(L"/ADDROOTCERT");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, LSFormatText(XLS_ERR_ELEVATED_FOLDER_UNSAFE(owner), certificate));
  EXPECT_FALSE(InMachineRootStore(kRootCertificate));

  KVRSetSecurityReader(&AdminOnlySecurity);
  Run(L"/ADDROOTCERT");
  for (const auto& m : messages) ADD_FAILURE() << LSU8(m.title) << ": " << LSU8(m.text);
  EXPECT_TRUE(InMachineRootStore(kRootCertificate));
  Run(L"/RMVROOTCERT");
  DeleteFileW(certificate.c_str());
  EXPECT_FALSE(InMachineRootStore(kRootCertificate));
}

// The wipe of drives runs here, also for an administrator with user account
// control, and only for drives named as such; the system drive is never
// offered for a whole wipe.
TEST_F(Setup, TheDriveWipeRunsHereForTheNamedDrivesOnly) {
  facts = {true, true, false};
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const std::wstring system = std::wstring(windows).substr(0, 2);
  EXPECT_TRUE(Run(L"/DESTROYSELDRIVES -WIPEDRIVES:" + system));  // cancelled in the dialog
  EXPECT_TRUE(started.empty());
  ASSERT_EQ(wipes.size(), 1u);
  EXPECT_NE(wipes[0].find(system + L"\\ is the system drive"), std::wstring::npos) << LSU8(wipes[0]);
  EXPECT_TRUE(messages.empty());
  for (const wchar_t* wrong : {L"/DESTROYSELDRIVES", L"/DESTROYSELDRIVES -WIPEDRIVES:C:\\Windows"}) {
    Run(wrong);
    EXPECT_TRUE(wipes.empty()) << LSU8(wrong);
    ASSERT_EQ(messages.size(), 1u) << LSU8(wrong);
    EXPECT_NE(messages[0].text.find(XLS_ERR_INVALID_PARM(owner)), std::wstring::npos)
        << LSU8(messages[0].text);
  }
}

TEST_F(Setup, AMailRequestIsHandedToTheMailProgramAndAnswered) {
  facts = {false, true, true};
  TSessionPromptRequest request(owner, L"9");
  ASSERT_TRUE(request.IsOpen());
  std::wstring reply = ThisFolder() + L"\\report.txt";  // the file to attach
  bool exchanged = false;
  std::thread requester([&] {
    exchanged = request.Exchange(nullptr, L"Ambrel support", L"The box does not open.", &reply, 20000);
  });
  Run(L"/EMAIL_PIPE -SESSIONID:9");
  requester.join();
  EXPECT_TRUE(exchanged);  // the requester is answered, not left to its time-out
  EXPECT_EQ(reply, L"");
  // Whether this system has a mail program decides the rest: without one the
  // user is told, and the requester learns that nothing was sent.
  bool cancelled = false;
  EXPECT_TRUE(request.AbortReply(&cancelled));
  if (cancelled) {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, XLS_ERR_NO_MAIL_PROGRAM(owner));
  } else {
    EXPECT_TRUE(messages.empty());
  }
}

}  // namespace
