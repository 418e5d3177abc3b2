// The menu commands of LSDoCryptOperation as the library carries them out:
// each row of the table (kvr/cryptmenu.h) with the handler that runs it, and
// the progress captions.
#pragma once

#include <windows.h>

#include "kvr/cryptmenu.h"
#include "ls/texts.h"

namespace kvrcrypt {

class TOstrelCrypt;
class TOperation;
class TProgressSide;
class TQuestions;
class TTargets;
struct TCryptRequest;
struct TMenuCode;
struct TRunState;

// One menu command as its handler gets it: its row, the request, and the
// parts of the operation that runs it; a handler takes the ones it uses.
// crypt: the selection as the dispatcher counted and normalised it, with the
// steps on it (zip, crypt layer per entry, the dialog library's tools).
// options: the options record the crypt layer gets.
struct TCommand {
  TOstrelCrypt& crypt;
  const TMenuCode& code;
  const TCryptRequest& request;
  TLSCryptOptions& options;
  const TOperation& operation;
  TRunState& run;
  TProgressSide& progress;
  TQuestions& questions;
  TTargets& targets;
};

// Carries a command out; false when it failed or was cancelled.
using THandler = bool (*)(TCommand& command);

struct TMenuCode : TMenuRow {
  THandler run;
};

// Every command, in the table's order.
const TMenuCode* MenuCodesBegin();
const TMenuCode* MenuCodesEnd();
// The entry of a command; null for an unknown command (and for 0).
const TMenuCode* FindMenuCode(DWORD code);

// The captions of a progress step and its display kind.
struct TProgressTexts {
  LSText caption, description;
  int kind;
};
// wipeLevel: removal shows "wipe" at a level above 0, else "delete".
TProgressTexts ProgressTexts(TProgress progress, int wipeLevel);

}  // namespace kvrcrypt
