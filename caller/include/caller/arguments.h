// The command line of a start-up program, prepared alike in Ambrel.exe and
// AmbrelSetup.exe: the arguments after the program path read with the
// program's option table (ambrel/options.h), file arguments completed, and the
// prompts that other processes ask for on the command line.
#pragma once

#include <string>
#include <vector>

#include "ambrel/options.h"
#include "caller/startup_form.h"
#include "kvr/session_prompt.h"

// The arguments after the program path as the splitter left them: a quoted
// token keeps its quotes, so that the parser decides its kind on the quote.
std::vector<std::wstring> StartUpArguments(const TStartUpForm& form);

template <class Command>
ambrel::ParsedArguments<Command> ReadStartUpArguments(const TStartUpForm& form,
                                                      const ambrel::OptionTable<Command>& table) {
  return ambrel::ParseArguments(table, StartUpArguments(form));
}

// "/SILENT" makes the owner silent, "/FULLSILENT" silent and fully silent
// (both programs' tables have them).
template <class Command>
void ApplySilentOptions(TLSOwner* owner, const ambrel::ParsedArguments<Command>& args) {
  if (args.Runs(Command::Silent)) {
    owner->SetFlag(LS_OWNER_SILENT, true);
  } else if (args.Runs(Command::FullSilent)) {
    owner->SetFlag(LS_OWNER_SILENT, true);
    owner->SetFlag(LS_OWNER_FULL_SILENT, true);
  }
}

// File arguments without a folder part name files of the current directory
// when such a file or folder exists there (DoAnalysFilePath); others stay as
// given. What the completion recorded as an error is cleared.
void CompleteFileArguments(TStartUpForm& form, std::vector<std::wstring>* files);

// The prompts for other processes that the arguments ask for, in the running
// order of the program's table.
template <class Command>
std::vector<TSessionPromptKind> RequestedPrompts(const ambrel::OptionTable<Command>& table,
                                                 const ambrel::ParsedArguments<Command>& args) {
  std::vector<TSessionPromptKind> kinds;
  for (const ambrel::CommandOption<Command>& entry : table) {
    const auto kind = KVRSessionPromptKind(entry.text);
    if (kind && args.Runs(entry.command)) kinds.push_back(*kind);
  }
  return kinds;
}

// Shows one prompt for the process of the session, with the form's caption
// set for it; a cancel there is the form's cancel.
void ShowRequestedPrompt(TStartUpForm& form, TSessionPromptKind kind, const std::wstring& sessionId);
