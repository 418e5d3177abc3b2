/*
 * Carries out one shell menu request on a selection through the crypt layer that crypt_ owns.
 * DoExecuteCrypt resets the per-request state, copies the request into members and checks the
 * command with CheckRequest. Dispatch then runs the preliminary steps (recipient choice, the drive
 * question, counting, full paths) and hands a TCommand to the command's run function, which calls
 * back into methods such as RunCryptOperation, DoSchredder, DoPaste or DoCleanUpOperation. cancel_
 * and messageShown_ collect whether the user cancelled and whether something was already shown, so
 * the closing step adds a generic error only when nothing else was said. A zip of the selection is
 * built under a temporary name when one exists already and replaces the old one only at the end,
 * and sources go only after the operation on the zip succeeded. Tree removal calls back into
 * OnAskShouldDelete, OnAskDeleteFile and OnRemoveDirs, which spare system paths and the zip,
 * report progress and write log lines in batches.
 */
#include "ostrelcrypt.h"

#include <initializer_list>

#include "cert_paths.h"
#include "cryptzip.h"
#include "handlers.h"
#include "kvr_temp.h"
#include "kvr/keymgmt.h"
#include "kvr/mail.h"
#include "kvr/settings.h"
#include "kvr/tools.h"
#include "ls/atomic_file.h"
#include "ls/errors.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "pathrules.h"

namespace kvrcrypt {
namespace {

// Source name given with every error this file records.
constexpr wchar_t kSource[] = L"ostrelcrypt";
// Name of a file in the control folder that DoCleanUpOperation deletes before it starts removing.
constexpr wchar_t kDriveLock[] = L"~$DDRIVE.LCK";
// Summary texts of errors recorded by the wipe without dialog and by the clean-up.
constexpr wchar_t kWipeFailed[] = L"TOstrelCrypt::DoSchredder failed!";
constexpr wchar_t kCleanUpFailed[] = L"TOstrelCrypt::DoCleanUpOperation failed!";
// Removal lines kept before they go to the log in one write.
constexpr size_t kRemovalLinesPerWrite = 64;

// A single selected file with one of these endings is a zip already.
constexpr const wchar_t* kZipEndings[] = {L".zip",     L".zip.sme", L".zip.sgn", L".zip.p7s",
                                          L".zip.p7m", L".zip.crp", L".zip.cr2", L".zip.pk7",
                                          L".zip.asc", L".zip.tbs", L".zip.tbe", L".zip.vsp7"};

// The endings are matched case-insensitively, so "Report.ZIP.crp" counts as a zip.
// RunCryptOperation uses this to switch zip-first off for a single such file.
bool IsZipAlready(const std::wstring& path) {
  for (const wchar_t* ending : kZipEndings) {
    if (LSEndsWithNoCase(path, ending)) return true;
  }
  return false;
}

// A drive whose whole content the wipe dialog may take on: a local disk, or
// a removable one that is no CD.
bool IsWipeableDrive(const std::wstring& root) {
  // GetDriveTypeW wants a root with its backslash, so "E:" becomes "E:\" first. Optical drives
  // (DRIVE_CDROM), network drives and unknown types all give false.
  const UINT type = GetDriveTypeW(LSAddTrailingSeparator(root).c_str());
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE;
}

// No delete questions while it lives: what is removed was chosen already.
class TNoDeleteQuestions {
 public:
  // Saves the flag, sets it to false and restores it in the destructor, so every return path of
  // the enclosing scope gets the old value back. It holds a reference: the flag must outlive the
  // guard. Copying is deleted so the restore runs exactly once.
  explicit TNoDeleteQuestions(bool& askOnDelete) : flag_(askOnDelete), saved_(askOnDelete) { flag_ = false; }
  ~TNoDeleteQuestions() { flag_ = saved_; }
  TNoDeleteQuestions(const TNoDeleteQuestions&) = delete;
  TNoDeleteQuestions& operator=(const TNoDeleteQuestions&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// The folder the library lives in: programs it starts come from there.
std::wstring ModuleFolder() { return LSProgramFolder(); }

// Starts a program of the family and lets it run on its own.
bool StartProgram(const std::wstring& program, std::wstring commandLine) {
  // cb must be the structure's size; every other field stays zero.
  STARTUPINFOW startup{sizeof startup};
  PROCESS_INFORMATION process{};
  // commandLine is taken by value because CreateProcessW may write into its buffer; data() gives
  // it a writable one.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  // Both handles pass into TLSHandle values that end with this function; nothing waits for the
  // started program.
  const TLSHandle thread(process.hThread), started(process.hProcess);
  return true;
}

// Empty unless SetReplaceProbe installs one; called with a moment name while a finished file
// replaces an old one.
std::function<void(const char*)> g_replaceProbe;

// Passed to LSReplaceKeepingOld; with no probe set, each call does nothing.
void Probe(const char* moment) {
  if (g_replaceProbe) g_replaceProbe(moment);
}

}  // namespace

// Returns the table entry of menuCmd, or null with an error recorded under summary. An unknown
// command gets the text naming its number.
const TMenuCode* CheckRequest(TLSOwner* owner, DWORD menuCmd, size_t selected, const wchar_t* summary) {
  const TMenuCode* code = FindMenuCode(menuCmd);
  if (!code) {
    SetLSErrorText(LSErr(owner), 1000, summary,
                   LSFormatText(XLS_ERR_UNKNOWN_MENU_COMMAND(owner), std::to_wstring(menuCmd)));
    return nullptr;
  }
  // The wipe of nothing selected is the wipe of a drive's free space (the
  // shell still offers it only with a selection).
  if (code->needsSelection && selected == 0 && code->code != KVRCRYPT_WIPE) {
    // A command that needs a selection fails with nothing selected, except the wipe, which then
    // works on free space.
    SetLSErrorText(LSErr(owner), 1000, summary, XLS_ERR_NOTHING_SELECTED(owner));
    return nullptr;
  }
  return code;
}

// True only when all four hold. Example: two selected files give false, so the container is made
// beside its source and not mailed.
bool IsSmeForWithEMail(DWORD menuCmd, size_t selected, bool plain, bool viaMailSetting) {
  const TMenuCode* code = FindMenuCode(menuCmd);
  return code && code->HandsMailOn() && selected == 1 && !plain && viaMailSetting;
}

// Arguments in this order: quoted program, quoted folder, "1" or "0" for showing progress, then
// the switch. This is the line the helper is started with in DoCleanUpOperation.
std::wstring CleanUpHelperCommandLine(const std::wstring& program, const std::wstring& folder,
                                      bool showProgress) {
  return LSQuoteArgument(program) + L" " + LSQuoteArgument(folder) + L" " + (showProgress ? L"1" : L"0") +
         L" /DOCLEANUPX64";
}

// A 64-bit build never needs it. A 32-bit build needs it only under WOW64, and a failed
// IsWow64Process counts as no.
bool NeedsCleanUpHelper() {
#ifdef _WIN64
  return false;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The crypt interface builds the layer, whose operation reads the settings once under the plain
// flag. The wipe level comes from that operation.
TOstrelCrypt::TOstrelCrypt(TLSOwner* owner, bool openGauge, DWORD menuCmd, DWORD purpose, bool plain)
    : TLSTree(owner), TLSDirFile(owner), owner_(owner), plain_(plain), menuCmd_(menuCmd) {
  TLSTraceScope scope(Trace(owner), "TOstrelCrypt::TOstrelCrypt", "dwMenuCmd = %lu, bOpenGauge = %d", menuCmd,
                      openGauge);
  // Without an owner the default configuration applies, so permission checks go by its defaults.
  config_ = owner ? owner->UserConfig() : TLSUserConfig{};
  crypt_ = std::make_unique<TLSCryptIF>(owner, openGauge, menuCmd, purpose, nullptr, plain);
  wipeLevel_ = crypt_->Layer().Operation().WipeLevel();
  // The log may be null; every write below checks log_ first.
  log_ = LS_SECURE_INIT_BYFILE(owner, L"EXPPLUGIN.LOG");
  // The crypt layer has told the user already when it could not be made.
  valid_ = scope.Result(owner && crypt_->IsValid());
}

TOstrelCrypt::~TOstrelCrypt() {
  // The password copy is overwritten before the object goes.
  if (password_) LSWipeString(*password_);
  LS_TRACE_LOG(Trace(owner_.get()), 3, "TOstrelCrypt::~TOstrelCrypt");
}

// Appends the recorded error's detail after a blank line, shows it as an error and marks a message
// as shown. It always returns false, so callers can return its result.
bool TOstrelCrypt::FailWith(const std::wstring& text) {
  std::wstring shown = text;
  TLSErrorInfo error;
  if (GetLSError(LSErr(owner_), &error) && !error.detail.empty()) shown += L"\n\n" + error.detail;
  crypt_->Layer().Progress().ShowMessage(TLSMsgKind::Error, shown);
  messageShown_ = true;
  return false;
}

// A denied permission shows a hint and sets cancel_, so DoExecuteCrypt treats it as a cancel and
// adds no error message of its own.
bool TOstrelCrypt::Allowed(uint32_t permission) {
  if (config_.allows(permission)) return true;
  crypt_->Layer().Progress().ShowMessage(TLSMsgKind::Hint, XLS_INFO_FUNCTION_DENIED(owner_.get()));
  cancel_ = true;
  return false;
}

void TOstrelCrypt::DoBringDialogToTop() {
  // With no owner or no parent window, nothing is done.
  if (HWND window = owner_ ? owner_->ParentWindow() : nullptr) SetForegroundWindow(window);
}

void TOstrelCrypt::DoHideShowProgress(bool show) {
  // SW_SHOWNA shows the progress window without activating it, so the window brought to the top
  // keeps the focus.
  if (HWND window = owner_ ? owner_->ProgressWindow() : nullptr)
    ShowWindow(window, show ? SW_SHOWNA : SW_HIDE);
}

// Entry point of one request. The result is true only when the command succeeded and nothing
// cancelled it; *cancel lets the caller tell a cancel apart from a failure.
bool TOstrelCrypt::DoExecuteCrypt(const TCryptRequest& request, bool* cancel) {
  TLSTraceScope scope(Trace(owner_.get()), "TOstrelCrypt::DoExecuteCrypt",
                      "dwMenuCmd = %lu, dwSelFiles = %zu", request.menuCmd, request.selection.size());
  // The error and both flags are reset first, so nothing carries over from an earlier request on
  // the same object.
  ClearLSError(LSErr(owner_));
  cancel_ = false;
  messageShown_ = false;
  menuCmd_ = request.menuCmd;
  selection_ = request.selection;
  certificates_ = request.certificates;
  password_ = request.password;
  target_ = request.target;
  // The plain flag decided how the crypt layer read the settings: a request of
  // the other kind is the caller's mistake.
  const bool sameKind = request.plain == plain_;
  if (!sameKind) LS_TRACE_LOG(Trace(owner_.get()), 3, "TOstrelCrypt::DoExecuteCrypt: plain flag differs");
  // code stays null when the object is invalid or the plain flag differs, and the request then
  // fails without dispatch.
  const TMenuCode* code = valid_ && sameKind ? CheckRequest(owner_.get(), request.menuCmd, selection_.size(),
                                                            L"TOstrelCrypt::DoExecuteCrypt failed!")
                                             : nullptr;
  bool ok = code != nullptr;
  if (!ok) {
    messageShown_ = true;  // a request no menu command allows: nothing to tell the user
  } else {
    ok = Dispatch(*code, request);
  }

  // After dispatch, cancel and message state from the owner and the layer are folded into this
  // object's flags.
  TCryptLayer& layer = crypt_->Layer();
  if (!cancel_ && owner_ && owner_->HasFlag(LS_OWNER_CANCEL_REQUEST)) {
    cancel_ = true;
    // The owner's cancel request is taken and reset, so it does not cancel the next request as
    // well.
    owner_->SetFlag(LS_OWNER_CANCEL_REQUEST, false);
  }
  // Progress closes before any closing message, so the message is not hidden behind it.
  layer.Progress().Close();
  if (layer.Run().cancel) cancel_ = true;
  if (layer.Run().failureShown) messageShown_ = true;
  // The finish line is written only for a known command that was not cancelled; STATUS is the
  // result.
  if (code && !cancel_ && log_) log_->Write("finished operation '%lu'! | STATUS: %d", request.menuCmd, ok);
  // The generic error appears only when nothing was shown. Example: a paste whose layer set
  // failureShown gets no second message.
  if (!ok && !cancel_ && !messageShown_) {
    layer.Progress().ShowMessage(TLSMsgKind::Error, XLS_ERR_EXECUTE_OPERATION(owner_.get()));
    messageShown_ = true;
  }
  if (cancel) *cancel = cancel_;
  return scope.Result(ok && !cancel_);
}

// Prepares and runs a command. Options come from the request when given, else from the layer's
// current record, and bPlain is always set from this object's plain flag.
bool TOstrelCrypt::Dispatch(const TMenuCode& code, const TCryptRequest& request) {
  TCryptLayer& layer = crypt_->Layer();
  dyn_ = MakeDialogs(owner_.get());
  TLSCryptOptions options{};
  if (request.options) {
    options = *request.options;
  } else {
    crypt_->Layer().GetOptions(&options);
  }
  options.bPlain = plain_ ? 1 : 0;

  // Checked only when a password came with the request and the command chooses one. A weak one
  // shows a hint and counts as a cancel.
  if (password_ && code.ChoosesPassword() &&
      !TKeyMgmt::IsPasswordQualiOK(owner_.get(), *password_, KVR_MIN_PASSWORD_SCORE,
                                   KVR_MIN_PASSWORD_LENGTH)) {
    layer.Progress().ShowMessage(TLSMsgKind::Hint, XLS_INFO_PASSWORD_QUALITY(owner_.get()));
    cancel_ = true;
    return false;
  }
  DoBringDialogToTop();
  if (log_) log_->Write("start operation '%lu'! | STATUS: %d", request.menuCmd, 1);

  bool ok = true;
  // Packing for mail without a recipient opens the certificate manager. A cancel there cancels;
  // any other failure is an error.
  if (code.action == TAction::PackMail && !HasRecipient(certificates_)) {
    // Recipients are chosen in the certificate manager.
    bool cancelled = false;
    if (!ChooseRecipients(owner_.get(), *dyn_, &certificates_, &cancelled)) {
      if (cancelled) {
        cancel_ = true;
        return false;
      }
      return FailWith(XLS_ERR_NO_RECIPIENTS(owner_.get()));
    }
  }
  // Each step runs only after the ones before succeeded. Counting fills countedFiles_ and
  // countedBytes_ for the progress totals used later; normalising turns entries into full paths.
  if (ok && code.driveCheck) ok = IsDriveSelect();
  if (ok && code.count) ok = DoCountFiles(code);
  if (ok && code.normalise) ok = NormaliseSelection();
  if (!ok || cancel_) return false;

  // Kept for RemoveZippedSources, which asks whether the command keeps zipped sources.
  code_ = &code;
  // The command gets this object and the layer's parts together; run is the command's function
  // from the table.
  TCommand command{*this,
                   code,
                   request,
                   options,
                   layer.Operation(),
                   layer.Run(),
                   layer.Progress(),
                   layer.Questions(),
                   layer.Targets()};
  return code.run(command);
}

// Sets the certificate mode on both this object and the layer's run state. A command with its own
// flags overrides all three switches: ZipFirst, for example, sets bZipFirst to 1 and the other two
// to 0.
bool TOstrelCrypt::RunCryptOperation(TCommand& command) {
  const TMenuCode& code = command.code;
  TLSCryptOptions& options = command.options;
  TCryptLayer& layer = crypt_->Layer();
  certificate_ = code.Certificate();
  layer.Run().certificate = certificate_;
  layer.Certificates().SetCertificates(certificates_);
  if (code.flags != TFlags::Unchanged) {
    options.bOpenOnly = code.flags == TFlags::OpenOnly;
    options.bZipFirst = code.flags == TFlags::ZipFirst;
    options.bUnzipAfter = code.flags == TFlags::UnzipAfter;
  }
  // A single zip needs no zipping: the operation runs on it.
  if (countedFiles_ == 1 && selection_.size() == 1 && IsZipAlready(selection_.front())) options.bZipFirst = 0;
  // The options go back to the layer only after the single-zip adjustment, so the layer sees the
  // final record.
  crypt_->Layer().SetOptions(options);
  // Without the zip-first permission the command runs on the entries directly, with no message.
  if (options.bZipFirst && config_.allows(LS_PERM_ZIP_FIRST)) return DoCryptOperationWithZIP(code);
  return DoCryptOperationWithoutZIP(code);
}

// Only the first entry is checked. A drive root asks the user; any answer but yes cancels.
bool TOstrelCrypt::IsDriveSelect() {
  if (selection_.empty() || !IsDriveRoot(selection_.front())) return true;
  const std::wstring question = LSFormatText(XLS_ASK_DRIVE_SELECTED(owner_.get()), selection_.front());
  if (crypt_->Layer().Progress().ShowMessage(TLSMsgKind::Ask, question) == IDYES) return true;
  cancel_ = true;
  return false;
}

// Called for each counted file; progress gets no total (0), and its return decides whether
// counting goes on.
bool TOstrelCrypt::OnCountFile(const std::wstring& path, uint64_t number) {
  return crypt_->Layer().Progress().ReportFile(path, number, 0);
}

// The mask is the command's, else "*.*". Counting stops at the first entry that fails, but the
// totals reached so far are stored anyway.
bool TOstrelCrypt::DoCountFiles(const TMenuCode& code) {
  TLSTraceScope scope(Trace(owner_.get()), "TOstrelCrypt::DoCountFiles");
  crypt_->Layer().Progress().ShowOperation(TProgress::Count, false);
  const std::wstring mask = code.mask ? code.mask : L"*.*";
  TLSDirCount total;
  bool ok = true;
  for (const std::wstring& entry : selection_) {
    if (!CountDirsAndFiles(entry, mask, &total)) {
      ok = false;
      break;
    }
  }
  if (crypt_->Layer().Run().cancel) cancel_ = true;
  countedFiles_ = total.files;
  countedBytes_ = total.bytes;
  return scope.Result(ok && !cancel_);
}

bool TOstrelCrypt::NormaliseSelection() {
  for (std::wstring& entry : selection_) {
    // A fixed buffer: a return of 0 is a failure with its own error code, and a return at or above
    // the size is the length needed, which is recorded as a name exceeding the range.
    wchar_t full[KVRCRYPT_PATH_CHARS];
    const DWORD n = GetFullPathNameW(entry.c_str(), KVRCRYPT_PATH_CHARS, full, nullptr);
    if (n == 0 || n >= KVRCRYPT_PATH_CHARS) {
      SetDefError(LSErr(owner_), false, kSource, __LINE__, n ? ERROR_FILENAME_EXCED_RANGE : GetLastError(),
                  L"TLSFile::IsCorrectFileName failed!");
      return false;
    }
    // The trailing separator is dropped, so "C:\data\" becomes "C:\data".
    entry = LSRemoveTrailingSeparator(std::wstring(full, n));
  }
  return true;
}

// Hands counters, target folder and password to the layer, then treats each entry in turn,
// stopping at the first failure or cancel.
bool TOstrelCrypt::DoCryptOperationWithoutZIP(const TMenuCode& code) {
  TLSTraceScope scope(Trace(owner_.get()), "TOstrelCrypt::DoCryptOperationWithoutZIP");
  TCryptLayer& layer = crypt_->Layer();
  layer.Progress().ResetCounters();
  layer.Targets().SetTargetDir(target_);
  layer.SetPassword(password_);
  bool ok = true;
  for (const std::wstring& entry : selection_) {
    if (!ok || cancel_ || layer.Run().cancel) break;
    ok = CryptEntry(code, entry);
  }
  return scope.Result(ok);
}

bool TOstrelCrypt::CryptEntry(const TMenuCode& code, const std::wstring& entry) {
  // Each entry gets the totals counted over the whole selection, for the progress display.
  const uint64_t files = countedFiles_, bytes = countedBytes_;
  switch (code.action) {
    case TAction::PackMail:
      // Packing, signing and encrypting check a permission before progress is shown; verifying,
      // decrypting and unpacking need none here.
      if (!Allowed(LS_PERM_MAIL_CONTAINER)) return false;
      crypt_->Layer().Progress().ShowOperation(code.progress, true);
      return PackForMail(entry);
    case TAction::Sign:
      if (!Allowed(LS_PERM_SIGN)) return false;
      crypt_->Layer().Progress().ShowOperation(code.progress, true);
      return crypt_->LSSig(files, bytes, entry);
    case TAction::Encrypt:
      if (!Allowed(LS_PERM_ENCRYPT)) return false;
      crypt_->Layer().Progress().ShowOperation(code.progress, true);
      return crypt_->LSEnc(files, bytes, entry);
    case TAction::Verify:
      crypt_->Layer().Progress().ShowOperation(code.progress, true);
      return crypt_->LSVer(files, bytes, entry);
    case TAction::Decrypt:
      crypt_->Layer().Progress().ShowOperation(code.progress, true);
      return crypt_->LSDec(files, bytes, entry);
    case TAction::UnpackMail:
      crypt_->Layer().Progress().ShowOperation(code.progress, true);
      return crypt_->LSSme(files, bytes, entry);
    case TAction::VerifyDetached:
      crypt_->Layer().Progress().ShowOperation(code.progress, true);
      return crypt_->LSAxx(files, bytes, entry);
    // Paste actions and None are no crypt operations; they end in the unsupported message below.
    case TAction::None:
    case TAction::PasteCopy:
    case TAction::PasteMove:
    case TAction::PasteMirror:
      break;
  }
  return FailWith(XLS_ERR_OPTION_NOT_SUPPORTED(owner_.get()));
}

bool TOstrelCrypt::PackForMail(const std::wstring& entry) {
  const DWORD attributes = GetFileAttributesW(LSLongPath(entry).c_str());
  const bool oneFile = selection_.size() == 1 && attributes != INVALID_FILE_ATTRIBUTES &&
                       !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // A caller without a person (a script) gets the container beside its source.
  const bool viaMail =
      !owner_->IsSilent() &&
      IsSmeForWithEMail(menuCmd_, oneFile ? 1 : selection_.size(), plain_,
                        TOstrelReg::KVRGetRegOptDef(owner_.get(), KVR_SECTION_CRYPT, L"SME_VIA_EMAIL", true));
  // Not via mail: the container is made beside the source.
  if (!viaMail) return crypt_->LSSmeFor(countedFiles_, countedBytes_, entry, certificates_);
  // The container for the mail is made from a copy in this process's own folder
  // of the temporary area (wiped once the process has ended).
  TLSFile file(owner_.get());
  // No folder of its own: the pack fails.
  const std::wstring folder = KvrOwnFolder(owner_.get(), kKvrMailFolder);
  if (folder.empty()) return false;
  // The copy keeps name and extension, e.g. "D:\a\report.pdf" becomes "report.pdf" in the folder.
  // CopyFileW with FALSE overwrites an older copy of that name.
  const std::wstring copy = LSJoinPath(folder, LSSplitPath(entry).name + LSSplitPath(entry).extension);
  if (!CopyFileW(LSLongPath(entry).c_str(), LSLongPath(copy).c_str(), FALSE)) {
    LS_FAIL(LSErr(owner_), kSource, L"TOstrelCrypt::PackForMail failed!");
    return false;
  }
  if (!crypt_->LSSmeFor(countedFiles_, countedBytes_, copy, certificates_)) {
    // No plain copy stays behind in the temporary folder.
    if (file.FileExists(copy)) file.RmvFile(copy, wipeLevel_ > 0 ? wipeLevel_ : 1);
    return false;
  }
  // The container is looked for at the copy's name plus ".sme".
  return DoSmeForSendAsEmail(copy + L".sme");
}

bool TOstrelCrypt::DoSmeForSendAsEmail(const std::wstring& container) {
  // Nothing is sent, and the result is success, for more than one entry, no certificates, a plain
  // request, a caller without a person, or no container file.
  if (selection_.size() != 1 || certificates_.empty() || plain_ || owner_->IsSilent() ||
      !TLSFile(owner_.get()).FileExists(container)) {
    return true;
  }
  // The mail goes to the first recipient; the user sees it before it is sent.
  bool cancelled = false;
  const std::wstring name = LSFileName(container);
  // The container's file name serves as subject and text, and the container is the one attachment.
  if (!SendEMail(owner_.get(), nullptr, FirstRecipientAddress(certificates_), name, name, {container},
                 &cancelled)) {
    messageShown_ = true;  // the sender has told the user
    return false;
  }
  return true;
}

// Packs the whole selection into one zip (zipName_): the name proposed and,
// for a person, asked; an old zip of that name replaced after the overwrite
// question once the new one is finished; the entries named below their common
// folder. A zip that would hold
// nothing, or a failed or cancelled one, leaves no zip. Afterwards the sources
// go as the removal settings say (RemoveZippedSources), except for commands 2,
// 3 and 12, once the command's operation on the zip has succeeded.
bool TOstrelCrypt::DoZipFiles() {
  // Zipping of the whole selection into zipName_; an empty selection fails at once.
  TLSTraceScope scope(Trace(owner_.get()), "TOstrelCrypt::DoZipFiles");
  if (selection_.empty()) return scope.Result(false);
  TCryptLayer& layer = crypt_->Layer();
  layer.Progress().ResetCounters();
  crypt_->Layer().Progress().ShowOperation(TProgress::Zip, false);
  DoBringDialogToTop();
  // The proposal takes the selection and, when set, the target folder.
  std::wstring name = LSZipNameForSelection(LSZipProposalForSelection(selection_, target_.value_or(L"")));
  // A caller without a person (a script) takes the proposal.
  if (!(owner_ && owner_->IsSilent())) {
    bool cancelled = false;
    // The name the user chose is passed through LSZipNameForSelection again, as the proposal was.
    if (!dyn_->DYN_DoAskFileSaveAs(nullptr, XLS_TXT_SAVE_AS(owner_.get()), name, L"*.zip", cancelled) ||
        cancelled) {
      if (cancelled) cancel_ = true;
      return scope.Result(false);
    }
    name = LSZipNameForSelection(name);
  }
  TLSFile file(owner_.get());
  // The overwrite question appears only for a name that exists; anything but yes cancels.
  if (file.FileExists(name)) {
    const std::wstring question = LSFormatText(XLS_ASK_FILE_EXISTS(owner_.get()), name);
    if (layer.Progress().ShowMessage(TLSMsgKind::Ask, question) != IDYES) {
      cancel_ = true;
      return scope.Result(false);
    }
  }
  // An old zip of that name stays until the new one is finished: the new one
  // is written under a temporary name beside it (the compression library would
  // add to an archive that is there) and takes its place at the end, so a
  // failed or cancelled zip never costs the old one.
  const std::wstring building = file.FileExists(name) ? name + LSTempFileEnding() : name;
  // zipName_ holds the final name even while the zip is built under the temporary one. Example:
  // "a.zip" exists, so it is built as "a.zip" plus the temporary ending.
  zipName_ = name;
  const TCryptZipRef zip = MakeCryptZip(owner_.get(), layer);
  // Entries are stored relative to the selection's common root; countedFiles_ is the expected
  // count.
  const TLSZipOutcome outcome =
      zip->ZipSelection(LSZipRootOfSelection(selection_), building, selection_, -1, L"", countedFiles_);
  switch (outcome) {
    case TLSZipOutcome::Done:
      // Only a zip built under the temporary name needs to replace the old one.
      if (building != name && !ReplaceOldZip(building, name)) return scope.Result(false);
      break;
    case TLSZipOutcome::Cancelled:
      cancel_ = true;
      return scope.Result(false);
    case TLSZipOutcome::NothingAdded:
      // Only empty files: there is nothing to zip, and nothing to go on with.
      return scope.Result(false);
    case TLSZipOutcome::Failed:
      // A failure during which the layer saw a cancel counts as a cancel.
      if (layer.Run().cancel) cancel_ = true;
      return scope.Result(false);
  }
  return scope.Result(true);
}

// Installs the function Probe calls; an empty function turns probing off.
void SetReplaceProbe(std::function<void(const char* moment)> probe) { g_replaceProbe = std::move(probe); }

// LSReplaceKeepingOld runs the move inside its replacement of name at wipeLevel.
// MOVEFILE_WRITE_THROUGH makes the move return only once it has been flushed to disk.
bool ReplaceWithFinished(TLSOwner* owner, const std::wstring& finished, const std::wstring& name,
                         int wipeLevel, DWORD* error) {
  const bool ok = LSReplaceKeepingOld(
      owner, name, wipeLevel,
      [&] {
        return MoveFileExW(LSLongPath(finished).c_str(), LSLongPath(name).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
      },
      Probe);
  if (!ok) {
    *error = GetLastError();
    // On failure the finished file is deleted, so no temporary file stays beside the old one.
    DeleteFileW(LSLongPath(finished).c_str());
  }
  return ok;
}

// The finished zip takes the old one's place; the old one goes at the wipe
// level. A failure keeps the old zip and removes the new one.
bool TOstrelCrypt::ReplaceOldZip(const std::wstring& finished, const std::wstring& name) {
  // The error code taken after the failed replace is recorded together with a text naming the zip;
  // the function returns LS_FAIL_WITH's result.
  DWORD error = ERROR_SUCCESS;
  if (ReplaceWithFinished(owner_.get(), finished, name, wipeLevel_, &error)) return true;
  return LS_FAIL_WITH(LSErr(owner_), kSource, error, L"TOstrelCrypt::DoZipFiles failed!",
                      LSFormatText(XLS_ERR_ZIP_WRITE(owner_.get()), name));
}

// Nothing goes when the command keeps zipped sources or the removal setting for the current mode
// removes none.
bool TOstrelCrypt::RemoveZippedSources() {
  if (code_ && code_->KeepsZippedSources()) return true;
  if (!crypt_->Layer().Removal().RemovesSources(certificate_)) return true;
  TCryptLayer& layer = crypt_->Layer();
  // No delete questions while sources go: the user chose their removal already.
  const TNoDeleteQuestions noQuestions(askOnDelete_);
  crypt_->Layer().Progress().ShowOperation(TProgress::Remove, true);
  TLSFile file(owner_.get());
  bool ok = true;
  uint64_t number = 0;
  for (const std::wstring& entry : selection_) {
    if (cancel_ || layer.Run().cancel) break;
    const DWORD attributes = GetFileAttributesW(LSLongPath(entry).c_str());
    // Entries that vanished, system paths and the zip itself are skipped.
    if (attributes == INVALID_FILE_ATTRIBUTES || IsSystemPath(entry) || LSIsSamePath(entry, zipName_))
      continue;
    // Real directories are walked. A reparse point is removed as a single entry, so the walk never
    // follows it into another folder.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // The removal runs before "&& ok", so every entry is tried even after a failure.
      ok = DoRemoveDirs(entry, wipeLevel_, true) && ok;
      if (WasStopped()) cancel_ = true;
    } else {
      // Single files are numbered and reported through OnRemoveDirs, like files found in a walk.
      OnRemoveDirs(entry, static_cast<int>(++number));
      ok = file.RmvFile(entry, wipeLevel_) && ok;
    }
  }
  // Lines still waiting for the log are written.
  FlushRemovalLines();
  return ok && !cancel_;
}

// The zip of the selection goes through the command's own operation as one
// file, and is wiped afterwards: only the result of the operation stays.
bool TOstrelCrypt::DoCryptOperationWithZIP(const TMenuCode& code) {
  // The zip is made first; a failed or cancelled zip ends the operation.
  TLSTraceScope scope(Trace(owner_.get()), "TOstrelCrypt::DoCryptOperationWithZIP");
  if (!DoZipFiles()) return scope.Result(false);
  TCryptLayer& layer = crypt_->Layer();
  layer.Progress().ResetCounters();
  layer.Targets().SetTargetDir(target_);
  layer.SetPassword(password_);
  TLSFile file(owner_.get());
  uint64_t size = 0;
  // The zip counts as one file of this size for the progress totals.
  file.FileSize(zipName_, &size);
  bool ok;
  switch (code.action) {
    case TAction::PackMail:
      ok = Allowed(LS_PERM_MAIL_CONTAINER);
      if (ok) {
        crypt_->Layer().Progress().ShowOperation(code.progress, true);
        ok = crypt_->LSSmeFor(1, size, zipName_, certificates_);
      }
      break;
    case TAction::Sign:
      ok = Allowed(LS_PERM_SIGN);
      if (ok) {
        crypt_->Layer().Progress().ShowOperation(code.progress, true);
        ok = crypt_->LSSig(1, size, zipName_);
      }
      break;
    case TAction::Encrypt:
      ok = Allowed(LS_PERM_ENCRYPT);
      if (ok) {
        crypt_->Layer().Progress().ShowOperation(code.progress, true);
        ok = crypt_->LSEnc(1, size, zipName_);
      }
      break;
    default:
      ok = FailWith(XLS_ERR_OPTION_NOT_SUPPORTED(owner_.get()));
      break;
  }
  // The plain zip never stays beside its result.
  if (file.FileExists(zipName_)) file.RmvFile(zipName_, wipeLevel_ > 0 ? wipeLevel_ : 1);
  // For a mail pack, the container made from the zip is mailed after the plain zip is gone.
  if (ok && code.action == TAction::PackMail) ok = DoSmeForSendAsEmail(zipName_ + L".sme");
  // The sources go only once their zip went through the operation: a failed
  // one must not leave the user with neither.
  if (ok && !cancel_ && !layer.Run().cancel) ok = RemoveZippedSources();
  return scope.Result(ok);
}

// The wipe dialog; a caller without a person goes through WipeWithoutDialog.
bool TOstrelCrypt::DoSchredder(int mode) {
  TLSTraceScope scope(Trace(owner_.get()), "TOstrelCrypt::DoSchredder", "nMode = %d", mode);
  if (!Allowed(LS_PERM_WIPE)) return false;
  // A caller without a person (a script) has made its choice already.
  if (owner_ && owner_->IsSilent()) return scope.Result(WipeWithoutDialog(mode));
  DoBringDialogToTop();
  // Progress is closed and hidden while the dialog is open, then shown again.
  crypt_->Layer().Progress().Close();
  DoHideShowProgress(false);
  bool cancelled = false, ok;
  // A first entry that is a wipeable drive root sends the dialog all selected drive roots in
  // drives mode. Example: "E:\" and "E:\x" send only "E:\".
  if (!selection_.empty() && IsDriveRoot(selection_.front()) && IsWipeableDrive(selection_.front())) {
    std::vector<std::wstring> drives;
    for (const std::wstring& entry : selection_) {
      if (IsDriveRoot(entry)) drives.push_back(entry);
    }
    ok = dyn_->DYN_DoInputSchredder(nullptr, drives, kDrivesMode, cancelled, wipeLevel_ > 0 ? wipeLevel_ : 1);
  } else {
    // An empty selection wipes free space; otherwise the given mode applies to the selection.
    ok = dyn_->DYN_DoInputSchredder(nullptr, selection_, selection_.empty() ? kFreeSpaceMode : mode,
                                    cancelled, wipeLevel_ > 0 ? wipeLevel_ : 1);
  }
  DoHideShowProgress(true);
  if (cancelled) cancel_ = true;
  if (!ok && !cancelled) {
    // The message follows the mode: duplicate search or wipe.
    FailWith(mode == kDuplicatesMode ? XLS_ERR_FIND_DUPES_FAILED(owner_.get())
                                     : XLS_ERR_WIPE_FAILED(owner_.get()));
  }
  return scope.Result(ok);
}

// Wipes without a dialog. Only wipe mode on a selection with no drive root is allowed; anything
// else records an error and shows the wipe failure.
bool TOstrelCrypt::WipeWithoutDialog(int mode) {
  TLSTraceScope scope(Trace(owner_.get()), "TOstrelCrypt::WipeWithoutDialog", "nMode = %d", mode);
  TLSOwner* owner = owner_.get();
  bool drive = false;
  for (const std::wstring& entry : selection_) drive = drive || IsDriveRoot(entry);
  if (mode != kWipeMode || selection_.empty() || drive) {
    SetLSErrorText(LSErr(owner_), 1000, kWipeFailed, XLS_ERR_WIPE_NEEDS_DIALOG(owner));
    return scope.Result(FailWith(XLS_ERR_WIPE_FAILED(owner)));
  }
  // Whatever the user's level, a wipe overwrites.
  const int level = wipeLevel_ > 0 ? wipeLevel_ : 1;
  const TNoDeleteQuestions noQuestions(askOnDelete_);
  TLSDirCount total;
  // Counting failures are ignored; the total only feeds the progress display.
  for (const std::wstring& entry : selection_) CountDirsAndFiles(entry, L"*.*", &total);
  removalCount_ = total.files;
  TCryptLayer& layer = crypt_->Layer();
  layer.Progress().ResetCounters();
  crypt_->Layer().Progress().ShowOperation(TProgress::Remove, true);
  TLSFile file(owner);
  bool ok = true;
  // Past an entry that cannot go; the first failure is what the user is told.
  auto failed = [&](DWORD code, const std::wstring& entry, const std::wstring& text = {}) {
    if (ok)
      LS_FAIL_WITH(LSErr(owner_), kSource, code, kWipeFailed,
                   text.empty() ? FailureOnPath(entry, code) : text);
    ok = false;
  };
  for (const std::wstring& entry : selection_) {
    if (cancel_ || layer.Run().cancel) break;
    const DWORD attributes = GetFileAttributesW(LSLongPath(entry).c_str());
    // An entry that cannot be read fails with the system's error code.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      failed(GetLastError(), entry);
    } else if (IsSystemPath(entry)) {
      failed(ERROR_ACCESS_DENIED, entry, LSFormatText(XLS_ERR_SYSTEM_FOLDER_LEFT(owner), entry));
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // The walk reports its own files; its lines are flushed at once after each folder.
      const bool removed = DoRemoveDirs(entry, level, true);
      FlushRemovalLines();
      if (WasStopped()) cancel_ = true;
      if (!removed && !cancel_) ok = false;  // the walk recorded why
    } else {
      layer.Progress().ReportFile(entry, 1, removalCount_);
      const bool removed = file.RmvFile(entry, level);
      TLSErrorInfo error;
      // A failed file is recorded only when error information is there.
      if (!removed && GetLSError(LSErr(owner_), &error)) failed(error.code, entry);
      if (log_)
        log_->Write("wipe file '%s' with level '%d'! | STATUS: %d", LSU8(entry).c_str(), level, removed);
    }
  }
  if (layer.Run().cancel) cancel_ = true;
  if (!ok && !cancel_) FailWith(XLS_ERR_WIPE_FAILED(owner));
  return scope.Result(ok && !cancel_);
}

// Makes a zip and may open it in the zip manager. A failure with no message shown yet gets the
// compression failure.
bool TOstrelCrypt::DoOstrelZipOperation() {
  if (!Allowed(LS_PERM_ZIP)) return false;
  const bool ok = DoZipFiles();
  if (!ok && !cancel_ && !messageShown_) FailWith(XLS_ERR_COMPRESS_FAILED(owner_.get()));
  if (!ok) return false;
  // The zip manager is a program of its own; it is started only when the user
  // wants it and it is installed beside this library.
  if (!TOstrelReg::KVRGetRegOptDef(owner_.get(), L"ZIP", L"OPEN_ZIPMANAGER", false)) return true;
  // The zip manager must sit beside this library; without it the zip still counts as done.
  const std::wstring program = LSJoinPath(ModuleFolder(), L"KVRPZip.exe");
  if (!TLSFile(owner_.get()).FileExists(program)) {
    LS_TRACE_LOG(Trace(owner_.get()), 3, "TOstrelCrypt::DoOstrelZipOperation: no '%s'",
                 LSU8(program).c_str());
    return true;
  }
  // A failed start is only traced: the zip exists, so the request succeeds.
  if (!StartProgram(program, LSQuoteArgument(program) + L" " + LSQuoteArgument(zipName_))) {
    LS_TRACE_LOG(Trace(owner_.get()), 3, "TOstrelCrypt::DoOstrelZipOperation: '%s' did not start: %lu",
                 LSU8(program).c_str(), GetLastError());
  }
  return true;
}

// The assistant dialog, with progress closed and hidden while it is open; a failure that is no
// cancel is shown.
bool TOstrelCrypt::DoCryptOst(DWORD menuCmd) {
  if (!Allowed(LS_PERM_ASSISTANT)) return false;
  crypt_->Layer().Progress().Close();
  DoHideShowProgress(false);
  bool cancelled = false;
  const bool ok = dyn_->DYN_DoInputCryptOst(nullptr, selection_, static_cast<int>(menuCmd), cancelled);
  DoHideShowProgress(true);
  if (cancelled) cancel_ = true;
  if (!ok && !cancelled) FailWith(XLS_ERR_CRYPT_ASSISTANT_FAILED(owner_.get()));
  return ok;
}

// Search starts in the first entry without its trailing separator, or nowhere given when nothing
// is selected.
bool TOstrelCrypt::DoFindFile() {
  const std::wstring start =
      selection_.empty() ? std::wstring() : LSRemoveTrailingSeparator(selection_.front());
  bool cancelled = false;
  const bool ok = dyn_->DYN_DoInputFindFile(nullptr, selection_, start, cancelled);
  if (cancelled) cancel_ = true;
  if (!ok && !cancelled) FailWith(XLS_ERR_FIND_FILE_FAILED(owner_.get()));
  return ok;
}

// Duplicate search runs through the wipe dialog in its duplicates mode.
bool TOstrelCrypt::DoDuplikatFinder() {
  if (!Allowed(LS_PERM_DUPLICATES)) return false;
  crypt_->Layer().Progress().ResetCounters();
  return DoSchredder(kDuplicatesMode);
}

// Exactly one existing ".zip" is accepted; anything else records a bad-format error. The zip
// unpacks into its own folder.
bool TOstrelCrypt::DoUnZipFile() {
  if (selection_.size() != 1 || !TLSTools::IsExtension(selection_.front(), L".zip") ||
      !TLSFile(owner_.get()).FileExists(selection_.front())) {
    SetDefError(LSErr(owner_), false, kSource, __LINE__, ERROR_BAD_FORMAT,
                L"TOstrelCrypt::DoUnZipFile failed!");
    return false;
  }
  crypt_->Layer().Progress().ResetCounters();
  crypt_->Layer().Progress().ShowOperation(TProgress::Unzip, true);
  return crypt_->LSDoUnZip(selection_.front(), LSSplitPath(selection_.front()).folder, false);
}

// Pasting. With a target in the request, the selection holds the sources; otherwise the sources
// come from the clipboard and the first selected entry is the target.
bool TOstrelCrypt::DoPaste(const TMenuCode& code, const TCryptRequest& request) {
  if (!Allowed(LS_PERM_PASTE)) return false;
  DoBringDialogToTop();
  const std::wstring target =
      request.target ? *request.target
                     : (selection_.empty() ? std::wstring() : LSRemoveTrailingSeparator(selection_.front()));
  std::vector<std::wstring> entries;
  bool move = code.action == TAction::PasteMove;
  if (request.target) {
    entries = selection_;
  } else {
    bool cut = false;
    TOstrelTools tools(owner_.get(), false);
    // A clipboard that cannot be read leaves an empty list; a cut on the clipboard makes a copy a
    // move.
    if (!tools.DoGetFileListFromCliboard(&entries, &cut)) entries.clear();
    move = move || cut;
  }
  TLSDirCount total;
  // Totals over the sources for the progress display.
  for (const std::wstring& entry : entries) CountDirsAndFiles(entry, L"*.*", &total);
  TCryptLayer& layer = crypt_->Layer();
  layer.Progress().ResetCounters();
  layer.Targets().SetTargetDir(target);
  crypt_->Layer().Progress().ShowOperation(move ? TProgress::Move : code.progress, true);
  const bool ok = crypt_->LSPasteFromClipboard(total.files, total.bytes, entries, target, move,
                                               code.action == TAction::PasteMirror);
  // After a move from the clipboard, it is cleared only if it still holds the same list.
  if (ok && move && !request.target) {
    // Only the list that was pasted goes: one copied meanwhile stays.
    TOstrelTools tools(owner_.get(), false);
    std::vector<std::wstring> now;
    if (tools.DoGetFileListFromCliboard(&now, nullptr) && now == entries) tools.DoClearCliboard();
  }
  // The paste failure is shown only when neither a cancel nor an earlier message accounts for the
  // failure.
  if (!ok && !cancel_ && !layer.Run().cancel && !layer.Run().failureShown && !messageShown_) {
    FailWith(XLS_ERR_PASTE_FAILED(owner_.get()));
  }
  return ok;
}

// Removal of trees: what may go, and what is told about it.

bool TOstrelCrypt::OnAskShouldDelete(const std::wstring& path) {
  // System paths are never removed, nor the zip this object made.
  return !IsSystemPath(path) && !(!zipName_.empty() && LSIsSamePath(path, zipName_));
}

// With questions switched off, everything goes. Otherwise the read-only question decides; a cancel
// there stops the walk, and any other answer keeps the file.
TLSDeleteAnswer TOstrelCrypt::OnAskDeleteFile(const std::wstring& path) {
  if (!askOnDelete_) return TLSDeleteAnswer::Delete;
  TCryptLayer& layer = crypt_->Layer();
  if (layer.Questions().AskReadOnly(path)) return TLSDeleteAnswer::Delete;
  if (layer.Run().cancel) {
    cancel_ = true;
    return TLSDeleteAnswer::Stop;
  }
  return TLSDeleteAnswer::Keep;
}

// Reports progress against removalCount_; the return tells the walk whether to go on. Log lines
// are gathered and written once 64 have piled up.
bool TOstrelCrypt::OnRemoveDirs(const std::wstring& path, int index) {
  const bool goOn = crypt_->Layer().Progress().ReportFile(path, static_cast<uint64_t>(index), removalCount_);
  if (log_) {
    removalLines_.push_back("remove file '" + LSU8(path) + "' number '" + std::to_string(index) + "' from '" +
                            std::to_string(removalCount_) + "'! | STATUS: 1");
    if (removalLines_.size() >= kRemovalLinesPerWrite) FlushRemovalLines();
  }
  return goOn;
}

// The list is cleared even without a log, so it never grows.
void TOstrelCrypt::FlushRemovalLines() {
  if (log_) log_->WriteLines(removalLines_);
  removalLines_.clear();
}

// Removes a folder's content at the drive wipe level, default 1, with no delete questions.
bool TOstrelCrypt::DoCleanUpOperation(const std::wstring& path, bool showProgress, bool* cancel) {
  TLSTraceScope scope(Trace(owner_.get()), "TOstrelCrypt::DoCleanUpOperation",
                      "pPath = '%s', bShowProgress = %d", LSU8(path).c_str(), showProgress);
  ClearLSError(LSErr(owner_));
  cancel_ = false;
  // No delete questions in a clean-up, whatever happens on the way.
  const TNoDeleteQuestions noQuestions(askOnDelete_);
  const std::wstring control = TOstrelReg::KVRGetOstrelCTRLPath(owner_.get());
  // The lock file goes only when a control folder is set.
  if (!control.empty()) DeleteFileW(LSLongPath(LSJoinPath(control, kDriveLock)).c_str());

  int level = 1;
  if (!TOstrelReg::KVRGetRegOptKVRDriveWipeLevel(owner_.get(), &level)) level = 1;
  if (showProgress) DoBringDialogToTop();
  if (log_)
    log_->Write("start cleanup on '%s' with wipelevel '%d'! | STATUS: %d", LSU8(path).c_str(), level, 1);

  uint64_t files = 0;
  TCryptLayer& layer = crypt_->Layer();
  const DWORD attributes = GetFileAttributesW(LSLongPath(path).c_str());
  // The error code is read right after GetFileAttributesW, before later calls overwrite it.
  const DWORD error = GetLastError();
  bool ok = valid_;
  // A drive root, a path that cannot be read and a path that is no folder are refused, each with
  // its own text.
  if (ok && IsDriveRoot(path)) {
    // Meant for the family's temporary folders: a whole drive is no such folder.
    ok = LS_FAIL_WITH(LSErr(owner_), kSource, ERROR_ACCESS_DENIED, kCleanUpFailed,
                      LSFormatText(XLS_ERR_CLEANUP_WHOLE_DRIVE(owner_.get()), path));
  } else if (ok && attributes == INVALID_FILE_ATTRIBUTES) {
    ok = LS_FAIL_WITH(LSErr(owner_), kSource, error, kCleanUpFailed, FailureOnPath(path, error));
  } else if (ok && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ok = LS_FAIL_WITH(LSErr(owner_), kSource, ERROR_DIRECTORY, kCleanUpFailed,
                      FailureOnPath(path, ERROR_DIRECTORY));
  }
  // A count that succeeds with 0 files ends at once with success. A failed count goes on to the
  // removal with a total of 0.
  if (ok && CountFiles(path, &files, L"*.*", true) && files == 0) {
    // Nothing to remove: done.
    if (cancel) *cancel = false;
    return scope.Result(true);
  }
  if (ok) {
    removalCount_ = files;
    layer.Progress().ResetCounters();
    if (showProgress) crypt_->Layer().Progress().ShowOperation(TProgress::CleanUp, false);
    // The helper is started, but not waited for, and the removal below still runs in this process.
    if (NeedsCleanUpHelper()) {
      // The 64-bit side of the folder; it is the family's program, beside this library.
      const std::wstring program = LSJoinPath(ModuleFolder(), L"KVRPCallerX64.exe");
      const std::wstring line = CleanUpHelperCommandLine(program, path, showProgress);
      StartProgram(program, line);
      LS_TRACE_LOG(Trace(owner_.get()), 4, "TOstrelCrypt::DoCleanUpOperation: helper: %s",
                   LSU8(line).c_str());
    }
    ok = DoRemoveDirs(path, level, false);
    FlushRemovalLines();
    // A walk stopped from progress or a cancel in the layer makes this a cancel.
    if (WasStopped() || layer.Run().cancel) cancel_ = true;
  }
  if (showProgress) layer.Progress().Close();
  if (layer.Run().cancel) cancel_ = true;
  if (!cancel_ && log_) {
    log_->Write("finished cleanup on '%s' with wipelevel '%d'! | STATUS: %d", LSU8(path).c_str(), level, ok);
  }
  // *cancel tells the caller a cancelled clean-up from a failed one.
  if (cancel) *cancel = cancel_;
  return scope.Result(ok && !cancel_);
}

}  // namespace kvrcrypt
