/*
 * Connects a crypt run to its user. TProgressSide owns the run's status handle, keeps one update
 * record that file, byte and text reports change before sending it, and turns any cancel from the
 * form or the caller's callback into run_.cancel. TQuestions asks about replacing an existing
 * target, read-only sources, save-as names, target folders and empty files over that same handle.
 * It keeps sticky answers that TakeAnswers loads from the caller's options and PutAnswers writes
 * back. Answers set run_.skip or run_.cancel, which the rest of the run reads.
 */
#include "user_side.h"

#include "library.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/tools.h"

namespace kvrcrypt {
namespace {

constexpr wchar_t kSource[] = L"cryptlayer";

TLSCryptFileCallback CallbackOf(const TLSCryptOptions& options) {
#ifdef _WIN64
  // The callback is read from the field of this build's bitness; a null value means there is no
  // callback.
  return reinterpret_cast<TLSCryptFileCallback>(static_cast<ULONG_PTR>(options.qwCallback64));
#else
  return reinterpret_cast<TLSCryptFileCallback>(static_cast<ULONG_PTR>(options.dwCallback32));
#endif
}

bool OnCdDrive(const std::wstring& path) {
  std::wstring drive;
  TLSTools::SplitPath(path, &drive, nullptr, nullptr, nullptr);
  // Read-only sources on a CD drive are not asked about.
  return !drive.empty() && GetDriveTypeW((drive + L"\\").c_str()) == DRIVE_CDROM;
}

}  // namespace

// The progress form.

TProgressSide::TProgressSide(TLSOwner* owner, TRunState& run, int wipeLevel)
    : owner_(owner), run_(run), wipeLevel_(wipeLevel) {}

TProgressSide::~TProgressSide() { Close(); }

bool TProgressSide::Open() {
  // A form that is still open is closed first, so each Open starts a fresh handle.
  Close();
  // A quiet owner shows no progress, however the operation was started.
  if (owner_ && owner_->HasFlag(LS_OWNER_QUIET)) return true;
  if (!OpenStatus(owner_, &status_)) {
    status_ = nullptr;
    TLSError::ShowLSError(owner_, nullptr);
    // A failed open shows the error and cancels the run.
    run_.cancel = true;
    return false;
  }
  if (HWND window = owner_ ? owner_->ParentWindow() : nullptr) SetForegroundWindow(window);
  ShowOperation(operation_, showDetails_);  // what it does, until the operation says more
  return true;
}

void TProgressSide::Close() {
  if (!status_) return;
  BOOL cancelled = FALSE;
  CloseStatus(owner_, status_, &cancelled);
  // A cancel that arrives as the form closes still cancels the run.
  if (cancelled) run_.cancel = true;
  status_ = nullptr;
}

void TProgressSide::UpdateDisplay() {
  if (!status_) return;
  BOOL cancelled = FALSE;
  UpdateStatus(owner_, status_, &update_, &cancelled);
  // Only ever sets run_.cancel and never clears it.
  if (cancelled) run_.cancel = true;
}

void TProgressSide::ShowOperation(TProgress operation, bool showDetails) {
  operation_ = operation;
  showDetails_ = showDetails;
  const TProgressTexts texts = ProgressTexts(operation, wipeLevel_);
  // Resets the whole record, counters included, before filling in the new texts.
  update_ = TLSUpdateData{};
  update_.displayKind = texts.kind;
  update_.updateType = 3;
  LSSetUpdateText(update_.caption, XLS(owner_, texts.caption));
  LSSetUpdateText(update_.description, XLS(owner_, texts.description));
  UpdateDisplay();
}

void TProgressSide::ShowDescription(const std::wstring& text) {
  LSSetUpdateText(update_.description, text);
  UpdateDisplay();
}

bool TProgressSide::OnCurrentCryptFile(const std::wstring& file, uint64_t maximum, uint64_t size,
                                       uint64_t total, int kind) {
  // Counts files one by one and adds up their sizes. For example, two files of 10 and 20 bytes
  // give current 2 and bytesDone 30.
  ++update_.current;
  update_.bytesDone += size;
  update_.maximum = maximum;
  update_.bytesTotal = total;
  update_.updateType = 1;
  LSSetUpdateText(update_.fileName, file);
  bool accepted = true;
  TLSCryptOptions& options = run_.options;
  if (TLSCryptFileCallback callback = CallbackOf(options)) {
    // The callback sees the current cancel state and may set it or clear it. The file is passed as
    // both of its names.
    BOOL cancelled = run_.cancel;
    accepted =
        callback(file.c_str(), file.c_str(), static_cast<DWORD>(update_.current), static_cast<DWORD>(maximum),
                 &cancelled, options.dwCallerValue, options.dwCallerValue2, options.callerBuffer) != FALSE;
    run_.cancel = cancelled != FALSE;
    LS_TRACE_LOG(Trace(owner_), 4, "TProgressSide::OnCurrentCryptFile: callback for '%s': %d",
                 LSU8(file).c_str(), accepted);
  }
  // The operation's display kind is used only for a single file larger than kLargeFile.
  update_.displayKind = maximum == 1 && size > kLargeFile ? kind : 0;
  UpdateDisplay();
  // False when the callback refused the file or the run is cancelled.
  return accepted && !run_.cancel;
}

int TProgressSide::ShowMessage(TLSMsgKind kind, const std::wstring& text) {
  // Steps the form aside for the message and brings it back when the function returns.
  const TFormAside aside(status_);
  const std::wstring title = XLS_PROGRAM_NAME(owner_);
  switch (kind) {
    case TLSMsgKind::Ask:
      return TLSError::StdAskMsg(owner_, nullptr, title, text);
    case TLSMsgKind::Hint:
      return TLSError::StdHinweisMsg(owner_, nullptr, title, text);
    case TLSMsgKind::Warning:
      return TLSError::StdWarningMsg(owner_, nullptr, title, text);
    case TLSMsgKind::Error:
      break;
  }
  // The error message is shown for Error and for any kind not listed above.
  return TLSError::StdErrorMsg(owner_, nullptr, title, text);
}

bool TProgressSide::ReportBytes(uint64_t done, uint64_t total) {
  ++byteReports_;
  update_.updateType = 5;
  update_.bytesDone = done;
  update_.bytesTotal = total;
  UpdateDisplay();
  return !run_.cancel;
}

bool TProgressSide::StillWanted() {
  UpdateDisplay();
  return !run_.cancel;
}

bool TProgressSide::ReportFile(const std::wstring& file, uint64_t number, uint64_t maximum) {
  update_.current = number;
  update_.maximum = maximum;
  update_.updateType = 1;
  LSSetUpdateText(update_.fileName, file);
  UpdateDisplay();
  return !run_.cancel;
}

void TProgressSide::ShowFileFailure(TProgress operation) {
  // Nothing is shown after a cancel.
  if (run_.cancel) return;
  TLSErrorInfo error;
  if (GetLSError(LSErr(owner_), &error)) LSSetUpdateText(update_.detail, error.detail);
  update_.displayKind = 0;
  update_.updateType = 3;
  const TProgressTexts texts = ProgressTexts(operation, wipeLevel_);
  LSSetUpdateText(update_.caption, LSFormatText(XLS_CRYPT_OP_FAILED(owner_), XLS(owner_, texts.caption)));
  LSSetUpdateText(update_.description, XLS_CRYPT_OP_FAILED_INFO(owner_));
  // A skipped file consumes the skip flag: the failure texts are prepared but not sent to the
  // form.
  if (run_.skip) {
    run_.skip = false;
    return;
  }
  UpdateDisplay();
}

void TProgressSide::ResetCounters() {
  update_.current = update_.maximum = update_.bytesDone = update_.bytesTotal = 0;
}

// The questions.

TQuestions::TQuestions(TLSOwner* owner, TRunState& run, const TProgressSide& progress)
    : owner_(owner), run_(run), progress_(progress) {}

void TQuestions::TakeAnswers(const TLSCryptOptions& options) {
  // Answers given in an earlier request carry over, so a standing "to all" is not asked again.
  readOnly_ = TStickyAnswer(static_cast<int>(options.dwReadOnlyAnswer));
  exists_ = TStickyAnswer(static_cast<int>(options.dwExistsAnswer));
}

void TQuestions::PutAnswers(TLSCryptOptions* options) const {
  options->dwReadOnlyAnswer = static_cast<DWORD>(readOnly_.Value());
  options->dwExistsAnswer = static_cast<DWORD>(exists_.Value());
}

bool TQuestions::AskReplace(const std::wstring& target) {
  // Asks only when no answer stands. Yes replaces; No skips this file; GoOn clears cancel and skip
  // and replaces; any other answer cancels the run.
  switch (exists_.Get([&] { return AskFileExists(owner_, progress_.Handle(), target.c_str()); })) {
    case TStickyAnswer::TVerdict::Yes:
      return true;
    case TStickyAnswer::TVerdict::No:
      run_.skip = true;
      return false;
    case TStickyAnswer::TVerdict::GoOn:
      run_.cancel = false;
      run_.skip = false;
      return true;
    case TStickyAnswer::TVerdict::Cancel:
      break;
  }
  run_.cancel = true;
  return false;
}

bool TQuestions::AskReadOnly(const std::wstring& source) {
  const DWORD attributes = GetFileAttributesW(LSLongPath(source).c_str());
  // A source whose attributes cannot be read, that is not read-only, or that is on a CD drive is
  // passed without a question.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) || OnCdDrive(source)) {
    return true;
  }
  const auto ask = [&] {
    return kvrcrypt::AskReadOnly(owner_, progress_.Handle(), source.c_str(),
                                 XLS_ASK_READ_ONLY_REMOVE(owner_).c_str());
  };
  switch (readOnly_.Get(ask)) {
    case TStickyAnswer::TVerdict::Yes:
      // Yes clears only the read-only bit and keeps the other attributes; if that fails, the error
      // is recorded and the file is not used.
      if (SetFileAttributesW(LSLongPath(source).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return true;
      LS_FAIL(LSErr(owner_), kSource, L"TLSCryptDir::LSAskReadOnly failed!");
      return false;
    case TStickyAnswer::TVerdict::No:
      run_.skip = true;
      return false;
    case TStickyAnswer::TVerdict::GoOn:
    // Here GoOn ends the run just as Cancel does.
    case TStickyAnswer::TVerdict::Cancel:
      break;
  }
  run_.cancel = true;
  return false;
}

bool TQuestions::AskSaveAs(std::wstring& name) {
  wchar_t field[KVRCRYPT_PATH_CHARS] = L"";
  if (!CopyToField(name, field)) {
    // A name too long for the field is recorded as ERROR_FILENAME_EXCED_RANGE and nothing is
    // asked.
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    LS_FAIL(LSErr(owner_), kSource, L"TLSCryptDir::LSAskSaveAs failed!");
    return false;
  }
  BOOL cancelled = FALSE;
  const bool ok = AskFileSaveAs(owner_, progress_.Handle(), field, &cancelled);
  // A cancel cancels the run even when the dialog reported success.
  if (cancelled) run_.cancel = true;
  if (!ok) return false;
  name = field;
  return true;
}

bool TQuestions::AskSelectDir(std::wstring& folder) {
  wchar_t field[KVRCRYPT_PATH_CHARS] = L"";
  if (!CopyToField(folder, field)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    LS_FAIL(LSErr(owner_), kSource, L"TLSCryptDir::LSAskSelectDir failed!");
    return false;
  }
  BOOL cancelled = FALSE;
  const bool ok = kvrcrypt::AskSelectDir(owner_, field, &cancelled, progress_.Handle());
  if (cancelled) run_.cancel = true;
  // kvrcrypt::AskSelectDir returns true on a cancel, so the folder changes only when a folder was
  // really chosen.
  if (ok && !cancelled) folder = field;
  return ok && !cancelled;
}

int TQuestions::AskZeroSize(const std::wstring& file) {
  // A silent owner answers no without showing anything.
  if (owner_ && owner_->IsSilent()) return KVRCRYPT_EVENT_NO;
  return kvrcrypt::AskZeroSize(owner_, progress_.Handle(), file.c_str());
}

}  // namespace kvrcrypt
