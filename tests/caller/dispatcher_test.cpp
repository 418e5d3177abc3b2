// The command dispatcher of Ambrel.exe in-process (see startup_fixture.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "caller/activation.h"
#include "ambrel/cmdline.h"
#include "box/box_store.h"
#include "caller/commands.h"
#include "caller/dispatcher.h"
#include "kvr/family.h"
#include "kvr/paths.h"
#include "kvr/service_control.h"
#include "kvr/session_prompt.h"
#include "kvr/settings.h"
#include "kvr/shell_handler.h"
#include "kvr/symmcrypt.h"
#include "ls/system.h"
#include "dlgload/dyn.h"
#include "ls/process_stamp.h"
#include "test_child.h"
#include "ls/reg.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "startup_fixture.h"
#include "test_certificates.h"

namespace {

struct Dispatcher : StartUpFixture {
  bool Run(const std::wstring& commandLine) {
    return RunProgram(TStartUpForm::Kind::Caller, &RunCallerDispatcher, commandLine);
  }
};

TEST_F(Dispatcher, OptionsRunInTheTablesOrderWhateverTheirCaseAndPlace) {
  // Unknown options do nothing and end quietly.
  Run(L"/UNKNOWN");
  EXPECT_TRUE(explorers.empty());
  EXPECT_TRUE(messages.empty());

  // Lower case names the same option.
  Run(L"/about");
  EXPECT_TRUE(messages.empty());

  // Both silent options: only the silent flag.
  Run(L"/FULLSILENT /SILENT /UNKNOWN");
  EXPECT_TRUE(owner->HasFlag(LS_OWNER_SILENT));
  EXPECT_FALSE(owner->HasFlag(LS_OWNER_FULL_SILENT));
  Run(L"/FULLSILENT /UNKNOWN");
  EXPECT_TRUE(owner->HasFlag(LS_OWNER_FULL_SILENT));

  // Deactivation named first still runs after the activation: the activation
  // opens the box, and nothing of it is left afterwards.
  Run(L"/DEACTIVATE /install");
  EXPECT_EQ(explorers.size(), 1u);
  EXPECT_FALSE(TLSReg(owner).KeyExists(HKEY_CURRENT_USER, kAmbrelSettingsKey));
  EXPECT_FALSE(TLSReg(owner).KeyExists(HKEY_CLASSES_ROOT, kFileTypeName));

  // "/ADDMANIFEST" hands over to the card service of the installation folder
  // and reports nothing, whether that program is there or not.
  Run(L"/ADDMANIFEST");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, ThisFolder() + L"\\KVRPService.exe");
  EXPECT_EQ(started[0].parameters, L"/ADDMANIFEST");
  EXPECT_TRUE(messages.empty());

  // "/PROPERTIES" wants two numbers; fewer is a failure that is reported. An
  // empty quoted argument takes a row of its own.
  for (const wchar_t* commandLine : {L"/PROPERTIES 3016", L"/PROPERTIES \"\" 3016 0"}) {
    SCOPED_TRACE(LSU8(commandLine));
    Run(commandLine);
    EXPECT_TRUE(reports.empty()) << "no dialog";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, TLSMsgKind::Error);
    EXPECT_EQ(messages[0].text, XLS_ERR_INVALID_PARM(owner));
  }
}

TEST_F(Dispatcher, PromptsForOtherProcessesAnswerThroughTheSessionPipe) {
  TLSReg reg(owner);
  const std::wstring key = KVRSessionKey(owner);
  EXPECT_EQ(key.rfind(L"System\\WOW6432Common\\software\\ostrel\\AMBREL\\SESSIONID", 0) == 0,
            TLSSystem::Is64());
  const struct {
    const wchar_t* option;
    int answer;
    TLSMsgKind shown;
    const wchar_t* reply;
    const wchar_t* abort;
  } cases[] = {
      {L"/ERRORMESSAGE_PIPE", IDOK, TLSMsgKind::Error, L"", L"NO"},
      {L"/CHKREGISTRY_PIPE", IDYES, TLSMsgKind::Ask, L"", L"NO"},
      {L"/chkregistry_pipe", IDNO, TLSMsgKind::Ask, L"", L"YES"},
      {L"/YESNOALL_PIPE", IDNO, TLSMsgKind::Ask, L"2", L"NO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(c.option));
    // The test plays the process that asks: it waits on the session's pipe.
    TSessionPromptRequest request(owner, L"7");
    ASSERT_TRUE(request.IsOpen());
    std::wstring reply = L"suggested";
    bool exchanged = false;
    std::thread requester(
        [&] { exchanged = request.Exchange(nullptr, L"", L"The disk is full.", &reply, 20000); });
    answer = c.answer;
    Run(std::wstring(c.option) + L" -SESSIONID:7");
    requester.join();
    EXPECT_TRUE(exchanged);
    EXPECT_EQ(reply, c.reply);
    // The prompt and nothing else: no final report.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, c.shown);
    EXPECT_EQ(messages[0].text, L"The disk is full.");
    bool cancelled = false;
    EXPECT_TRUE(request.AbortReply(&cancelled));
    EXPECT_EQ(cancelled, std::wstring(c.abort) == L"YES");
    std::wstring abort;
    EXPECT_TRUE(reg.GetText(HKEY_CURRENT_USER, key, L"SESSABORT7", &abort));
    EXPECT_EQ(abort, c.abort);
  }
  // Nobody waiting, or an identifier that cannot name a pipe: nothing is shown,
  // and the abort reply is still written.
  for (const wchar_t* id : {L"8", L"..\\evil"}) {
    Run(std::wstring(L"/ERRORMESSAGE_PIPE -SESSIONID:") + id);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(reg.GetText(HKEY_CURRENT_USER, key, std::wstring(L"SESSABORT") + id, nullptr));
  }
}

TEST_F(Dispatcher, SettingsShowWhatIsStoredAndStoreWhatTheUserChose) {
  const std::wstring config = KVRUserDataFolder(owner) + L"\\UserConfig.XML";
  const std::string before = Read(config);
  TOstrelReg::KVRSetRegOpt(owner, L"", KVR_OPTION_ASKUSER, true, KVR_AREA_USER);
  chooseSettings = [](KVRDlgSettings& s) {
    s.wipeLevel = 7;
    s.traceLevel = 2;
    s.askUser = 0;
    s.askUserMachine = 1;  // not on the user's page: never stored
  };
  EXPECT_FALSE(Run(L"/setup"));
  ASSERT_EQ(shownSettings.size(), 1u);
  EXPECT_EQ(shownSettings[0].page, 1);
  EXPECT_EQ(shownSettings[0].wipeLevel, 3);
  EXPECT_EQ(shownSettings[0].askUser, 1);
  EXPECT_TRUE(messages.empty());  // no failure to report
  EXPECT_EQ(TOstrelReg::KVRGetWipeLevel(owner), 7);
  EXPECT_NE(Read(config).find("<TraceLevel>2</TraceLevel>"), std::string::npos);
  bool ask = true;
  EXPECT_TRUE(TOstrelReg::KVRGetRegOpt(owner, L"", KVR_OPTION_ASKUSER, &ask, KVR_AREA_USER));
  EXPECT_FALSE(ask);
  EXPECT_FALSE(TOstrelReg::KVRGetRegOpt(owner, L"", KVR_OPTION_ASKUSER, &ask, KVR_AREA_MACHINE));

  // Cancel changes nothing and reports nothing.
  settingsAnswer = KVRDLG_CANCEL;
  chooseSettings = [](KVRDlgSettings& s) { s.wipeLevel = 0; };
  EXPECT_TRUE(Run(L"/SETUP"));
  EXPECT_EQ(TOstrelReg::KVRGetWipeLevel(owner), 7);
  EXPECT_TRUE(messages.empty());

  if (before.empty())
    DeleteFileW(config.c_str());
  else
    Write(config, before);
}

TEST_F(Dispatcher, PropertiesAndSupportShowReportsWithoutSecrets) {
  const std::wstring root = dir + L"\\Properties Box";
  ASSERT_TRUE(TOstrelReg::KVRSetOstrelAmbrel(owner, root));
  Run(L"/PROPERTIES 3016 0");
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(XLS_TXT_BOX_FOLDER(owner) + L": " + root), std::wstring::npos);
  EXPECT_NE(reports[0].find(XLS_TXT_NO_KEY_FILE(owner)), std::wstring::npos);
  EXPECT_NE(reports[0].find(L"AES-256-GCM"), std::wstring::npos);

  // A key file that cannot be read is named as damaged, not as missing.
  const std::wstring keyFile = TBoxPaths::For(root, BoxName(owner)).keyFile;
  GetTLSFile(owner)->CreateDir(ParentFolder(keyFile));
  Write(keyFile, "<AmbrelKey><K_KDF_T>");
  Run(L"/PROPERTIES 3016 0");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(LSFormatText(XLS_ERR_KEYFILE_DAMAGED(owner), keyFile)), std::wstring::npos);

  Run(L"/SHOWSUPPORT");
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(FLS_GETBUILDVER()), std::wstring::npos);
  EXPECT_NE(reports[0].find(LSTraceFolder()), std::wstring::npos);
  EXPECT_EQ(reports[0].find(kPassword), std::wstring::npos);
}

TEST_F(Dispatcher, FileArgumentsOpenTheExplorerUnlessOneStoredFileIsGiven) {
  Write(dir + L"\\here.txt", "x");
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(dir.c_str());
  const struct {
    std::wstring commandLine;
    TLSStringList files;
  } cases[] = {
      // Completed against the current directory only when that names something.
      {L"here.txt", {dir + L"\\here.txt"}},
      {L"nowhere.txt", {L"nowhere.txt"}},
      {L"\"" + dir + L"\\a b.amb\" here.txt", {dir + L"\\a b.amb", dir + L"\\here.txt"}},
      // A quoted token is a file argument whatever it holds, an empty one too;
      // with the empty row, one box file is no longer the only argument.
      {L"\"-x.txt\"", {L"-x.txt"}},
      {L"\"/SETUP\"", {L"/SETUP"}},
      {L"\"\"", {L""}},
      {L"nowhere.amb \"\"", {L"nowhere.amb", L""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(c.commandLine));
    Run(c.commandLine);
    ASSERT_EQ(explorers.size(), 1u);
    EXPECT_EQ(explorers[0], c.files);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(shownSettings.empty());
  }
  SetCurrentDirectoryW(previous);
}

TEST_F(Dispatcher, AnAdministratorWithoutRightsIsOfferedThem) {
  facts = {true, true, false};
  // What the administrator is asked to run is this program's neighbour, never
  // a program in a folder that the settings name (anyone may write those).
  const std::wstring planted = dir + L"\\Planted";
  GetTLSFile(owner)->CreateDir(planted);
  Write(planted + L"\\AmbrelSetup.exe", "MZ");
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    TLSReg(owner).SetText(root, TOstrelReg::SectionKey(owner, KVR_SECTION_SETTINGS), L"ROOTPATH", planted);
  }
  const struct {
    std::wstring commandLine;
    int answer;
    bool handedOver;
  } cases[] = {
      {L"/ACTIVATE", IDYES, true},
      {L"/ACTIVATE", IDNO, false},
      {L"/SETUPMANAGER /SILENT", IDYES, true},
      {L"\"C:\\My Files\\two.amb\" second.amb", IDYES, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LSU8(c.commandLine));
    answer = c.answer;
    Run(c.commandLine);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, XLS_ASK_EXECUTE_AS_ADMIN(owner));
    ASSERT_EQ(started.size(), c.answer == IDYES ? 1u : 0u);
    if (!started.empty()) {
      EXPECT_EQ(started[0].program, ThisFolder() + L"\\AmbrelSetup.exe");
      EXPECT_EQ(started[0].parameters, c.commandLine);  // exactly what this process got
      EXPECT_EQ(started[0].verb, L"runas");
    }
    // Handed over, the command is not carried out here as well.
    EXPECT_EQ(explorers.empty(), c.handedOver);
  }

  // A start without arguments forgets the version (so the module start with
  // rights activates) and asks; declining opens the box without asking again.
  answer = IDNO;
  Run(L"");
  EXPECT_EQ(Setting(HKEY_CURRENT_USER, L"VERSION"), L"undefined");
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(explorers.size(), 1u);

  // With the rights, or on a system without user account control, nobody is asked.
  for (TElevationFacts f : {TElevationFacts{true, true, true}, TElevationFacts{false, true, false},
                            TElevationFacts{true, false, false}}) {
    facts = f;
    Run(L"/ACTIVATE");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(explorers.size(), 1u);
  }
  CheckAndRmvCtrlSer(owner);
}

TEST_F(Dispatcher, FirstStartActivatesLaterStartsOnlyOpenTheBoxDeactivationUndoesIt) {
  TLSReg reg(owner);
  const std::wstring program = ThisFolder() + L"\\Ambrel.exe";
  Run(L"");
  EXPECT_EQ(explorers.size(), 1u);
  EXPECT_EQ(Setting(HKEY_CURRENT_USER, L"VERSION"), FLS_GETBUILDVER());
  EXPECT_EQ(Setting(HKEY_LOCAL_MACHINE, L"UPDLANG"), FLS_GETBUILDVER());
  const struct {
    std::wstring key, value;
  } registered[] = {
      {L".amb", L"kvrambcrypt"},
      {L"kvrambcrypt", XLS_EXT_FILEINFO_CR2(owner)},
      {L"kvrambcrypt\\DefaultIcon", program + L",0"},
      {L"kvrambcrypt\\shell\\open\\command", L"\"" + program + L"\" \"%1\""},
  };
  for (const auto& r : registered) {
    std::wstring value;
    EXPECT_TRUE(reg.GetText(HKEY_CLASSES_ROOT, r.key, L"", &value)) << LSU8(r.key);
    EXPECT_EQ(value, r.value);
  }
  EXPECT_EQ(IsCTRLServiceInstalled(owner), ServiceProgramHere());
  bool ask = false;
  EXPECT_TRUE(TOstrelReg::KVRGetRegOpt(owner, L"", L"ASKUSER", &ask, KVR_AREA_MACHINE) && ask);
  EXPECT_TRUE(TOstrelReg::KVRGetRegOpt(owner, L"", L"ASKUSER", &ask, KVR_AREA_USER) && !ask);

  // The second start only opens the box; "/ACTIVATE" runs every step again.
  reg.DelRegKey(HKEY_CLASSES_ROOT, L".amb");
  Run(L"");
  EXPECT_EQ(explorers.size(), 1u);
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, L".amb"));
  Run(L"/ACTIVATE");
  EXPECT_EQ(explorers.size(), 1u);
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, L".amb"));

  // A further user of the machine is asked once; the link that runs the
  // question at logon goes once the user said yes, and stays after a no.
  const std::wstring link = UserActivationLink(owner);
  ASSERT_FALSE(link.empty());
  reg.DelRegVal(HKEY_CURRENT_USER, kAmbrelSettingsKey, L"ASKUSER");
  Write(link, "link");
  answer = IDNO;
  Run(L"/ACTIVATEUSR");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(GetTLSFile(owner)->FileExists(link));
  answer = IDYES;
  Run(L"/ACTIVATEUSR");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, XLS_ASK_ACTIVATE_USER(owner));
  EXPECT_EQ(explorers.size(), 1u);
  EXPECT_FALSE(GetTLSFile(owner)->FileExists(link));
  Write(link, "link");  // left by a logon before the activation
  Run(L"/ACTIVATEUSR");
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(GetTLSFile(owner)->FileExists(link));

  // Deactivation: "no" to the box question keeps the box, the rest goes.
  const std::wstring box = dir + L"\\Box";
  GetTLSFile(owner)->CreateDir(box);
  TOstrelReg::KVRSetOstrelAmbrel(owner, box);
  answer = IDNO;
  Run(L"/UNINSTALL");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, TLSMsgKind::Ask);
  EXPECT_TRUE(GetTLSFile(owner)->DirExist(box));
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, L"kvrambcrypt"));
  EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, kAmbrelSettingsKey));
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, kAmbrelSettingsKey));
  EXPECT_FALSE(IsCTRLServiceInstalled(owner));
}

// The root certificates, the file type for all users, the service and the
// card service trust the program's folder: from a folder that others than the
// administrators could change none of them is touched, with no message box
// before the box opens (its window says why).
TEST_F(Dispatcher, NothingOfTheMachineChangesFromAFolderOthersCouldChange) {
  TLSReg reg(owner);
  reg.DelRegKey(HKEY_CLASSES_ROOT, L".amb");
  const std::wstring certificate = ThisFolder() + L"\\CODESIG.CRT";
  Write(certificate, kRootCertificate);
  KVRSetSecurityReader(&UserWritableSecurity);
  for (const bool portable : {false, true}) {
    owner->SetFlag(LS_OWNER_PORTABLE, portable);
    Run(L"/ACTIVATE");
    EXPECT_TRUE(messages.empty()) << portable;
    EXPECT_FALSE(InMachineRootStore(kRootCertificate)) << portable;
    EXPECT_FALSE(IsCTRLServiceInstalled(owner));
    EXPECT_EQ(explorers.size(), 1u);
    EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, L".amb"));
  }
  owner->SetFlag(LS_OWNER_PORTABLE, false);
  Run(L"/ADDMANIFEST");
  EXPECT_TRUE(started.empty());

  // From a folder only administrators can change, the same start does it all.
  KVRSetSecurityReader(&AdminOnlySecurity);
  Run(L"/ACTIVATE");
  EXPECT_TRUE(InMachineRootStore(kRootCertificate));
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, L".amb"));
  EXPECT_EQ(IsCTRLServiceInstalled(owner), ServiceProgramHere());
  KVRSetRootCertificates(owner, true);
  DeleteFileW(certificate.c_str());
  EXPECT_FALSE(InMachineRootStore(kRootCertificate));
  CheckAndRmvCtrlSer(owner);
}

TEST_F(Dispatcher, TheRestartQuestionFollowsTheModuleStartOnlyWhenWindowsWaitsForOne) {
  answer = IDYES;
  Run(L"/ACTIVATE");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(restarts, 0);

  restartPending = true;
  Run(L"/ACTIVATE");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, XLS_ASK_SYSTEMREBOOT(owner));
  EXPECT_EQ(restarts, 1);
  Run(L"");  // set up already: only the window
  EXPECT_TRUE(messages.empty());

  // A refused restart is told, not passed over.
  restartWorks = false;
  Run(L"/ACTIVATE");
  EXPECT_EQ(Kinds(), (std::vector<TLSMsgKind>{TLSMsgKind::Ask, TLSMsgKind::Error}));
  answer = IDNO;
  Run(L"/ACTIVATE");
  EXPECT_EQ(restarts, 2);
  CheckAndRmvCtrlSer(owner);
}

TEST_F(Dispatcher, APortableInstallationIsNeitherRegisteredNorLeftBehind) {
  TLSReg reg(owner);
  reg.DelRegKey(HKEY_CLASSES_ROOT, L".amb");
  owner->SetFlag(LS_OWNER_PORTABLE, true);
  Run(L"/ACTIVATE");
  EXPECT_EQ(explorers.size(), 1u);
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, L".amb"));
  EXPECT_TRUE(Setting(HKEY_CURRENT_USER, L"VERSION").empty());
  TOstrelReg::KVRSetRegVal(owner, L"", L"VERSION", L"kept by the user", KVR_AREA_USER);
  Run(L"/DEACTIVATE");
  EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, kAmbrelSettingsKey));
  owner->SetFlag(LS_OWNER_PORTABLE, false);
}

TEST_F(Dispatcher, AnInstallationOnARemovableDriveRegistersNoFileType) {
  TLSReg reg(owner);
  const wchar_t* const registration[] = {L".amb",
                                         L"kvrambcrypt\\shell\\open\\command",
                                         L"kvrambcrypt\\shell\\open",
                                         L"kvrambcrypt\\shell",
                                         L"kvrambcrypt\\DefaultIcon",
                                         L"kvrambcrypt"};
  for (const wchar_t* key : registration) reg.DelRegKey(HKEY_CLASSES_ROOT, key);
  driveType = DRIVE_REMOVABLE;
  Run(L"");
  EXPECT_EQ(explorers.size(), 1u);  // the box opens all the same
  EXPECT_EQ(Setting(HKEY_CURRENT_USER, L"VERSION"), FLS_GETBUILDVER());
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, L".amb"));
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, L"kvrambcrypt"));

  // Nor does the deactivation from there touch the file type that is
  // registered (by an installation on a fixed drive). "Yes" to the box
  // question removes the box, its kept plain copies too.
  driveType = 0;
  Run(L"/ACTIVATE");
  for (const wchar_t* key : registration) ASSERT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, key)) << LSU8(key);
  driveType = DRIVE_REMOVABLE;
  const std::wstring box = dir + L"\\Box";
  GetTLSFile(owner)->CreateDir(box + L"\\KEPT");
  Write(box + L"\\KEPT\\changed.txt", "plain changes");
  TOstrelReg::KVRSetOstrelAmbrel(owner, box);
  answer = IDYES;
  Run(L"/DEACTIVATE");
  EXPECT_FALSE(GetTLSFile(owner)->DirExist(box));
  for (const wchar_t* key : registration) EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, key)) << LSU8(key);
  for (const wchar_t* key : registration) reg.DelRegKey(HKEY_CLASSES_ROOT, key);
}

// The shell's context-menu handler follows the file type: the activation
// registers the handler of the installation folder, the deactivation removes
// every key of it; a portable installation or one on a removable drive
// registers nothing.
TEST_F(Dispatcher, TheShellHandlerIsRegisteredWithTheFileTypeAndLeavesNoKeyBehind) {
  TLSReg reg(owner);
  const std::wstring classKey = std::wstring(L"CLSID\\") + kShellHandlerClassId;
  KVRRemoveShellHandler(owner);
  const struct {
    const char* what;
    bool portable;
    UINT drive;
    bool registered;
  } cases[] = {
      {"fixed drive", false, 0, true},
      {"portable", true, 0, false},
      {"removable drive", false, DRIVE_REMOVABLE, false},
  };
  for (const auto& c : cases) {
    owner->SetFlag(LS_OWNER_PORTABLE, c.portable);
    driveType = c.drive;
    Run(L"/ACTIVATE");
    std::wstring library;
    EXPECT_EQ(reg.GetText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"", &library), c.registered)
        << c.what;
    for (const std::wstring& key : KVRShellHandlerKeys()) {
      EXPECT_EQ(reg.KeyExists(HKEY_CLASSES_ROOT, key), c.registered) << c.what << " " << LSU8(key);
    }
    if (!c.registered) continue;
    EXPECT_EQ(lstrcmpiW(library.c_str(), (ThisFolder() + L"\\" + KVR_SHELL_LIBRARY_NAME).c_str()), 0)
        << LSU8(library);
    EXPECT_FALSE(KVRReadShellMenu(owner).empty());
    answer = IDNO;
    Run(L"/DEACTIVATE");
    for (const std::wstring& key : KVRShellHandlerKeys()) {
      EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, key)) << LSU8(key);
    }
  }
  owner->SetFlag(LS_OWNER_PORTABLE, false);
  driveType = 0;
  CheckAndRmvCtrlSer(owner);
}

TEST_F(Dispatcher, AStoredFileOpensInItsApplicationAndOnlyChangesAreStoredBack) {
  TStoredFileBox files(owner, dir + L"\\Grüße Box", dir);  // publishes the key for other programs
  ASSERT_TRUE(files.ready);
  TAmbrelBox& box = files.box;
  const std::wstring viewed = files.Store(L"note one.ambview");
  const std::wstring edited = files.Store(L"note two.ambedit");
  const std::string viewedBytes = Read(viewed);
  TLSFilAttr before{}, after{};
  GetTLSFile(owner)->GetFilAttr(viewed, &before);

  passwordPrompts = 0;
  for (const std::wstring& stored : {viewed, edited}) {
    Run(L"\"" + stored + L"\"");
    EXPECT_TRUE(explorers.empty());
    for (const auto& m : messages) ADD_FAILURE() << LSU8(m.title) << ": " << LSU8(m.text);
  }
  EXPECT_EQ(passwordPrompts, 0);  // the open explorer's key
  GetTLSFile(owner)->GetFilAttr(viewed, &after);
  EXPECT_EQ(Read(viewed), viewedBytes);
  EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
  EXPECT_EQ(files.PlainOf(edited), "original edited");
  // The copies were made in this program's own folder, and none is left.
  const std::wstring own =
      box.Paths().TempFolder(kBoxOpenFolder) + L"\\" + LSProcessStampText(LSCurrentProcessStamp());
  EXPECT_TRUE(GetTLSFile(owner)->DirExist(own));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((own + L"\\*.amb*").c_str(), &data);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE);  // no plain copy left
  if (find != INVALID_HANDLE_VALUE) FindClose(find);

  // Without an open explorer the user is asked for the password.
  box.ClearHandOver();
  Run(L"\"" + edited + L"\"");
  EXPECT_EQ(passwordPrompts, 1);
  EXPECT_EQ(files.PlainOf(edited), "original edited edited");

  // An explorer that was killed (as a crash ends it) leaves nothing that opens
  // the box: the password is asked for again.
  {
    const std::wstring ready = L"ambrel-dispatcher-handover-" + std::to_wstring(GetCurrentProcessId());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    TTestChild explorer(L"handover_child.exe", L"\"" + std::wstring(kAmbrelSettingsKey) + L"\" " +
                                                   LSW(ambrel::KeyRecordToText(box.KeyRecord())) + L" " +
                                                   ready);
    ASSERT_TRUE(explorer.Started());
    ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
    ambrel::LS_DEVICE_KEY_TAG handedOver{};
    EXPECT_TRUE(ReadHandOver(owner, &handedOver)) << "handed over while it runs";
    explorer.Kill();
    CloseHandle(event);
    Run(L"\"" + edited + L"\"");
    EXPECT_EQ(passwordPrompts, 2);
    EXPECT_EQ(files.PlainOf(edited), "original edited edited edited");
  }

  // A stored file that is gone is named, no password is asked for, and the
  // box window opens in its place (this version is set up already).
  ASSERT_TRUE(TLSReg(owner).SetText(HKEY_CURRENT_USER, kAmbrelSettingsKey, L"VERSION", FLS_GETBUILDVER()));
  const std::wstring gone = box.Paths().dataArea + L"\\gone.txt.amb";
  Run(L"\"" + gone + L"\"");
  EXPECT_EQ(passwordPrompts, 2);
  ASSERT_EQ(Kinds(), std::vector<TLSMsgKind>{TLSMsgKind::Error});
  EXPECT_NE(messages[0].text.find(gone), std::wstring::npos) << LSU8(messages[0].text);
  ASSERT_EQ(explorers.size(), 1u);
  EXPECT_TRUE(explorers[0].empty());

  // Changes that cannot be stored back (the stored file is held) are kept
  // out of the temporary area, and the user is told where.
  {
    HANDLE held =
        CreateFileW(edited.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Run(L"\"" + edited + L"\"");
    CloseHandle(held);
  }
  const std::wstring kept = box.Paths().keptFolder + L"\\note two.ambedit";
  EXPECT_EQ(Read(kept), "original edited edited edited edited");
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages[0].text.find(kept), std::wstring::npos) << LSU8(messages[0].text);
  EXPECT_EQ(files.PlainOf(edited), "original edited edited edited");
  DeleteFileW(kept.c_str());

  // A box without a key file opens nothing and reports nothing.
  TOstrelReg::KVRSetOstrelAmbrel(owner, dir + L"\\No Box");
  Run(L"\"" + edited + L"\"");
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(explorers.empty());
  EXPECT_EQ(files.PlainOf(edited), "original edited edited edited");
}

}  // namespace
