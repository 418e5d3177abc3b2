// The crypt layer: what every per-file operation of the library shares.
// TLSCryptDir keeps the options and settings of one operation, the progress
// display and its texts, the caller's per-file callback, the questions for
// existing and write-protected files with their remembered answers, the
// target folder, the preset password and the removal of sources (LSDoKill).
// TLSCryptIF is the facade through which the dispatcher reaches it.
//
// The file operations themselves (password files, certificates, zip, paste
// (paste.h), open with a watch) plug in as facade calls; each one that this
// installation does not carry out yet reports "OPTION NOT SUPPORTED!".
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvr/cryptapi.h"
#include "library.h"
#include "menucodes.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/securelog.h"
#include "source_removal.h"
#include "status.h"
#include "sticky_answer.h"

namespace kvrcrypt {

// A single file larger than this shows its operation's own display kind.
constexpr uint64_t kLargeFile = 10485760;

// The write-protection test of a target folder; tests replace it (media
// that cannot be written do not exist under every test system).
using TWriteProtectionTest = std::function<bool(const std::wstring& folder)>;
void SetWriteProtectionTest(TWriteProtectionTest test);
bool IsWriteProtected(const std::wstring& folder);

// The settings of "SETTINGS\PASTE".
struct TPasteOptions {
  bool onlyChanged = false;
  bool onlyNewFiles = false;
  bool dontAsk = false;
  bool withBackup = false;
};

class TPasswordPaths;

class TLSCryptDir {
 public:
  // plain: the operation of a plain request (LSDoCryptOperation's bPlain). It
  // sees the user's zip-first, unzip-after, open-only and source-removal
  // settings as switched off; that lives in this object alone, and the user's
  // settings are never written for it.
  TLSCryptDir(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose, const TLSCryptOptions* options,
              bool plain = false);
  ~TLSCryptDir();
  TLSCryptDir(const TLSCryptDir&) = delete;
  TLSCryptDir& operator=(const TLSCryptDir&) = delete;

  bool IsValid() const { return valid_; }
  TLSOwner* Owner() const { return owner_.get(); }

  // The options record, with the caller values and the remembered answers.
  void SetOptions(const TLSCryptOptions& options);
  void GetOptions(TLSCryptOptions* options) const;

  // Progress display.
  bool LSOpenDlg();
  void LSCloseDlg();
  bool IsDlgOpen() const { return status_ != nullptr; }
  // Shows the captions of a progress operation and resets the counters.
  void LSOutOp(TProgress operation, bool showDetails);
  // One file taken on: counters, the caller's callback, the form. False when
  // the callback refused the file or the operation was cancelled.
  bool OnCurrentCryptFile(const std::wstring& file, uint64_t maximum, uint64_t size, uint64_t total,
                          int kind);
  // One file counted or removed: its name and number on the form. False when
  // the user cancelled there.
  bool ReportFile(const std::wstring& file, uint64_t number, uint64_t maximum);
  // Bytes of the current file done: the form shows them (kind 5). False when
  // the user cancelled there.
  bool ReportBytes(uint64_t done, uint64_t total);
  // How many such reports the operation made (one per piece of a file).
  uint64_t ByteReports() const { return byteReports_; }
  // During a long wait without progress (a key derivation): the display is
  // shown again so that its Cancel is seen. False once cancelled.
  bool StillWanted();
  // After a failed file that was not cancelled: the error on the form.
  void ShowFileFailure(TProgress operation);
  // Hands the update data to the form; a cancel there sets the cancel flag.
  void UpdateDisplay();
  // A message of the common library (error, hint, warning or yes/no question)
  // with the form stepped aside meanwhile; returns the message's answer (IDYES).
  int ShowMessage(TLSMsgKind kind, const std::wstring& text);

  // Questions; each true when the file may be used (target free, source
  // writable). A skip sets the skip flag, a cancel the cancel flag.
  // Asks whether an existing target may be replaced; the answer is remembered
  // as the operation's "to all". True when the target is absent or may go. The
  // target itself stays until the new file is whole: LSReplaceTarget then
  // puts the new one in its place, so a failure on the way never costs the
  // old file.
  bool LSAskExistFile(const std::wstring& target);
  // A whole new file takes the target's place: moveIn() puts it onto the
  // name, and an old target's content then goes at the operation's wipe level
  // (LSReplaceKeepingOld: the name holds the old file or the new one at every
  // moment). False keeps the old file. probe: tests.
  bool LSReplaceTarget(const std::wstring& target, const std::function<bool()>& moveIn,
                       const std::function<void(const char* moment)>& probe = nullptr);
  bool LSAskReadOnly(const std::wstring& source);
  bool LSAskSaveAs(std::wstring& name);
  bool LSAskSelectDir(std::wstring& folder);
  // A target in a write-protected place moves to a folder that can be
  // written; redirected tells the caller to mark its result read-only.
  bool LSAskWriteProtect(std::wstring& target, bool* redirected);
  // Whether an empty file is left as it is: a KVRCryptEvent (yes leaves it,
  // no encrypts it, cancel stops). Without anyone to ask: no.
  int AskZeroSize(const std::wstring& file);

  void DoSetTargetDir(const std::optional<std::wstring>& folder);
  void DoSetPassword(const std::optional<std::wstring>& password);
  void DoSetCounterZero();
  const std::optional<std::wstring>& TargetDir() const { return targetDir_; }
  bool HasPresetPassword() const { return presetPassword_.has_value(); }
  const std::wstring& PresetPassword() const { return *presetPassword_; }
  // The password files of this operation (".cr2").
  TPasswordPaths& Passwords() { return *passwords_; }

  bool LSDoCheckForUnZip(const std::wstring& file) const;
  // Unpacks zip into folder (both must exist) through the zip layer; the zip
  // then goes through LSDoKill (code 101) unless keepZip. A zip that did not
  // unpack whole stays; the error record names each entry left out.
  bool LSDoUnZip(const std::wstring& zip, const std::wstring& folder, bool keepZip);
  // Unzip after: the plain result of a decryption, verification or unpacking
  // (maximum files in the operation) is unpacked when LSDoCheckForUnZip says so
  // and it is the only file: into the target folder when one is set, else into
  // one the user chooses (a caller without a person: the zip's own folder).
  // The zip is wiped once every entry is out; one that did not unpack whole
  // stays. True also when there is nothing to unpack.
  bool LSDoUnZipAfter(const std::wstring& plain, uint64_t maximum);

  // Removes a source after its operation (code), or a temporary plain copy,
  // as the settings and the folder rules say. True also when nothing is removed.
  bool LSDoKill(int code, const std::wstring& file, const std::vector<KVRCryptCert>& recipients);
  // Whether sources go after their operation (the user's removal setting of
  // the certificate or the password mode); never for a plain request.
  bool RemovesSources(bool certificate) const;
  TSourceRemoval& Removal() { return *removal_; }
  bool Plain() const { return plain_; }

  // State of the running operation.
  // A failure whose message was shown already (no second, general one).
  void MarkFailureShown() { failureShown_ = true; }
  bool FailureShown() const { return failureShown_; }
  bool Cancelled() const { return cancel_; }
  void SetCancelled(bool cancelled) { cancel_ = cancelled; }
  bool Skipped() const { return skip_; }
  void ClearSkip() { skip_ = false; }
  bool CertificateMode() const { return certificate_; }
  void SetCertificateMode(bool certificate) { certificate_ = certificate; }
  bool DecryptAny() const { return decryptAny_; }
  bool FourEye() const { return fourEye_; }
  DWORD MenuCmd() const { return menuCmd_; }
  DWORD Algorithm() const { return algorithm_; }
  DWORD KeyLength() const { return keyLength_; }
  int WipeLevel() const { return wipeLevel_; }
  const TLSCryptOptions& Options() const { return options_; }
  TLSCryptOptions& MutableOptions() { return options_; }
  const TPasteOptions& PasteOptions() const { return paste_; }
  const std::wstring& EncryptionOid() const { return encOid_; }
  const std::wstring& SignatureOid() const { return sigOid_; }
  const TLSUpdateData& UpdateData() const { return update_; }
  int ReadOnlyAnswer() const { return readOnlyAnswer_.Value(); }
  int ExistsAnswer() const { return existsAnswer_.Value(); }
  TLSSecureLog* SecureLog() const { return log_.get(); }
  // The progress form's handle (null while none is open): questions step it aside.
  TLSStatusDlg* StatusHandle() const { return status_; }

 private:
  void ReadSettings();
  void ChooseAlgorithm(const TMenuCode* code, DWORD purpose);
  // Removes an existing target at the wipe level; false (recorded) when it stays.
  bool RemoveTarget(const std::wstring& target);
  bool ShowFailure(int line, DWORD code, const std::wstring& summary);

  TLibraryRef libraryRef_;
  TLSOwnerRef owner_;
  TLSUserConfig config_;
  bool valid_ = false;
  bool openGauge_ = false;
  bool plain_ = false;
  DWORD menuCmd_ = 0;
  TLSStatusDlg* status_ = nullptr;
  TLSUpdateData update_{};
  TLSCryptOptions options_{};
  TStickyAnswer readOnlyAnswer_;
  TStickyAnswer existsAnswer_;
  DWORD algorithm_ = 8;
  DWORD keyLength_ = 56;
  bool certificate_ = true;
  bool certificateSaved_ = true;
  bool decryptAny_ = false;
  bool fourEye_ = false;
  TPasteOptions paste_;
  std::wstring encOid_, sigOid_;
  int wipeLevel_ = 0;
  std::optional<std::wstring> targetDir_;
  std::optional<std::wstring> presetPassword_;
  TProgress operation_ = TProgress::General;
  bool showDetails_ = false;
  bool cancel_ = false;
  bool skip_ = false;
  bool failureShown_ = false;
  std::unique_ptr<TLSFile> file_;
  std::unique_ptr<TLSSecureLog> log_;
  uint64_t byteReports_ = 0;
  std::unique_ptr<TPasswordPaths> passwords_;
  std::unique_ptr<TSourceRemoval> removal_;
};

class TLSCryptIF {
 public:
  TLSCryptIF(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose, const TLSCryptOptions* options,
             bool plain = false);
  bool IsValid() const { return valid_; }
  TLSCryptDir& Dir() { return *dir_; }

  void GetOptions(TLSCryptOptions* options) const { dir_->GetOptions(options); }
  void SetOptions(const TLSCryptOptions& options) { dir_->SetOptions(options); }
  void LSOutOperation(TProgress operation, bool showDetails) { dir_->LSOutOp(operation, showDetails); }

  // The per-entry operations (file or folder), each with the number of files
  // and their total size. Where each one's work comes from:
  //   LSEnc, LSDec  password files (".cr2") in password mode, certificate files
  //                 in certificate mode; a single file with the open-only flag
  //                 is opened with a watch (open_watch.h); a zip result is
  //                 unpacked when LSDoCheckForUnZip says so (LSDoUnZipAfter for one)
  //   LSSig, LSVer, LSSme, LSSmeFor, LSAxx  the certificate operations
  //   LSPasteFromClipboard  paste into an existing folder (TPaste, paste.h)
  //   LSDoUnZip     the zip layer (TLSCryptDir::LSDoUnZip)
  // One that this installation does not carry out yet fails with "OPTION NOT
  // SUPPORTED!" (the entry must exist first), naming itself in the error record.
  bool LSSig(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSVer(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSEnc(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSDec(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSSme(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSSmeFor(uint64_t files, uint64_t bytes, const std::wstring& path,
                const std::vector<KVRCryptCert>& recipients);
  bool LSAxx(uint64_t files, uint64_t bytes, const std::wstring& path);
  bool LSPasteFromClipboard(uint64_t files, uint64_t bytes, const std::vector<std::wstring>& entries,
                            const std::wstring& target, bool move, bool mirror);
  bool LSDoUnZip(const std::wstring& zip, const std::wstring& folder, bool keepZip);

 private:
  // The entry must exist; false (recorded) otherwise.
  bool CheckPath(const std::wstring& path);
  bool NotSupported(const char* operation);

  TLSOwnerRef owner_;
  std::unique_ptr<TLSCryptDir> dir_;
  bool valid_ = false;
  int operationKind_ = 6;
};

}  // namespace kvrcrypt
