/*
 * Decides where the results of a crypt operation go. IsWriteProtected runs a test that can be
 * replaced, copying it under a mutex and calling it outside the lock; the default test checks the
 * volume's read-only flag and then tries to create a probe file. TTargets joins the operation's
 * wipe level, the run state, the questions and the file layer. It asks before an existing target
 * is replaced, hands replacement to LSReplaceKeepingOld, moves a target away from a
 * write-protected place, and keeps a target folder only when it exists.
 */
#include "targets.h"

#include <mutex>

#include "kvr_temp.h"
#include "library.h"
#include "ls/atomic_file.h"
#include "ls/file.h"
#include "ls/tools.h"

namespace kvrcrypt {
namespace {

std::mutex g_writeTestMutex;
// While this is empty, the built-in test is used.
TWriteProtectionTest g_writeTest;

std::wstring FileName(const std::wstring& path) {
  std::wstring name, ext;
  TLSTools::SplitPath(path, nullptr, nullptr, &name, &ext);
  return name + ext;
}

// A folder can be written when a file can be made in it; a volume marked
// read-only cannot be written at all.
bool TestWriteProtected(const std::wstring& folder) {
  std::wstring drive;
  TLSTools::SplitPath(folder, &drive, nullptr, nullptr, nullptr);
  DWORD flags = 0;
  if (!drive.empty() &&
      GetVolumeInformationW((drive + L"\\").c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME)) {
    // A volume marked read-only counts as protected without any probe.
    return true;
  }
  wchar_t probe[MAX_PATH];
  if (!GetTempFileNameW(folder.c_str(), L"kvr", 0, probe))
    return GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT;
  // GetTempFileNameW with 0 creates the probe file, so it is deleted right away.
  DeleteFileW(probe);
  return false;
}

}  // namespace

void SetWriteProtectionTest(TWriteProtectionTest test) {
  std::lock_guard lock(g_writeTestMutex);
  g_writeTest = std::move(test);
}

bool IsWriteProtected(const std::wstring& folder) {
  TWriteProtectionTest test;
  {
    std::lock_guard lock(g_writeTestMutex);
    test = g_writeTest;
  }
  return test ? test(folder) : TestWriteProtected(folder);
}

TTargets::TTargets(TLSOwner* owner, const TOperation& operation, TRunState& run, TQuestions& questions,
                   TLSFile& file)
    : owner_(owner), operation_(operation), run_(run), questions_(questions), file_(file) {}

bool TTargets::AskExistFile(const std::wstring& target) {
  // An absent target is never asked about.
  return !file_.FileExists(target) || questions_.AskReplace(target);
}

bool TTargets::Replace(const std::wstring& target, const std::function<bool()>& moveIn,
                       const std::function<void(const char* moment)>& probe) {
  return LSReplaceKeepingOld(owner_, target, operation_.WipeLevel(), moveIn, probe);
}

bool TTargets::AskSaveAs(std::wstring& name) {
  if (!questions_.AskSaveAs(name)) return false;
  // After a new name is chosen, an existing file under it is removed at the wipe level; if removal
  // fails, the result is false.
  return !file_.FileExists(name) || file_.RmvFile(name, operation_.WipeLevel());
}

bool TTargets::AskWriteProtect(std::wstring& target, bool* redirected) {
  if (redirected) *redirected = false;
  std::wstring drive, dir;
  TLSTools::SplitPath(target, &drive, &dir, nullptr, nullptr);
  std::wstring place = drive + dir;
  // A target with neither drive nor folder is left as it is.
  if (place.empty() || !IsWriteProtected(place)) return true;
  std::wstring folder;
  if (run_.options.bOpenOnly) {
    // This process's own folder in the temporary area, wiped once the process has ended.
    folder = KvrOwnFolder(owner_, kKvrTempFolder);
    if (folder.empty()) return false;
  } else {
    folder = place;
    if (!questions_.AskSelectDir(folder) || !file_.CreateDir(folder)) return false;
  }
  // For example, "D:\x\a.txt" redirected to "C:\Out" becomes "C:\Out\a.txt", and that folder
  // becomes the run's target folder.
  target = folder + L"\\" + FileName(target);
  run_.targetDir = folder;
  if (redirected) *redirected = true;
  LS_TRACE_LOG(Trace(owner_), 4, "TTargets::AskWriteProtect: redirected to '%s'", LSU8(target).c_str());
  return true;
}

void TTargets::SetTargetDir(const std::optional<std::wstring>& folder) {
  run_.targetDir.reset();
  if (!folder || !file_.DirExist(*folder)) return;
  // Trailing backslashes are dropped down to a root, so "C:\Out\" becomes "C:\Out" while "C:\"
  // stays as it is.
  std::wstring path = *folder;
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  run_.targetDir = path;
}

}  // namespace kvrcrypt
