/*
 * Builds the crypt layer of one operation and routes each per-entry request to the password or
 * certificate paths. TCryptLayer's constructor wires every part to the one shared TRunState. If
 * crypto setup or the file object fails, the layer is marked invalid and the run cancelled.
 * TLSCryptIF first checks that the path exists. It then picks certificate or password work from
 * run_.certificate, sends a single open-only file to a watched opening, and finally hands zip
 * results to TUnzipAfter. Every removal, including that of an unpacked zip, goes through LSDoKill.
 */
#include "cryptdir.h"

#include "ambrel/crypto.h"
#include "cert_paths.h"
#include "cryptzip.h"
#include "ls/errors.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "menucodes.h"
#include "open_watch.h"
#include "password_paths.h"
#include "paste.h"

namespace kvrcrypt {
namespace {

// The source name given to LS_FAIL for the errors recorded in this file.
constexpr wchar_t kSource[] = L"cryptlayer";
// The removal option of a zip that was unpacked (no menu command).
constexpr int kUnpackedZip = 101;

}  // namespace

// Members are built in declaration order, so run_ already exists when progress_ and questions_ are
// given a reference to it.
TCryptLayer::TCryptLayer(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose,
                         const TLSCryptOptions* options, bool plain)
    : owner_(owner),
      operation_(owner, menuCmd, purpose, options, plain),
      progress_(owner, run_, operation_.WipeLevel()),
      questions_(owner, run_, progress_),
      unzip_(*this),
      passwords_(std::make_unique<TPasswordPaths>(*this)),
      certificates_(std::make_unique<TCertPaths>(*this)) {
  TLSTraceScope scope(Trace(owner), "TCryptLayer::TCryptLayer", "dwMenuCmd = %lu, bOpenGauge = %d", menuCmd,
                      openGauge);
  SetOptions(operation_.Options());
  // This flag decides certificate mode over password mode in LSEnc and LSDec.
  run_.certificate = operation_.Certificate();

  const bool cryptReady = ambrel::CryptoInit();
  file_ = GetTLSFile(owner);
  // targets_ exists only with a file object, and Targets() dereferences it unchecked, so an
  // invalid layer must not reach it.
  if (file_) targets_ = std::make_unique<TTargets>(owner, operation_, run_, questions_, *file_);
  log_ = LS_SECURE_INIT_BYFILE(owner, L"EXPPLUGIN.LOG");
  removal_ = std::make_unique<TSourceRemoval>(owner, operation_.WipeLevel(), plain, log_.get());
  valid_ = cryptReady && file_;
  if (!valid_) {
    // Marking the run cancelled makes later checks of run.cancel, such as the one in UnZip, stop
    // the work.
    run_.cancel = true;
    SetLSErrorText(LSErr(owner), 1000, L"TLSCryptDir::TLSCryptDir failed!", XLS_ERR_CRYPT_INIT(owner));
    TLSError::StdErrorMsg(owner, nullptr, XLS_PROGRAM_NAME(owner), XLS_ERR_CRYPT_INIT(owner));
  } else if (openGauge) {
    progress_.Open();
  }
  scope.Result(valid_);
}

// The password and certificate paths were made with a reference to this layer, so they are reset
// here while every other member still exists.
TCryptLayer::~TCryptLayer() {
  progress_.Close();
  run_.password.Wipe();
  passwords_.reset();
  certificates_.reset();
  // The last password of the process goes with every crypt layer that ends.
  ambrel::Cr2LastPassword::Clear();
}

// The remembered answers are taken from the same record; GetOptions copies it back and lets the
// questions write their answers into it.
void TCryptLayer::SetOptions(const TLSCryptOptions& options) {
  run_.options = options;
  questions_.TakeAnswers(options);
}

void TCryptLayer::GetOptions(TLSCryptOptions* options) const {
  if (!options) return;
  *options = run_.options;
  questions_.PutAnswers(options);
}

// The old password is always wiped first, so an absent or empty password leaves none set.
void TCryptLayer::SetPassword(const std::optional<std::wstring>& password) {
  run_.password.Wipe();
  if (password && !password->empty()) run_.password = ambrel::WideSecret(std::wstring_view(*password));
}

bool TCryptLayer::LSDoKill(int code, const std::wstring& file, const std::vector<KVRCryptCert>& recipients) {
  TLSTraceScope scope(Trace(owner_.get()), "TCryptLayer::LSDoKill", "dwOption = %d, pFile = '%s'", code,
                      LSU8(file).c_str());
  const TMenuCode* command = code > 0 ? FindMenuCode(static_cast<DWORD>(code)) : nullptr;
  // With open-only set, the file is a temporary plain copy, so the plain-copy removal is used
  // instead of the source removal.
  if ((command && command->OpenOnly()) || run_.options.bOpenOnly)
    return scope.Result(removal_->RemovePlainCopy(file));
  // A removal counts as being for others only for a PackMail command that has at least one
  // recipient.
  const bool forOthers = command && command->action == TAction::PackMail && !recipients.empty();
  return scope.Result(removal_->RemoveSource(file, run_.certificate, forOthers));
}

// Unzip after.

bool TUnzipAfter::Wanted(const std::wstring& file) const {
  return layer_.Run().options.bUnzipAfter && TLSTools::IsExtension(file, L".zip");
}

bool TUnzipAfter::UnZip(const std::wstring& zip, const std::wstring& folder, bool keepZip) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TUnzipAfter::UnZip", "'%s' into '%s'", LSU8(zip).c_str(),
                      LSU8(folder).c_str());
  TLSFile file(owner);
  // If the zip or the folder is missing, ERROR_FILE_NOT_FOUND is set so that LS_FAIL records a
  // reason.
  bool ok = file.FileExists(zip) && file.DirExist(folder);
  TRunState& run = layer_.Run();
  if (!ok) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    LS_FAIL(LSErr(owner), kSource, L"TLSCryptDir::LSDoUnZip failed!");
  } else {
    const TCryptZipRef unzip = MakeCryptZip(owner, layer_);
    ok = unzip->ExtractAll(zip, folder, false);
    // A stop inside the zip layer cancels the whole run.
    if (unzip->WasStopped()) run.cancel = true;
    // The zip is removed only after a full extraction with no cancel and keepZip false;
    // kUnpackedZip tells LSDoKill that this is a zip removal.
    ok = ok && !run.cancel && (keepZip || layer_.LSDoKill(kUnpackedZip, zip, {}));
  }
  return scope.Result(ok);
}

bool TUnzipAfter::After(const std::wstring& plain, uint64_t maximum) {
  // Only a single-file operation (maximum 1) that produced a wanted zip goes on; everything else
  // returns true and does nothing.
  if (maximum != 1 || !Wanted(plain)) return true;
  TLSOwner* owner = layer_.Owner();
  const std::optional<std::wstring>& target = layer_.Run().targetDir;
  std::wstring folder = target.value_or(LSSplitPath(plain).folder);
  // With no target folder, a non-silent owner is asked to choose one, starting from the zip's
  // folder, and declining returns false. A silent owner unpacks beside the zip.
  if (!target && !(owner && owner->IsSilent()) && !layer_.Questions().AskSelectDir(folder)) return false;
  layer_.Progress().ShowOperation(TProgress::Unzip, true);
  // The zip is kept through UnZip and then removed here at the operation's wipe level, which is at
  // least 1: level 0 becomes 1, level 3 stays 3.
  if (!UnZip(plain, folder, true)) return false;
  const int level = layer_.Operation().WipeLevel();
  return TLSFile(owner).RmvFile(plain, level > 0 ? level : 1);
}

// The entry.

TLSCryptIF::TLSCryptIF(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose,
                       const TLSCryptOptions* options, bool plain)
    : owner_(owner),
      layer_(std::make_unique<TCryptLayer>(owner, openGauge, menuCmd, purpose, options, plain)) {}

bool TLSCryptIF::CheckPath(const std::wstring& path) {
  // The long-path form lets deep paths resolve. A missing path keeps the last error
  // GetFileAttributesW set, while an empty one gets ERROR_INVALID_NAME.
  if (!path.empty() && GetFileAttributesW(LSLongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  if (path.empty()) SetLastError(ERROR_INVALID_NAME);
  LS_FAIL(LSErr(owner_), kSource, L"TLSCryptIF::CheckPath failed!");
  return false;
}

bool TLSCryptIF::LSSig(uint64_t files, uint64_t bytes, const std::wstring& path) {
  return CheckPath(path) && layer_->Certificates().SignEntry(path, files, bytes);
}
bool TLSCryptIF::LSVer(uint64_t files, uint64_t bytes, const std::wstring& path) {
  if (!CheckPath(path)) return false;
  if (OpensOne(files, path)) return OpenCertFileWithWatch(*layer_, path, TCertPaths::TRead::Verify);
  return layer_->Certificates().VerifyEntry(path, files, bytes) && UnzipProduced(files);
}
bool TLSCryptIF::LSEnc(uint64_t files, uint64_t bytes, const std::wstring& path) {
  if (!CheckPath(path)) return false;
  if (layer_->Run().certificate) return layer_->Certificates().EncryptEntry(path, files, bytes);
  return layer_->Passwords().EncryptEntry(path, files, bytes);
}
bool TLSCryptIF::LSDec(uint64_t files, uint64_t bytes, const std::wstring& path) {
  if (!CheckPath(path)) return false;
  // Decrypt-any takes password files on the password path.
  const bool password = !layer_->Run().certificate ||
                        (layer_->Operation().DecryptAny() &&
                         (LSEndsWithNoCase(path, L".cr2") || TLSFile(owner_.get()).DirExist(path)));
  if (!password) {
    if (OpensOne(files, path)) return OpenCertFileWithWatch(*layer_, path, TCertPaths::TRead::Decrypt);
    return layer_->Certificates().DecryptEntry(path, files, bytes) && UnzipProduced(files);
  }
  // One file opened for viewing and editing; more are decrypted as they are.
  if (OpensOne(files, path)) return OpenPasswordFileWithWatch(*layer_, path);
  TPasswordPaths& passwords = layer_->Passwords();
  if (!passwords.DecryptEntry(path, files, bytes) || !UnzipAll(files, passwords.Decrypted())) return false;
  // Decrypt-any on a folder: its certificate files as well.
  if (!layer_->Run().certificate || !TLSFile(owner_.get()).DirExist(path)) return true;
  return layer_->Certificates().DecryptEntry(path, files, bytes) && UnzipProduced(files);
}
bool TLSCryptIF::OpensOne(uint64_t files, const std::wstring& path) {
  // Only with open-only set, a count of one, and a path that is not a folder.
  return layer_->Run().options.bOpenOnly && files == 1 && !TLSFile(owner_.get()).DirExist(path);
}
bool TLSCryptIF::UnzipProduced(uint64_t files) { return UnzipAll(files, layer_->Certificates().Produced()); }
bool TLSCryptIF::UnzipAll(uint64_t files, const std::vector<std::wstring>& produced) {
  TUnzipAfter& unzip = layer_->Unzip();
  for (const std::wstring& plain : produced) {
    if (!unzip.Wanted(plain)) continue;
    // The zip of a single file goes where the target folder or the user says;
    // the zips of several files each unpack beside themselves.
    const bool unzipped =
        files == 1 ? unzip.After(plain, files) : LSDoUnZip(plain, LSSplitPath(plain).folder, false);
    if (!unzipped) return false;
  }
  return true;
}
bool TLSCryptIF::LSSme(uint64_t files, uint64_t bytes, const std::wstring& path) {
  if (!CheckPath(path)) return false;
  if (OpensOne(files, path)) return OpenCertFileWithWatch(*layer_, path, TCertPaths::TRead::Unpack);
  return layer_->Certificates().UnpackEntry(path, files, bytes) && UnzipProduced(files);
}
// The counts are not used; VerifyKeepingName is given only the path.
bool TLSCryptIF::LSAxx(uint64_t, uint64_t, const std::wstring& path) {
  return CheckPath(path) && layer_->Certificates().VerifyKeepingName(path);
}

bool TLSCryptIF::LSSmeFor(uint64_t files, uint64_t bytes, const std::wstring& path,
                          const std::vector<KVRCryptCert>& recipients) {
  if (!CheckPath(path)) return false;
  // PackEntry takes no certificates itself, so the recipients are handed to the certificate paths
  // before it runs.
  layer_->Certificates().SetCertificates(recipients);
  return layer_->Certificates().PackEntry(path, files, bytes);
}

bool TLSCryptIF::LSPasteFromClipboard(uint64_t files, uint64_t bytes,
                                      const std::vector<std::wstring>& entries, const std::wstring& target,
                                      bool move, bool mirror) {
  // Only the target is checked here; the entries are passed on unchecked.
  return CheckPath(target) &&
         TPaste(*layer_).LSPasteFromClipboard(files, bytes, entries, target, move, mirror);
}

bool TLSCryptIF::LSDoUnZip(const std::wstring& zip, const std::wstring& folder, bool keepZip) {
  // Both paths go through CheckPath, so a missing one is recorded before the zip layer is reached.
  return CheckPath(zip) && CheckPath(folder) && layer_->Unzip().UnZip(zip, folder, keepZip);
}

}  // namespace kvrcrypt
