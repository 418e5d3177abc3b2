#include "cryptdir.h"

#include <mutex>

#include "ambrel/crypto.h"
#include "cryptzip.h"
#include "kvr_temp.h"
#include "kvr/settings.h"
#include "ls/atomic_file.h"
#include "ls/errors.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "menucodes.h"
#include "open_watch.h"
#include "password_paths.h"
#include "paste.h"
#include "pathrules.h"

namespace kvrcrypt {
namespace {

constexpr wchar_t kSource[] = L"cryptlayer";
constexpr wchar_t kPasteSection[] = L"SETTINGS\\PASTE";
// Content encryption and signature hash of certificate operations: AES-256-CBC
// and SHA-256 unless the user or the machine chose others.
constexpr wchar_t kDefaultEncOid[] = L"2.16.840.1.101.3.4.1.42";
constexpr wchar_t kDefaultSigOid[] = L"2.16.840.1.101.3.4.2.1";

std::mutex g_writeTestMutex;
TWriteProtectionTest g_writeTest;

TLSCryptFileCallback CallbackOf(const TLSCryptOptions& options) {
#ifdef _WIN64
  return reinterpret_cast<TLSCryptFileCallback>(static_cast<ULONG_PTR>(options.qwCallback64));
#else
  return reinterpret_cast<TLSCryptFileCallback>(static_cast<ULONG_PTR>(options.dwCallback32));
#endif
}

bool OnCdDrive(const std::wstring& path) {
  std::wstring drive;
  TLSTools::SplitPath(path, &drive, nullptr, nullptr, nullptr);
  return !drive.empty() && GetDriveTypeW((drive + L"\\").c_str()) == DRIVE_CDROM;
}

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
    return true;
  }
  wchar_t probe[MAX_PATH];
  if (!GetTempFileNameW(folder.c_str(), L"kvr", 0, probe))
    return GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT;
  DeleteFileW(probe);
  return false;
}

// The text of a section value of the user, else the default (written to the
// user's section so that the user finds it). The machine's section is no
// fallback: the service's pipe lets every user write the family's keys below
// HKEY_LOCAL_MACHINE, so nothing there is a default set by administrators.
std::wstring OidSetting(TLSOwner* owner, const wchar_t* name, const wchar_t* def) {
  std::wstring value;
  if (TOstrelReg::KVRGetRegVal(owner, KVR_SECTION_CRYPT, name, &value, KVR_AREA_USER) && !value.empty())
    return value;
  TOstrelReg::KVRSetRegVal(owner, KVR_SECTION_CRYPT, name, def, KVR_AREA_USER);
  return def;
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

TLSCryptDir::TLSCryptDir(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose,
                         const TLSCryptOptions* options, bool plain)
    : owner_(owner),
      openGauge_(openGauge),
      plain_(plain),
      menuCmd_(menuCmd),
      passwords_(std::make_unique<TPasswordPaths>(*this)) {
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::TLSCryptDir", "dwMenuCmd = %lu, bOpenGauge = %d", menuCmd,
                      openGauge);
  config_ = owner ? owner->UserConfig() : TLSUserConfig{};
  if (options) {
    SetOptions(*options);
  } else {
    options_.dwReadOnlyAnswer = KVRCRYPT_EVENT_NO;
    options_.dwExistsAnswer = KVRCRYPT_EVENT_NO;
    SetOptions(options_);
  }
  options_.dwPurpose = purpose;
  ReadSettings();
  const TMenuCode* code = FindMenuCode(menuCmd);
  if (code && code->OpenOnly()) options_.bOpenOnly = 1;
  ChooseAlgorithm(code, purpose);

  const bool cryptReady = ambrel::CryptoInit();
  file_ = GetTLSFile(owner);
  log_ = LS_SECURE_INIT_BYFILE(owner, L"EXPPLUGIN.LOG");
  removal_ = std::make_unique<TSourceRemoval>(owner, wipeLevel_, plain_, log_.get());
  valid_ = cryptReady && file_;
  if (!valid_) {
    cancel_ = true;
    SetLSErrorText(LSErr(owner), 1000, L"TLSCryptDir::TLSCryptDir failed!", XLS_ERR_CRYPT_INIT(owner));
    TLSError::StdErrorMsg(owner, nullptr, XLS_PROGRAM_NAME(owner), XLS_ERR_CRYPT_INIT(owner));
  } else if (openGauge) {
    LSOpenDlg();
  }
  scope.Result(valid_);
}

TLSCryptDir::~TLSCryptDir() {
  LSCloseDlg();
  DoSetPassword(std::nullopt);  // wiped
  passwords_.reset();
  // The last password of the process goes with every crypt layer that ends.
  ambrel::Cr2LastPassword::Clear();
}

void TLSCryptDir::ReadSettings() {
  TLSOwner* owner = owner_.get();
  paste_.onlyChanged = TOstrelReg::KVRGetRegOptDef(owner, kPasteSection, L"ONLY_CHANGED", false);
  paste_.onlyNewFiles = TOstrelReg::KVRGetRegOptDef(owner, kPasteSection, L"ONLY_NEWFILES", false);
  paste_.dontAsk = TOstrelReg::KVRGetRegOptDef(owner, kPasteSection, L"DONT_ASK", false);
  paste_.withBackup = TOstrelReg::KVRGetRegOptDef(owner, kPasteSection, L"PASTE_WITHBACKUP", false);
  // A plain request sees these switched off (in this object only).
  options_.bZipFirst = !plain_ && TOstrelReg::KVRGetRegOptDef(owner, KVR_SECTION_CRYPT, L"ZIP_FILE", false);
  options_.bUnzipAfter =
      !plain_ && TOstrelReg::KVRGetRegOptDef(owner, KVR_SECTION_CRYPT, L"UNZIP_FILE", false);
  options_.bOpenOnly =
      !plain_ && TOstrelReg::KVRGetRegOptDef(owner, KVR_SECTION_CRYPT, L"OPEN_FILES_ONLY", true);
  encOid_ = OidSetting(owner, L"ENC_RSA_OID", kDefaultEncOid);
  sigOid_ = OidSetting(owner, L"SIG_RSA_OID", kDefaultSigOid);
  if (!TOstrelReg::KVRGetRegOptKillSave(owner, &wipeLevel_)) wipeLevel_ = 0;
}

void TLSCryptDir::ChooseAlgorithm(const TMenuCode* code, DWORD purpose) {
  if (code && code->ChoosesPassword()) {
    certificate_ = false;
    bool unknown = true;
    algorithm_ = TOstrelReg::KVRGetEncAlgByReg(owner_.get(), KVR_SECTION_CRYPT,
                                               purpose == 2 ? L"ENC_ALG_CRYPTMAIL" : L"ENC_ALG_FILE",
                                               &keyLength_, &unknown);
    if (unknown) {
      algorithm_ = 107;
      keyLength_ = 32;
    }
  } else if (code && code->ReadsPasswordFiles()) {
    certificate_ = false;
    algorithm_ = 107;
    keyLength_ = 32;
  } else {
    decryptAny_ = code && code->family == TFamily::Either;
    certificate_ = true;
    algorithm_ = 8;
    keyLength_ = 56;
  }
  fourEye_ = algorithm_ == 109 || algorithm_ == 110 || algorithm_ == 111;
  certificateSaved_ = certificate_;
}

void TLSCryptDir::SetOptions(const TLSCryptOptions& options) {
  options_ = options;
  readOnlyAnswer_ = TStickyAnswer(static_cast<int>(options.dwReadOnlyAnswer));
  existsAnswer_ = TStickyAnswer(static_cast<int>(options.dwExistsAnswer));
}

void TLSCryptDir::GetOptions(TLSCryptOptions* options) const {
  if (!options) return;
  *options = options_;
  options->dwReadOnlyAnswer = static_cast<DWORD>(readOnlyAnswer_.Value());
  options->dwExistsAnswer = static_cast<DWORD>(existsAnswer_.Value());
}

bool TLSCryptDir::LSOpenDlg() {
  LSCloseDlg();
  // A quiet owner shows no progress, however the operation was started.
  if (owner_ && owner_->HasFlag(LS_OWNER_QUIET)) return true;
  if (!OpenStatus(owner_.get(), &status_)) {
    status_ = nullptr;
    TLSError::ShowLSError(owner_.get(), nullptr);
    cancel_ = true;
    return false;
  }
  if (HWND window = owner_ ? owner_->ParentWindow() : nullptr) SetForegroundWindow(window);
  LSOutOp(operation_, showDetails_);  // what it does, until the operation says more
  return true;
}

void TLSCryptDir::LSCloseDlg() {
  if (!status_) return;
  BOOL cancelled = FALSE;
  CloseStatus(owner_.get(), status_, &cancelled);
  if (cancelled) cancel_ = true;
  status_ = nullptr;
}

void TLSCryptDir::UpdateDisplay() {
  if (!status_) return;
  BOOL cancelled = FALSE;
  UpdateStatus(owner_.get(), status_, &update_, &cancelled);
  if (cancelled) cancel_ = true;
}

void TLSCryptDir::LSOutOp(TProgress operation, bool showDetails) {
  operation_ = operation;
  showDetails_ = showDetails;
  const TProgressTexts texts = ProgressTexts(operation, wipeLevel_);
  update_ = TLSUpdateData{};
  update_.displayKind = texts.kind;
  update_.updateType = 3;
  LSSetUpdateText(update_.caption, XLS(owner_.get(), texts.caption));
  LSSetUpdateText(update_.description, XLS(owner_.get(), texts.description));
  UpdateDisplay();
}

bool TLSCryptDir::OnCurrentCryptFile(const std::wstring& file, uint64_t maximum, uint64_t size,
                                     uint64_t total, int kind) {
  ++update_.current;
  update_.bytesDone += size;
  update_.maximum = maximum;
  update_.bytesTotal = total;
  update_.updateType = 1;
  LSSetUpdateText(update_.fileName, file);
  bool accepted = true;
  if (TLSCryptFileCallback callback = CallbackOf(options_)) {
    BOOL cancelled = cancel_;
    accepted =
        callback(file.c_str(), file.c_str(), static_cast<DWORD>(update_.current), static_cast<DWORD>(maximum),
                 &cancelled, options_.dwCallerValue, options_.dwCallerValue2, options_.callerBuffer) != FALSE;
    cancel_ = cancelled != FALSE;
    LS_TRACE_LOG(Trace(owner_.get()), 4, "TLSCryptDir::OnCurrentCryptFile: callback for '%s': %d",
                 LSU8(file).c_str(), accepted);
  }
  update_.displayKind = maximum == 1 && size > kLargeFile ? kind : 0;
  UpdateDisplay();
  return accepted && !cancel_;
}

int TLSCryptDir::ShowMessage(TLSMsgKind kind, const std::wstring& text) {
  const TFormAside aside(status_);
  TLSOwner* owner = owner_.get();
  const std::wstring title = XLS_PROGRAM_NAME(owner);
  switch (kind) {
    case TLSMsgKind::Ask:
      return TLSError::StdAskMsg(owner, nullptr, title, text);
    case TLSMsgKind::Hint:
      return TLSError::StdHinweisMsg(owner, nullptr, title, text);
    case TLSMsgKind::Warning:
      return TLSError::StdWarningMsg(owner, nullptr, title, text);
    case TLSMsgKind::Error:
      break;
  }
  return TLSError::StdErrorMsg(owner, nullptr, title, text);
}

bool TLSCryptDir::ReportBytes(uint64_t done, uint64_t total) {
  ++byteReports_;
  update_.updateType = 5;
  update_.bytesDone = done;
  update_.bytesTotal = total;
  UpdateDisplay();
  return !cancel_;
}

bool TLSCryptDir::StillWanted() {
  UpdateDisplay();
  return !cancel_;
}

bool TLSCryptDir::ReportFile(const std::wstring& file, uint64_t number, uint64_t maximum) {
  update_.current = number;
  update_.maximum = maximum;
  update_.updateType = 1;
  LSSetUpdateText(update_.fileName, file);
  UpdateDisplay();
  return !cancel_;
}

void TLSCryptDir::ShowFileFailure(TProgress operation) {
  if (cancel_) return;
  TLSErrorInfo error;
  if (GetLSError(LSErr(owner_), &error)) LSSetUpdateText(update_.detail, error.detail);
  update_.displayKind = 0;
  update_.updateType = 3;
  const TProgressTexts texts = ProgressTexts(operation, wipeLevel_);
  LSSetUpdateText(update_.caption,
                  LSFormatText(XLS_CRYPT_OP_FAILED(owner_.get()), XLS(owner_.get(), texts.caption)));
  LSSetUpdateText(update_.description, XLS_CRYPT_OP_FAILED_INFO(owner_.get()));
  if (skip_) {
    skip_ = false;
    return;
  }
  UpdateDisplay();
}

bool TLSCryptDir::RemoveTarget(const std::wstring& target) { return file_->RmvFile(target, wipeLevel_); }

bool TLSCryptDir::LSAskExistFile(const std::wstring& target) {
  if (!file_->FileExists(target)) return true;
  switch (existsAnswer_.Get([&] { return AskFileExists(owner_.get(), status_, target.c_str()); })) {
    case TStickyAnswer::TVerdict::Yes:
      return true;
    case TStickyAnswer::TVerdict::No:
      skip_ = true;
      return false;
    case TStickyAnswer::TVerdict::GoOn:
      cancel_ = false;
      skip_ = false;
      return true;
    case TStickyAnswer::TVerdict::Cancel:
      break;
  }
  cancel_ = true;
  return false;
}

bool TLSCryptDir::LSReplaceTarget(const std::wstring& target, const std::function<bool()>& moveIn,
                                  const std::function<void(const char* moment)>& probe) {
  return LSReplaceKeepingOld(owner_.get(), target, wipeLevel_, moveIn, probe);
}

bool TLSCryptDir::LSAskReadOnly(const std::wstring& source) {
  const DWORD attributes = GetFileAttributesW(LSLongPath(source).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) || OnCdDrive(source)) {
    return true;
  }
  const auto ask = [&] {
    return AskReadOnly(owner_.get(), status_, source.c_str(), XLS_ASK_READ_ONLY_REMOVE(owner_.get()).c_str());
  };
  switch (readOnlyAnswer_.Get(ask)) {
    case TStickyAnswer::TVerdict::Yes:
      if (SetFileAttributesW(LSLongPath(source).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return true;
      return ShowFailure(__LINE__, GetLastError(), L"TLSCryptDir::LSAskReadOnly failed!");
    case TStickyAnswer::TVerdict::No:
      skip_ = true;
      return false;
    case TStickyAnswer::TVerdict::GoOn:
    case TStickyAnswer::TVerdict::Cancel:
      break;
  }
  cancel_ = true;
  return false;
}

bool TLSCryptDir::ShowFailure(int line, DWORD code, const std::wstring& summary) {
  SetDefError(LSErr(owner_), false, kSource, line, code, summary);
  return false;
}

bool TLSCryptDir::LSAskSaveAs(std::wstring& name) {
  wchar_t field[KVRCRYPT_PATH_CHARS] = L"";
  if (!CopyToField(name, field))
    return ShowFailure(__LINE__, ERROR_FILENAME_EXCED_RANGE, L"TLSCryptDir::LSAskSaveAs failed!");
  BOOL cancelled = FALSE;
  const bool ok = AskFileSaveAs(owner_.get(), status_, field, &cancelled);
  if (cancelled) cancel_ = true;
  if (!ok) return false;
  name = field;
  return !file_->FileExists(name) || RemoveTarget(name);
}

bool TLSCryptDir::LSAskSelectDir(std::wstring& folder) {
  wchar_t field[KVRCRYPT_PATH_CHARS] = L"";
  if (!CopyToField(folder, field)) {
    return ShowFailure(__LINE__, ERROR_FILENAME_EXCED_RANGE, L"TLSCryptDir::LSAskSelectDir failed!");
  }
  BOOL cancelled = FALSE;
  const bool ok = AskSelectDir(owner_.get(), field, &cancelled, status_);
  if (cancelled) cancel_ = true;
  if (ok && !cancelled) folder = field;
  return ok && !cancelled;
}

bool TLSCryptDir::LSAskWriteProtect(std::wstring& target, bool* redirected) {
  if (redirected) *redirected = false;
  std::wstring drive, dir;
  TLSTools::SplitPath(target, &drive, &dir, nullptr, nullptr);
  std::wstring place = drive + dir;
  if (place.empty() || !IsWriteProtected(place)) return true;
  std::wstring folder;
  if (options_.bOpenOnly) {
    // This process's own folder in the temporary area, wiped once the process has ended.
    folder = KvrOwnFolder(owner_.get(), kKvrTempFolder);
    if (folder.empty()) return false;
  } else {
    folder = place;
    if (!LSAskSelectDir(folder) || !file_->CreateDir(folder)) return false;
  }
  target = folder + L"\\" + FileName(target);
  targetDir_ = folder;
  if (redirected) *redirected = true;
  LS_TRACE_LOG(Trace(owner_.get()), 4, "TLSCryptDir::LSAskWriteProtect: redirected to '%s'",
               LSU8(target).c_str());
  return true;
}

int TLSCryptDir::AskZeroSize(const std::wstring& file) {
  if (owner_ && owner_->IsSilent()) return KVRCRYPT_EVENT_NO;
  return kvrcrypt::AskZeroSize(owner_.get(), status_, file.c_str());
}

void TLSCryptDir::DoSetTargetDir(const std::optional<std::wstring>& folder) {
  targetDir_.reset();
  if (!folder || !file_->DirExist(*folder)) return;
  std::wstring path = *folder;
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  targetDir_ = path;
}

void TLSCryptDir::DoSetPassword(const std::optional<std::wstring>& password) {
  if (presetPassword_) LSWipeString(*presetPassword_);
  presetPassword_.reset();
  if (password && !password->empty()) presetPassword_ = *password;
}

void TLSCryptDir::DoSetCounterZero() {
  update_.current = update_.maximum = update_.bytesDone = update_.bytesTotal = 0;
}

bool TLSCryptDir::LSDoCheckForUnZip(const std::wstring& file) const {
  return options_.bUnzipAfter && TLSTools::IsExtension(file, L".zip");
}

bool TLSCryptDir::LSDoUnZip(const std::wstring& zip, const std::wstring& folder, bool keepZip) {
  TLSTraceScope scope(Trace(owner_.get()), "TLSCryptDir::LSDoUnZip", "'%s' into '%s'", LSU8(zip).c_str(),
                      LSU8(folder).c_str());
  bool ok = file_->FileExists(zip) && file_->DirExist(folder);
  if (!ok) {
    SetDefError(LSErr(owner_), false, kSource, __LINE__, ERROR_FILE_NOT_FOUND,
                L"TLSCryptDir::LSDoUnZip failed!");
  } else {
    const TCryptZipRef unzip = MakeCryptZip(owner_.get(), *this);
    ok = unzip->ExtractAll(zip, folder, false);
    if (unzip->WasStopped()) cancel_ = true;
    ok = ok && !cancel_ && (keepZip || LSDoKill(101, zip, {}));
  }
  return scope.Result(ok);
}

bool TLSCryptDir::LSDoUnZipAfter(const std::wstring& plain, uint64_t maximum) {
  if (maximum != 1 || !LSDoCheckForUnZip(plain)) return true;
  std::wstring folder = targetDir_.value_or(LSSplitPath(plain).folder);
  if (!targetDir_ && !(owner_ && owner_->IsSilent()) && !LSAskSelectDir(folder)) return false;
  LSOutOp(TProgress::Unzip, true);
  if (!LSDoUnZip(plain, folder, true)) return false;
  return file_->RmvFile(plain, wipeLevel_ > 0 ? wipeLevel_ : 1);
}

bool TLSCryptDir::LSDoKill(int code, const std::wstring& file, const std::vector<KVRCryptCert>& recipients) {
  TLSTraceScope scope(Trace(owner_.get()), "TLSCryptDir::LSDoKill", "dwOption = %d, pFile = '%s'", code,
                      LSU8(file).c_str());
  const TMenuCode* command = code > 0 ? FindMenuCode(static_cast<DWORD>(code)) : nullptr;
  if ((command && command->OpenOnly()) || options_.bOpenOnly) return scope.Result(removal_->RemovePlainCopy(file));
  const bool forOthers = command && command->action == TAction::PackMail && !recipients.empty();
  return scope.Result(removal_->RemoveSource(file, certificate_, forOthers));
}

bool TLSCryptDir::RemovesSources(bool certificate) const { return removal_->RemovesSources(certificate); }

// The facade.

TLSCryptIF::TLSCryptIF(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose,
                       const TLSCryptOptions* options, bool plain)
    : owner_(owner), dir_(std::make_unique<TLSCryptDir>(owner, openGauge, menuCmd, purpose, options, plain)) {
  valid_ = dir_->IsValid();
}

bool TLSCryptIF::CheckPath(const std::wstring& path) {
  if (!path.empty() && GetFileAttributesW(LSLongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  SetDefError(LSErr(owner_), false, kSource, __LINE__, path.empty() ? ERROR_INVALID_NAME : GetLastError(),
              L"TLSCryptIF::CheckPath failed!");
  return false;
}

bool TLSCryptIF::NotSupported(const char* operation) {
  LS_TRACE_LOG(Trace(owner_.get()), 3, "TLSCryptIF::%s: not in this installation", operation);
  SetLSErrorText(LSErr(owner_), 1000, XLS_ERR_OPTION_NOT_SUPPORTED(owner_.get()),
                 LSFormatText(XLS_ERR_FUNCTION_NOT_AVAILABLE(owner_.get()), LSW(operation)));
  dir_->MarkFailureShown();
  dir_->ShowMessage(TLSMsgKind::Error, XLS_ERR_OPTION_NOT_SUPPORTED(owner_.get()));
  return false;
}

bool TLSCryptIF::LSSig(uint64_t, uint64_t, const std::wstring& path) {
  return CheckPath(path) && NotSupported("LSSig");
}
bool TLSCryptIF::LSVer(uint64_t, uint64_t, const std::wstring& path) {
  return CheckPath(path) && NotSupported("LSVer");
}
bool TLSCryptIF::LSEnc(uint64_t files, uint64_t bytes, const std::wstring& path) {
  if (!CheckPath(path)) return false;
  if (dir_->CertificateMode()) return NotSupported("LSEnc");
  return dir_->Passwords().EncryptEntry(path, files, bytes);
}
bool TLSCryptIF::LSDec(uint64_t files, uint64_t bytes, const std::wstring& path) {
  if (!CheckPath(path)) return false;
  // Decrypt-any takes password files on the password path.
  const bool password =
      !dir_->CertificateMode() ||
      (dir_->DecryptAny() && (LSEndsWithNoCase(path, L".cr2") || TLSFile(owner_.get()).DirExist(path)));
  if (!password) return NotSupported("LSDec");
  // One file opened for viewing and editing; more are decrypted as they are.
  if (dir_->Options().bOpenOnly && files == 1 && !TLSFile(owner_.get()).DirExist(path))
    return OpenPasswordFileWithWatch(*dir_, path);
  TPasswordPaths& passwords = dir_->Passwords();
  if (!passwords.DecryptEntry(path, files, bytes)) return false;
  for (const std::wstring& plain : passwords.Decrypted()) {
    if (!dir_->LSDoCheckForUnZip(plain)) continue;
    // The zip of a single file goes where the target folder or the user says;
    // the zips of several files each unpack beside themselves.
    const bool unzipped =
        files == 1 ? dir_->LSDoUnZipAfter(plain, files) : LSDoUnZip(plain, LSSplitPath(plain).folder, false);
    if (!unzipped) return false;
  }
  return true;
}
bool TLSCryptIF::LSSme(uint64_t, uint64_t, const std::wstring& path) {
  return CheckPath(path) && NotSupported("LSSme");
}
bool TLSCryptIF::LSAxx(uint64_t, uint64_t, const std::wstring& path) {
  return CheckPath(path) && NotSupported("LSAxx");
}

bool TLSCryptIF::LSSmeFor(uint64_t, uint64_t, const std::wstring& path, const std::vector<KVRCryptCert>&) {
  return CheckPath(path) && NotSupported("LSSmeFor");
}

bool TLSCryptIF::LSPasteFromClipboard(uint64_t files, uint64_t bytes,
                                      const std::vector<std::wstring>& entries, const std::wstring& target,
                                      bool move, bool mirror) {
  return CheckPath(target) && TPaste(*dir_).LSPasteFromClipboard(files, bytes, entries, target, move, mirror);
}

bool TLSCryptIF::LSDoUnZip(const std::wstring& zip, const std::wstring& folder, bool keepZip) {
  return CheckPath(zip) && CheckPath(folder) && dir_->LSDoUnZip(zip, folder, keepZip);
}

}  // namespace kvrcrypt
