/*
 * Prepares command-line arguments for the dispatcher: drops the first entry, completes bare file
 * names against the current directory, and shows a requested session prompt.
 */
#include "caller/arguments.h"

#include "caller/commands.h"
#include "ls/errors.h"
#include "ls/texts.h"
#include "ls/tools.h"

namespace {

std::wstring CurrentDirectory() {
  // The first call returns the size with its terminator, e.g. 8 for "C:\Work"; the second returns
  // 7 without it, and the resize drops the terminator. A result not below the buffer size, as when
  // the directory grew between the calls, yields an empty string.
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  const DWORD n = dir.empty() ? 0 : GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  dir.resize(n < dir.size() ? n : 0);
  return dir;
}

}  // namespace

std::vector<std::wstring> StartUpArguments(const TStartUpForm& form) {
  const TLSStringList& all = form.Arguments();
  // One entry or none leaves no arguments.
  if (all.size() < 2) return {};
  return std::vector<std::wstring>(all.begin() + 1, all.end());
}

void CompleteFileArguments(TStartUpForm& form, std::vector<std::wstring>* files) {
  const std::wstring currentDir = CurrentDirectory();
  for (std::wstring& file : *files) {
    std::wstring completed = file;
    // A name is replaced only when the completed path exists as a file or folder; otherwise the
    // argument stays as given.
    if (DoAnalysFilePath(form, currentDir, &completed) &&
        (form.File()->FileExists(completed) || form.File()->DirExist(completed))) {
      file = completed;
    }
  }
  // Errors recorded while completing names are not failures of the run.
  ClearLSError(LSErr(form.Owner()));
}

void ShowRequestedPrompt(TStartUpForm& form, TSessionPromptKind kind, const std::wstring& sessionId) {
  TLSOwner* owner = form.Owner();
  form.SetCaption(kind == TSessionPromptKind::FindFile ? XLS_TXT_SEARCHRESULT(owner)
                  : kind == TSessionPromptKind::EMail  ? XLS_GLOBAL_EMAIL(owner)
                                                       : XLS_TXT_BZN_AMBREL(owner));
  bool cancelled = false;
  KVRShowSessionPrompt(owner, form.Handle(), kind, sessionId, &cancelled);
  if (cancelled) form.SetCancelled(true);
}
