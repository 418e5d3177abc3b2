// What changes while one operation of the crypt layer runs: the options
// record as the command and the answers shape it, the mode of the file at
// hand, the target folder (a write-protected one is redirected), the password
// the caller gave, and whether the user skipped, cancelled or has been told
// of a failure already. The operation itself (operation.h) never changes.
#pragma once

#include <optional>
#include <string>

#include "ambrel/secret.h"
#include "kvr/cryptapi.h"

namespace kvrcrypt {

struct TRunState {
  // The caller's record with the command's flags; the remembered answers
  // live in TQuestions and are written into it when the caller reads it.
  TLSCryptOptions options{};
  // Certificate mode of the file at hand.
  bool certificate = true;
  // Where results go when the caller names a folder (null: beside their sources).
  std::optional<std::wstring> targetDir;
  // The password the caller gave (wiped when it goes); empty: none.
  ambrel::WideSecret password;
  bool cancel = false;
  // The user skipped the file at hand.
  bool skip = false;
  // A failure whose message was shown already (no second, general one).
  bool failureShown = false;
};

}  // namespace kvrcrypt
