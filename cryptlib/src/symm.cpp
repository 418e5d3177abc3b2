/*
 * Carries out the step protocol of TOstrelSymm. DoSymmCryptStep creates an object on the open step
 * and deletes it on the free step. It hands the other steps to DoSymmCrypt, but refuses a slot
 * whose pointer is not in the process-wide live set. Each step runs under the object's critical
 * lock. A crypt step opens or refreshes the progress form through the status functions. For
 * encrypt and decrypt it derives a stream key with HKDF-SHA256 and runs LSTransformStored, whose
 * sink reports bytes, failures and finished files. A cancel from the form, the owner's cancel flag
 * or the transform collects in cancel_ and is returned through the step's cancel pointer.
 */
#include "symm.h"

#include <mutex>
#include <set>

#include "ambrel/stream.h"
#include "kvr/symmcrypt.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/stored_transform.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "ls/zone_mark.h"

namespace {

constexpr DWORD kCommandCount = 100;
constexpr DWORD kCommandDelete = 104;
// Serves as the HKDF info string; sizeof - 1 leaves out the terminating NUL. Changing this text
// changes every derived key, and files written under the old text would no longer decrypt.
constexpr char kStreamKeyInfo[] = "ambrel keyed file crypt v1";

// The objects handed out: a slot that holds anything else is refused, not used.
std::mutex g_liveMutex;
std::set<const TOstrelSymm*> g_live;

bool IsLive(const TOstrelSymm* symm) {
  std::lock_guard lock(g_liveMutex);
  return g_live.count(symm) != 0;
}

// The stream key of a caller's key.
bool StreamKey(const BYTE* key, DWORD keyLength, ambrel::BoxKey* out) {
  // The output buffer is sized to the box key, and the salt is empty.
  ambrel::SecureBytes bytes(ambrel::BoxKey::kKeySize);
  if (!ambrel::HkdfSha256(
          ambrel::ByteView(key, keyLength), {},
          ambrel::ByteView(reinterpret_cast<const uint8_t*>(kStreamKeyInfo), sizeof kStreamKeyInfo - 1),
          bytes.data(), bytes.size()))
    return false;
  *out = ambrel::BoxKey::FromBytes(bytes.data());
  return out->valid();
}

}  // namespace

// Registered on construction and erased on destruction, so IsLive accepts exactly the objects that
// currently exist.
TOstrelSymm::TOstrelSymm(TLSOwner* owner) : owner_(owner), critical_(owner) {
  std::lock_guard lock(g_liveMutex);
  g_live.insert(this);
}

TOstrelSymm::~TOstrelSymm() {
  CloseProgress();
  std::lock_guard lock(g_liveMutex);
  g_live.erase(this);
}

bool TOstrelSymm::DoSymmCryptStep(TLSOwner* owner, const TSymmRequest& request, void** slot, bool* cancel) {
  if (cancel) *cancel = false;
  if (!slot) return false;
  // The open step always makes a new object and writes it over *slot.
  if (request.status == kSymmOpen) {
    *slot = new TOstrelSymm(owner);
    return true;
  }
  auto* symm = static_cast<TOstrelSymm*>(*slot);
  if (!symm || !IsLive(symm)) return false;
  // The free step deletes the object, whose destructor closes any progress form, and then nulls
  // the slot.
  if (request.status == kSymmFree) {
    delete symm;
    *slot = nullptr;
    return true;
  }
  return symm->DoSymmCrypt(request, cancel);
}

bool TOstrelSymm::DoSymmCrypt(const TSymmRequest& request, bool* cancel) {
  TLSTrace* trace = kvrcrypt::Trace(owner_.get());
  const TLSCriticalScope lock(critical_, TLSCritical::kInfinite, "ostrelcrypt", __LINE__);
  // When the lock cannot be taken, the step fails without changing any state.
  if (!lock) {
    LS_TRACE_LOG(trace, 3, "TOstrelSymm::DoSymmCrypt: m_SymmCritical LOCKED!");
    return false;
  }
  // Cancel state is reset on each step, so a cancel on one file does not carry over into the next
  // request.
  cancel_ = false;
  if (owner_) owner_->SetFlag(LS_OWNER_CANCEL_REQUEST, false);
  bool ok = true;
  switch (request.status) {
    case kSymmOpen:
      LS_TRACE_LOG(trace, 3, "DBGINFO: TOstrelSymm::DoSymmCrypt: OPT_STATUS_OPEN!");
      current_ = 0;
      break;
    case kSymmCrypt:
      LS_TRACE_LOG(trace, 3, "DBGINFO: TOstrelSymm::DoSymmCrypt: OPT_STATUS_CRYPT!");
      ShowProgress(request);
      // A delete command is only logged; no file is touched here.
      if (request.menuCmd == kCommandDelete) {
        LS_TRACE_LOG(trace, 3, "DBGINFO: TOstrelSymm::DoSymmCrypt: DELETE: %s!",
                     request.source ? LSU8(request.source).c_str() : "");
      } else if (request.menuCmd == KVR_CMD_ENCRYPT || request.menuCmd == KVR_CMD_DECRYPT) {
        // Null paths arrive as empty strings, which OnSymmCrypt refuses as an invalid parameter.
        ok = OnSymmCrypt(request, request.source ? request.source : L"",
                         request.target ? request.target : L"");
      }
      break;
    case kSymmClose:
      LS_TRACE_LOG(trace, 3, "DBGINFO: TOstrelSymm::DoSymmCrypt: OPT_STATUS_CLOSE!");
      CloseProgress();
      break;
    default:
      ok = false;
  }
  // The cancel is reported even when the step succeeded.
  if (cancel) *cancel = cancel_;
  return ok;
}

void TOstrelSymm::ShowProgress(const TSymmRequest& request) {
  TLSOwner* owner = owner_.get();
  // A quiet owner gets no form and no updates.
  if (owner && owner->HasFlag(LS_OWNER_QUIET)) return;
  if (!kvrcrypt::IsOpenStatus(status_)) {
    status_ = nullptr;
    // The form is reopened when status_ is no longer open. If opening fails, status_ stays null
    // and the UpdateStatus calls below are refused.
    if (!kvrcrypt::OpenStatus(owner, &status_)) status_ = nullptr;
  }
  BOOL cancelled = FALSE;
  // Caption and description are set only when the command changes. Since current_ starts at 0, the
  // first crypt step always sets them; a second encrypt in a row only updates the file.
  if (request.menuCmd != current_) {
    current_ = request.menuCmd;
    update_ = TLSUpdateData{};
    update_.updateType = 3;
    LSText caption = LSText::CRYPT_OP_GENERAL, description = LSText::CRYPT_OP_GENERAL_INFO;
    if (current_ == kCommandDelete) {
      caption = LSText::CRYPT_OP_DELETE;
      description = LSText::CRYPT_OP_DELETE_INFO;
    } else if (current_ == KVR_CMD_ENCRYPT) {
      caption = LSText::CRYPT_OP_ENCRYPT;
      description = LSText::CRYPT_OP_ENCRYPT_INFO;
    } else if (current_ == KVR_CMD_DECRYPT) {
      caption = LSText::CRYPT_OP_DECRYPT;
      description = LSText::CRYPT_OP_DECRYPT_INFO;
    } else if (current_ == kCommandCount) {
      description = LSText::CRYPT_OP_COUNT_INFO;
    }
    // The general texts get a different display kind from the texts of the named commands.
    update_.displayKind = caption == LSText::CRYPT_OP_GENERAL ? 7 : 0;
    LSSetUpdateText(update_.caption, XLS(owner, caption));
    LSSetUpdateText(update_.description, XLS(owner, description));
    kvrcrypt::UpdateStatus(owner, status_, &update_, &cancelled);
  }
  const std::wstring source = request.source ? request.source : L"";
  const std::wstring target = request.target ? request.target : L"";
  update_.updateType = 1;
  update_.current = request.current;
  update_.maximum = request.maximum;
  // For a source ending in ".img", in any case, the form shows the target's name instead.
  LSSetUpdateText(update_.fileName, LSEndsWithNoCase(source, L".img") ? target : source);
  kvrcrypt::UpdateStatus(owner, status_, &update_, &cancelled);
  // Only sets cancel_; it is cleared at the start of the next step.
  if (cancelled) cancel_ = true;
}

void TOstrelSymm::CloseProgress() {
  if (!status_) return;
  BOOL cancelled = FALSE;
  kvrcrypt::CloseStatus(owner_.get(), status_, &cancelled);
  // Nulled after closing, so the destructor's CloseProgress after a close step does nothing.
  status_ = nullptr;
}

// Records the error text, shows it to the user and logs the code. It always returns false so that
// callers can return its result directly.
bool TOstrelSymm::Fail(DWORD code, const std::wstring& file, const std::wstring& text) {
  TLSOwner* owner = owner_.get();
  SetLSErrorText(LSErr(owner_), 1000, L"TOstrelSymm::OnSymmCrypt failed!", L"'" + file + L"': " + text);
  TLSError::StdErrorMsg(owner, nullptr, XLS_PROGRAM_NAME(owner), L"'" + file + L"': " + text);
  LS_TRACE_LOG(kvrcrypt::Trace(owner), 3, "TOstrelSymm::OnSymmCrypt: '%s' failed (%lu)", LSU8(file).c_str(),
               code);
  return false;
}

bool TOstrelSymm::OnSymmCrypt(const TSymmRequest& request, const std::wstring& source,
                              const std::wstring& target) {
  if (!request.key || request.keyLength == 0 || source.empty() || target.empty())
    return Fail(ERROR_INVALID_PARAMETER, source, LSSystemErrorText(ERROR_INVALID_PARAMETER));
  // When source and target are the same path, nothing is done and the step counts as success.
  if (LSIsSamePath(source, target)) return true;
  // A cancel already given on the form during this step stops the work before it starts.
  if (cancel_) return false;
  ambrel::BoxKey key;
  if (!StreamKey(request.key, request.keyLength, &key)) return Fail(ERROR_INTERNAL_ERROR, source, L"no key");
  TLSStoreOptions options;
  options.extension = request.extension ? request.extension : L"";
  options.readWhileWritten = true;  // a file another program holds open for writing is read as it stands
  // The transform watches this flag; the progress callback below sets it.
  std::atomic<bool> cancel{false};
  TLSStoreSink sink;
  sink.cancel = &cancel;
  sink.progress = [&](const std::wstring&, uint64_t done, uint64_t total) {
    update_.updateType = 5;
    update_.bytesDone = done;
    update_.bytesTotal = total;
    BOOL cancelled = FALSE;
    kvrcrypt::UpdateStatus(owner_.get(), status_, &update_, &cancelled);
    // A cancel on the form, or a cancel request set on the owner, stops the transform.
    if (cancelled || (owner_ && owner_->HasFlag(LS_OWNER_CANCEL_REQUEST))) cancel = true;
  };
  // The first failure is shown and ends a folder.
  sink.failed = [&](const TLSStoreFailure& failure) {
    // A refusal by the system shows the system's text. A stream error shows its own text, except a
    // wrong key, which shows the other-key message.
    if (failure.SystemRefused()) return Fail(failure.code, failure.path, LSSystemErrorText(failure.code));
    return Fail(ERROR_INVALID_DATA, failure.path,
                failure.stream == ambrel::StreamError::WrongBox
                    ? XLS_ERR_OTHER_KEY(owner_.get())
                    : LSW(ambrel::StreamErrorText(failure.stream)));
  };
  sink.done = [](const std::wstring& from, const std::wstring& to) {
    const DWORD attributes = GetFileAttributesW(LSLongPath(from).c_str());
    // Copies the source's attributes to the result; if the source's attributes cannot be read, the
    // result keeps its own.
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(LSLongPath(to).c_str(), attributes);
    LSCopyZoneMark(from, to);  // a downloaded file stays marked as one, both ways
  };
  // Any command other than encrypt decrypts; only the encrypt and decrypt commands reach this
  // point.
  const TLSStoreWay way = request.menuCmd == KVR_CMD_ENCRYPT ? TLSStoreWay::Encrypt : TLSStoreWay::Decrypt;
  const TLSStoreResult result = LSTransformStored(owner_.get(), way, key, source, target, options, sink);
  if (result == TLSStoreResult::Cancelled) cancel_ = true;
  // Only a finished transform counts as success; a cancel returns false with cancel_ set.
  return result == TLSStoreResult::Done;
}
