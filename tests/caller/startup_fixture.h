// What the tests of the start-up programs share: the programs' dispatchers run
// in-process, with the system's facts, the programs they start, the explorer
// window and the message boxes answered by the test; everything else
// (settings, shell registration, the box, the service) is real.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "recovery_answer.h"
#include "admin_only_security.h"
#include "ambrel/cmdline.h"
#include "box/box_store.h"
#include "kvr/service_control.h"
#include "kvr/session_prompt.h"
#include "kvr/settings.h"
#include "kvr/symmcrypt.h"
#include "dlgload/dyn.h"
#include "ls/file.h"
#include "ls/reg.h"
#include "ls/system.h"
#include "ls/trace.h"
#include "caller/startup_form.h"

inline constexpr wchar_t kPassword[] = L"Tr0ub4dor&3-Zebra-Quilt";

struct Started {
  std::wstring program, parameters, verb;
};
struct Message {
  TLSMsgKind kind;
  std::wstring title, text;
};

inline std::wstring ParentFolder(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

inline std::wstring ThisFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return ParentFolder(path);
}

// The service program of this system lies beside the test (a 32-bit build on a
// 64-bit system has none to install).
inline bool ServiceProgramHere() {
  return GetFileAttributesW(KVRServiceProgramPath().c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string Read(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write(const std::wstring& path, const std::string& content) {
  std::ofstream(path.c_str(), std::ios::binary) << content;
}

// An open box (its key handed over, as an explorer of it does) with files
// stored in it, and the programs of its plain copies: a viewer for
// "*.ambview" and an editor for "*.ambedit", both fake_app (Wine's shell reads
// the machine's classes only).
struct TStoredFileBox {
  TLSOwner* owner;
  std::wstring scratch;  // a folder for the plain files
  TAmbrelBox box{owner};
  TLSCryptAPI context;
  bool ready = false;

  TStoredFileBox(TLSOwner* o, const std::wstring& root, const std::wstring& scratchFolder)
      : owner(o), scratch(scratchFolder) {
    TLSReg reg(owner);
    const std::wstring app = L"\"" + ThisFolder() + L"\\fake_app.exe\" ";
    ready = TOstrelReg::KVRSetOstrelAmbrel(owner, root);
    for (const wchar_t* mode : {L"view", L"edit"}) {
      const std::wstring type = std::wstring(L"AmbrelTest.") + mode;
      ready = ready && reg.SetText(HKEY_CLASSES_ROOT, L".amb" + std::wstring(mode), L"", type) &&
              reg.SetText(HKEY_CLASSES_ROOT, type + L"\\shell\\open\\command", L"", app + mode + L" \"%1\"");
    }
    ready = ready && box.Open(root, false).sessionOpen && DoSymmCryptInit(owner, &context);
  }
  ~TStoredFileBox() {
    DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
    TLSReg reg(owner);
    for (const wchar_t* key : {L".ambview", L".ambedit", L"AmbrelTest.view", L"AmbrelTest.edit"}) {
      reg.DelRegKey(HKEY_CLASSES_ROOT, key);
    }
  }

  // Stores "original" as name (with ".amb" added) in the data area.
  std::wstring Store(const std::wstring& name) {
    const std::wstring plain = scratch + L"\\plain";
    Write(plain, "original");
    const std::wstring stored = box.Paths().dataArea + L"\\" + name + L".amb";
    EXPECT_TRUE(DoSymmCrypt(owner, &context, KVR_CMD_ENCRYPT, box.Method(), plain, stored, 1, 1,
                            box.KeyRecord().keyMaterial, box.KeyLength(), box.RestCrypt(), nullptr));
    return stored;
  }
  std::string PlainOf(const std::wstring& stored) {
    const std::wstring back = scratch + L"\\back";
    DoSymmCrypt(owner, &context, KVR_CMD_DECRYPT, box.Method(), stored, back, 1, 1,
                box.KeyRecord().keyMaterial, box.KeyLength(), box.RestCrypt(), nullptr);
    return Read(back);
  }
};

struct StartUpFixture : ::testing::Test {
  TAdminOnlyFolders adminOnly;  // the build folder stands for Program Files
  TLSOwner* owner = GetLSOwnerHandle(L"Ambrel.exe", nullptr, nullptr, false, kAmbrelSettingsKey);
  TOstrelDyn dialogs{owner};
  TElevationFacts facts{true, true, true};  // rights held: nothing is handed over
  int answer = IDNO;                        // to every question
  int passwordPrompts = 0;
  std::vector<Started> started;
  std::vector<TLSStringList> explorers;
  std::vector<Message> messages;
  std::vector<KVRDlgSettings> shownSettings;            // what the settings dialog showed
  std::function<void(KVRDlgSettings&)> chooseSettings;  // what the user changes there
  int settingsAnswer = KVRDLG_OK;
  UINT driveType = 0;                 // of every drive; 0: the system's answer
  std::vector<std::wstring> reports;  // reports the dialogs showed
  std::vector<std::wstring> wipes;    // what the wipe dialog listed (it is cancelled here)
  bool restartPending = false;        // what Windows says of a restart
  bool restartWorks = true;
  int restarts = 0;  // restarts asked for
  std::wstring dir;

  static int WINAPI AnswerDialog(void* context, KVRDlgRequest* request) {
    auto* self = static_cast<StartUpFixture*>(context);
    if (request->kind == KVRDLG_KIND_RECOVERY_KEY) return KeepRecoveryKey(request);  // a new box's
    if (request->kind == KVRDLG_KIND_PASSWORD || request->kind == KVRDLG_KIND_NEW_PASSWORD) {
      ++self->passwordPrompts;
      wcscpy(request->password, kPassword);
      return KVRDLG_OK;
    }
    if (request->kind == KVRDLG_KIND_SETTINGS) {
      self->shownSettings.push_back(*request->settings);
      if (self->settingsAnswer == KVRDLG_OK && self->chooseSettings) self->chooseSettings(*request->settings);
      return self->settingsAnswer;
    }
    if (request->kind == KVRDLG_KIND_REPORT) self->reports.push_back(request->report);
    if (request->kind == KVRDLG_KIND_WIPE) {
      self->wipes.push_back(request->report);
      return KVRDLG_CANCEL;
    }
    return KVRDLG_OK;  // the about box, reports
  }

  StartUpFixture() {
    LSSetProcessOwner(owner);
    dialogs.DYN_SetAnswerProvider(&AnswerDialog, this);
    SetLSMessageHook([this](TLSMsgKind kind, const std::wstring& title, const std::wstring& text) {
      messages.push_back({kind, title, text});
      return kind == TLSMsgKind::Ask ? answer : IDOK;
    });
    TStartUpEnvironment env;
    env.facts = [this](TLSOwner*) { return facts; };
    env.startProgram = [this](TLSOwner*, const std::wstring& program, const std::wstring& parameters,
                              const std::wstring& verb, bool) {
      started.push_back({program, parameters, verb});
      return true;
    };
    env.runExplorer = [this](TLSOwner*, HWND, const TLSStringList& files, bool*) {
      explorers.push_back(files);
      return true;
    };
    env.driveType = [this](const std::wstring& root) {
      return driveType ? driveType : GetDriveTypeW(root.c_str());
    };
    SetStartUpEnvironment(env);
    SetLSRestartActions({[this] { return restartPending; },
                         [this] {
                           ++restarts;
                           if (!restartWorks) SetLastError(ERROR_PRIVILEGE_NOT_HELD);
                           return restartWorks;
                         }});
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir = std::wstring(temp) + L"AmbrelDispatcher " + std::to_wstring(GetCurrentProcessId());
    GetTLSFile(owner)->CreateDir(dir);
  }
  ~StartUpFixture() override {
    SetStartUpEnvironment({});
    SetLSRestartActions({});
    SetLSMessageHook(nullptr);
    dialogs.DYN_SetAnswerProvider(nullptr, nullptr);
    TLSTree(owner).DoRemoveDirs(dir, 0, true);
    TLSReg reg(owner);
    reg.DelRegKey(HKEY_CURRENT_USER, kAmbrelSettingsKey);
    reg.DelRegKey(HKEY_LOCAL_MACHINE, kAmbrelSettingsKey);
    reg.DelRegKey(HKEY_CURRENT_USER, KVRSessionKey(owner));
    LSSetProcessOwner(nullptr);
    owner->Release();
  }

  // Runs a program's dispatcher over a command line; returns whether the user
  // cancelled.
  bool RunProgram(TStartUpForm::Kind kind, TStartUpForm::Dispatcher dispatcher,
                  const std::wstring& commandLine) {
    started.clear();
    explorers.clear();
    messages.clear();
    shownSettings.clear();
    reports.clear();
    wipes.clear();
    owner->SetFlag(LS_OWNER_SILENT | LS_OWNER_FULL_SILENT | LS_OWNER_CLOSING, false);
    TStartUpForm form(kind, owner, std::move(dispatcher));
    form.SetCommandLine(commandLine);
    TLSStringList arguments{ThisFolder() +
                            (kind == TStartUpForm::Kind::Caller ? L"\\Ambrel.exe" : L"\\AmbrelSetup.exe")};
    for (auto& token : ambrel::SplitCommandLine(commandLine)) arguments.push_back(token);
    form.SetArguments(arguments);
    form.RunDispatcher();
    EXPECT_TRUE(form.Closed());
    return form.Cancelled();
  }

  std::wstring Setting(HKEY root, const std::wstring& name) {
    std::wstring value;
    TLSReg(owner).GetText(root, kAmbrelSettingsKey, name, &value);
    return value;
  }
  std::vector<TLSMsgKind> Kinds() const {
    std::vector<TLSMsgKind> kinds;
    for (const auto& m : messages) kinds.push_back(m.kind);
    return kinds;
  }
};
