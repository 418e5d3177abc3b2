// Where the results of one operation of the crypt layer go: an existing
// target is asked about and replaced only once the new file is whole, a
// write-protected place is redirected, a name is chosen anew (save as).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "operation.h"
#include "run_state.h"
#include "user_side.h"

class TLSFile;
class TLSOwner;

namespace kvrcrypt {

// The write-protection test of a target folder; tests replace it (media
// that cannot be written do not exist under every test system).
using TWriteProtectionTest = std::function<bool(const std::wstring& folder)>;
void SetWriteProtectionTest(TWriteProtectionTest test);
bool IsWriteProtected(const std::wstring& folder);

class TTargets {
 public:
  TTargets(TLSOwner* owner, const TOperation& operation, TRunState& run, TQuestions& questions,
           TLSFile& file);

  // Asks whether an existing target may be replaced; the answer is remembered
  // as the operation's "to all". True when the target is absent or may go. The
  // target itself stays until the new file is whole: Replace then puts the new
  // one in its place, so a failure on the way never costs the old file.
  bool AskExistFile(const std::wstring& target);
  // A whole new file takes the target's place: moveIn() puts it onto the
  // name, and an old target's content then goes at the operation's wipe level
  // (LSReplaceKeepingOld: the name holds the old file or the new one at every
  // moment). False keeps the old file. probe: tests.
  bool Replace(const std::wstring& target, const std::function<bool()>& moveIn,
               const std::function<void(const char* moment)>& probe = nullptr);
  // A target in a write-protected place moves to a folder that can be
  // written; redirected tells the caller to mark its result read-only.
  bool AskWriteProtect(std::wstring& target, bool* redirected);
  // A new name for a result; an existing file under it goes at the wipe level.
  bool AskSaveAs(std::wstring& name);
  // The caller's target folder (kept only when it exists).
  void SetTargetDir(const std::optional<std::wstring>& folder);

 private:
  TLSOwner* owner_;
  const TOperation& operation_;
  TRunState& run_;
  TQuestions& questions_;
  TLSFile& file_;
};

}  // namespace kvrcrypt
