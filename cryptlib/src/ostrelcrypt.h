// TOstrelCrypt: one request of the shell turned into a whole operation. It
// checks the request against the menu commands, counts the work, runs the
// command's handler or the crypt layer once per selected entry, and reports
// what happened; it also clears folders (LSDoCleanUpOperation). Its walker
// bases count the selection (TLSDirFile) and remove trees (TLSTree), asking
// this class about each file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cryptdir.h"
#include "library.h"
#include "dlgload/dyn.h"
#include "ls/walk.h"
#include "menucodes.h"
#include "request.h"

namespace kvrcrypt {

// The menu command of a request when one exists for it and the selection
// suits it (only the crypt assistant runs without one); else null, with the
// reason recorded under summary. Nothing is shown: it is the caller's mistake.
const TMenuCode* CheckRequest(TLSOwner* owner, DWORD menuCmd, size_t selected, const wchar_t* summary);

// The rules of the mail hand-off: only for command 3, exactly one selected
// file, never for a plain request, and only when the user wants it.
bool IsSmeForWithEMail(DWORD menuCmd, size_t selected, bool plain, bool viaMailSetting);

// The command line of the 64-bit clean-up helper, and whether this process
// needs it (a 32-bit process on 64-bit Windows).
std::wstring CleanUpHelperCommandLine(const std::wstring& program, const std::wstring& folder,
                                      bool showProgress);
bool NeedsCleanUpHelper();

// Puts the finished file in the place of the file under name, whose content
// is then removed at the wipe level. Whenever it stops, even killed, name holds
// the old file or the new one, whole: the old one gets a second name beside it
// (LSReplaceKeepingOld), the new one replaces name in one step, and only then
// is the old content wiped under its second name. False
// with the system's error when the new file could not take the place: the old
// one is there as before and the new one is removed.
bool ReplaceWithFinished(TLSOwner* owner, const std::wstring& finished, const std::wstring& name,
                         int wipeLevel, DWORD* error);
// Tests: called at the named moments of ReplaceWithFinished ("aside": the old
// file has its second name; "moved": the new one is in place, the old not yet
// wiped).
void SetReplaceProbe(std::function<void(const char* moment)> probe);

class TOstrelCrypt : public TLSTree, public TLSDirFile {
 public:
  // plain: made for a plain request (TOperation); DoExecuteCrypt takes only
  // requests of that kind.
  TOstrelCrypt(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose, bool plain = false);
  ~TOstrelCrypt() override;
  TOstrelCrypt(const TOstrelCrypt&) = delete;
  TOstrelCrypt& operator=(const TOstrelCrypt&) = delete;

  bool IsValid() const { return valid_; }

  bool DoExecuteCrypt(const TCryptRequest& request, bool* cancel);
  bool DoCleanUpOperation(const std::wstring& path, bool showProgress, bool* cancel);

  // A failure whose message was shown already: no general message follows.
  bool MessageShown() const { return messageShown_; }
  // What counting found (tests).
  uint64_t CountedFiles() const { return countedFiles_; }

  // The modes of the wipe dialog this library opens.
  static constexpr int kWipeMode = 1, kFreeSpaceMode = 4, kDrivesMode = 9, kDuplicatesMode = 12;

  // The steps the handlers of the menu commands (handlers/) run.
  // The crypt layer once per selected entry, or once on their zip.
  bool RunCryptOperation(TCommand& command);
  // The wipe dialog in one of its modes (the selection, its drives, or
  // duplicates); without a person, the selection is wiped as it is.
  bool DoSchredder(int mode);
  bool DoOstrelZipOperation();
  bool DoCryptOst(DWORD menuCmd);
  bool DoFindFile();
  bool DoDuplikatFinder();
  bool DoUnZipFile();
  bool DoPaste(const TMenuCode& code, const TCryptRequest& request);

 protected:
  bool OnAskShouldDelete(const std::wstring& path) override;
  TLSDeleteAnswer OnAskDeleteFile(const std::wstring& path) override;
  bool OnRemoveDirs(const std::wstring& path, int index) override;
  bool OnCountFile(const std::wstring& path, uint64_t number) override;

 private:
  bool Dispatch(const TMenuCode& code, const TCryptRequest& request);
  bool Allowed(uint32_t permission);
  bool IsDriveSelect();
  bool DoCountFiles(const TMenuCode& code);
  bool NormaliseSelection();
  bool DoCryptOperationWithoutZIP(const TMenuCode& code);
  bool DoCryptOperationWithZIP(const TMenuCode& code);
  bool CryptEntry(const TMenuCode& code, const std::wstring& entry);
  bool PackForMail(const std::wstring& entry);
  bool DoSmeForSendAsEmail(const std::wstring& container);
  // The selected files and folders wiped at the user's level (at least once)
  // without the wipe dialog, for a caller without a person. Drives, free space
  // and duplicates are chosen only in the dialog.
  bool WipeWithoutDialog(int mode);
  bool DoZipFiles();
  bool ReplaceOldZip(const std::wstring& finished, const std::wstring& name);
  // After zip first: the zipped sources go as the removal settings say.
  bool RemoveZippedSources();
  void DoBringDialogToTop();
  void DoHideShowProgress(bool show);
  // A failure with its own message (shown once, through StdErrorMsg).
  bool FailWith(const std::wstring& text);

  TLibraryRef libraryRef_;
  TLSOwnerRef owner_;
  TLSUserConfig config_;
  std::unique_ptr<TLSCryptIF> crypt_;
  std::unique_ptr<TOstrelDyn> dyn_;
  std::unique_ptr<TLSSecureLog> log_;
  // The lines of files a removal walk goes past, written to the log in runs
  // (FlushRemovalLines) rather than one at a time.
  std::vector<std::string> removalLines_;
  void FlushRemovalLines();
  bool valid_ = false;
  bool certificate_ = false;
  bool askOnDelete_ = true;
  bool cancel_ = false;
  bool messageShown_ = false;
  bool plain_ = false;
  DWORD menuCmd_ = 0;
  const TMenuCode* code_ = nullptr;  // the command that runs
  int wipeLevel_ = 0;                // the operation's (TOperation)
  std::vector<std::wstring> selection_;
  std::vector<KVRCryptCert> certificates_;
  std::optional<std::wstring> password_;
  std::optional<std::wstring> target_;
  std::wstring zipName_;
  uint64_t countedFiles_ = 0;
  uint64_t countedBytes_ = 0;
  uint64_t removalCount_ = 0;
};

}  // namespace kvrcrypt
