// The menu commands of LSDoCryptOperation: what each one does, in which mode,
// with which option flags, which files it counts, and which progress texts
// it shows.
#pragma once

#include <windows.h>

namespace kvrcrypt {

// Who carries a command out.
enum class TMenuHandler {
  Crypt,       // the crypt layer, once per selected entry (TLSCryptIF)
  Wipe,        // DoSchredder
  Compress,    // DoOstrelZipOperation
  Assistant,   // DoCryptOst
  Paste,       // DoPaste
  Find,        // DoFindFile
  Unzip,       // DoUnZipFile
  Duplicates,  // DoDuplikatFinder
};

// The crypt layer's call for a Crypt command.
enum class TFacade { None, PackMail, UnpackMail, Sign, Verify, Encrypt, Decrypt, VerifyDetached };

// The option flags a command sets before it runs.
enum class TFlags { None, OpenOnly, ZipFirst, UnzipAfter, Unchanged };

struct TMenuCode {
  DWORD code;
  bool certificate;  // certificate (hybrid) mode, else password (symmetric)
  TFlags flags;
  const wchar_t* mask;  // files that count ("*.*" all); null: the command counts nothing of its own
  TMenuHandler handler;
  TFacade facade;
  int progress;         // the progress operation it shows (LSOutOperation)
  bool needsSelection;  // false only for the crypt assistant
  bool driveCheck;      // a whole drive selected is warned about
  bool count;           // the selection is counted first
  bool normalise;       // the selected paths are checked and normalised first
};

// The entry of a command; null for an unknown command (and for 0).
const TMenuCode* FindMenuCode(DWORD code);

// Progress operations that are no menu command.
constexpr int kOpZip = 2;
constexpr int kOpCount = 100;
constexpr int kOpUnzip = 101;
constexpr int kOpRemove = 106;
constexpr int kOpCleanUp = 110;

}  // namespace kvrcrypt
