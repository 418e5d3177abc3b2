// AmbrelSetup.exe, the administrative program: its option table and the
// dispatcher of its start-up form TfrmDoSetup. On a system with user account
// control an administrator's start only hands the command line back to
// Ambrel.exe, which then runs with the rights this program was given.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include "startup_form.h"

enum class SetupCommand {
  Silent,
  FullSilent,
  Setup,
  SetupManager,
  Ambrel,
  Activate,
  Deactivate,
  ActivateUser,
  ReactivateUser,
  ShowSupport,
  AddRootCert,
  RmvRootCert,
  ErrorMessagePipe,
  ChkRegistryPipe,
  SupportPipe,
  YesNoAllPipe,
  FindFilePipe,
  GetSaveFileAsPipe,
  EMailPipe,
  ImportSavePipe,
  OpenOrSavePipe,
  Count
};

struct SetupOption {
  SetupCommand command;
  const wchar_t* text;
  std::vector<const wchar_t*> aliases;
};

// The whole table, in the order the commands run.
const std::vector<SetupOption>& SetupOptionTable();

// The arguments after the program path, by kind ("-SESSIONID:" and "-PASS:"
// values, "/" options, file arguments), each already without its quotes.
struct SetupArguments {
  std::bitset<static_cast<size_t>(SetupCommand::Count)> commands;
  bool anyOption = false;
  std::wstring lastOption;
  std::wstring sessionId;
  std::vector<std::wstring> files;
  bool Runs(SetupCommand c) const;
};
SetupArguments ClassifySetupArguments(const std::vector<std::wstring>& arguments);

void RunSetupDispatcher(TStartUpForm& form);
