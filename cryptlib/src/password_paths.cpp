/*
 * Encrypts and decrypts files under a password in the ".cr2" format for one operation of a
 * TCryptLayer, reporting progress and failures through that layer. EncryptEntry and DecryptEntry
 * walk a selected file or folder and hand each file to LSEncFil or LSDecFil, which call
 * KVRGetUserPassword for a key before EncryptInto or DecryptInto write a target that takes its
 * final name only once it is complete. For encryption one key, newKey_, is made once and reused;
 * for decryption ReadRecord reads the file's trailing record and OpenRecord tries earlier keys and
 * known passwords before asking. Keys that opened a file accumulate in keys_, and DecryptForOpen
 * records which one in opened_ so a later StoreBack can write the edited copy back with it. A
 * replaceable prompt, the cost of new keys and a probe hook are process-wide settings.
 */
#include "password_paths.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "ambrel/keyfile.h"
#include "ambrel/secret.h"
#include "cryptdir.h"
#include "kvr/keymgmt.h"
#include "library.h"
#include "smart_card.h"
#include "ls/atomic_file.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "ls/zone_mark.h"
#include "status.h"

namespace kvrcrypt {
namespace {

using ambrel::Cr2Error;

// Passed to every LS_FAIL_WITH here as the source of the recorded failure.
constexpr wchar_t kSource[] = L"symmcrypt";
// Step names recorded with each failure, next to the text the user sees.
constexpr wchar_t kEncFailed[] = L"TLSCryptDir::LSEncFil failed!";
constexpr wchar_t kDecFailed[] = L"TLSCryptDir::LSDecFil failed!";
constexpr wchar_t kPasswordFailed[] = L"TLSCryptDir::KVRGetUserPassword failed!";
// LSEncFil leaves sources with this suffix alone and appends it to the target name; LSDecFil
// refuses files without it and names the target from the split name alone.
constexpr wchar_t kExtension[] = L".cr2";

// Guards g_prompt only: Prompt copies it under the lock and calls the copy after releasing it, so
// a prompt that shows a dialog does not hold the lock.
std::mutex g_promptMutex;
TPasswordPrompt g_prompt;
std::function<void(const char*)> g_probe;

// Test hook: reports named moments of a write, such as "target opened" or "replaced"; does nothing
// while no probe is set.
void Probe(const char* moment) {
  if (g_probe) g_probe(moment);
}
// Derivation cost of every key made for new files; read only when KVRGetUserPassword creates
// newKey_.
ambrel::KdfParams g_newKeyCost = ambrel::kDefaultKdfParams;

// A password as UTF-8 for the key derivation, wiped when it goes.
struct TUtf8Secret : ambrel::Secret {
  // Converts with LSU8 and hands the bytes to ambrel::Secret.
  explicit TUtf8Secret(const std::wstring& text) : ambrel::Secret(LSU8(text)) {}
};

// The password(s) of a file in the form the format takes.
struct TCr2Secret {
  // For a single-password file the second string is empty.
  TUtf8Secret first, second;
  TCr2Secret(const std::wstring& a, const std::wstring& b) : first(a), second(b) {}
  // The views point into first and second, so the result is valid only while this object lives.
  ambrel::Cr2Password get() const { return {first.view(), second.view()}; }
};

// The dialog library's file password dialog: a new password is chosen under
// the owner's strength rules; a four-eye pair types both passwords in it.
bool DialogPrompt(TLSOwner* owner, const TPasswordRequest& request, TPasswordAnswer* answer) {
  // A fresh dialog object for each question; the text depends on two bits, so a new file with one
  // password gets XLS_INFO_NEW_FILE_PASSWORD and an existing four-eye file gets
  // XLS_INFO_FILE_PASSWORD_FOUR_EYE.
  std::unique_ptr<TOstrelDyn> dyn = MakeDialogs(owner);
  const std::wstring name = LSFileName(request.file);
  const std::wstring text =
      request.newFile
          ? (request.fourEye ? XLS_INFO_NEW_FILE_PASSWORD_FOUR_EYE(owner) : XLS_INFO_NEW_FILE_PASSWORD(owner))
          : (request.fourEye ? XLS_INFO_FILE_PASSWORD_FOUR_EYE(owner) : XLS_INFO_FILE_PASSWORD(owner));
  // The flags go in and come back out: the dialog can change the secure and smart-card choices,
  // which are read back below.
  int flags = (request.newFile ? KVRDLG_FILE_NEW : 0) | (request.fourEye ? KVRDLG_FILE_FOUR_EYE : 0) |
              (request.secure ? KVRDLG_FILE_SECURE : 0) | (request.smartCard ? KVRDLG_FILE_SMART_CARD : 0);
  bool cancelled = false;
  // When a card reader is named, the card text with file name and reader replaces the chosen text.
  const std::wstring prompt = request.reader.empty()
                                  ? LSFormatText(text, name)
                                  : LSFormatText(XLS_INFO_CARD_PASSWORD(owner), {name, request.reader});
  // Only the dialog's return value decides success; on true, answer holds the typed password and,
  // for a four-eye pair, the second one.
  if (!dyn->DYN_AskFilePassword(nullptr, XLS_TXT_FILE_PASSWORD_TITLE(owner), prompt, request.errorText,
                                KVR_MIN_PASSWORD_SCORE, KVR_MIN_PASSWORD_LENGTH, flags, answer->password,
                                answer->second, cancelled)) {
    return false;
  }
  // Reports whether the secure and smart-card flags were set after the dialog returned.
  answer->secure = (flags & KVRDLG_FILE_SECURE) != 0;
  answer->smartCard = (flags & KVRDLG_FILE_SMART_CARD) != 0;
  return true;
}

// A copy of the prompt, so SetPasswordPrompt can change it while this one runs.
bool Prompt(TLSOwner* owner, const TPasswordRequest& request, TPasswordAnswer* answer) {
  TPasswordPrompt prompt;
  {
    std::lock_guard lock(g_promptMutex);
    prompt = g_prompt;
  }
  // A silent owner with no prompt set gets false, which callers handle as a refused question; a
  // null owner still gets the dialog.
  if (owner && owner->IsSilent() && !prompt) return false;  // nobody to ask
  return prompt ? prompt(owner, request, answer) : DialogPrompt(owner, request, answer);
}

// What went wrong with a password file, in the user's words: the texts a
// user acts on come from the text table, the rest from the format's sentences.
std::wstring Cr2Text(TLSOwner* owner, Cr2Error error) {
  // Only TooCostly has its own text in the table; every other error uses the format's sentence.
  if (error == Cr2Error::TooCostly) return XLS_ERR_KDF_TOO_COSTLY(owner);
  return LSW(ambrel::Cr2ErrorText(error));
}

// A password as UTF-8 straight into wiped memory, with no copy on the way.
ambrel::SecureBytes Utf8Secret(const std::wstring& text) {
  // Two calls: the first measures the UTF-8 size, the second converts into the wiped buffer; an
  // empty or failing conversion yields zero bytes.
  const int size = text.empty() ? 0
                                : WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                      nullptr, 0, nullptr, nullptr);
  ambrel::SecureBytes bytes(static_cast<size_t>(size > 0 ? size : 0));
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        reinterpret_cast<char*>(bytes.data()), size, nullptr, nullptr);
  return bytes;
}

// Borrows the bytes without copying; the view is valid only while bytes lives and is unchanged.
std::string_view View(const ambrel::SecureBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The time stamp a new record carries: day, month, year, hours, minutes and seconds.
std::string TimeStampNow() {
  // Local time, formatted as DD.MM.YYYY hh:mm:ss with zero padding.
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", now.wDay, now.wMonth, now.wYear, now.wHour,
           now.wMinute, now.wSecond);
  return text;
}

// The path a record keeps: the whole path when it fits, else the file name.
std::string RecordPath(const std::wstring& path) {
  // Falls back to name plus extension when the UTF-8 path exceeds kCr2MaxPathBytes, and to an
  // empty string when even that is too long.
  std::string text = LSU8(path);
  if (text.size() <= ambrel::kCr2MaxPathBytes) return text;
  text = LSU8(LSSplitPath(path).name + LSSplitPath(path).extension);
  return text.size() <= ambrel::kCr2MaxPathBytes ? text : std::string();
}

// The last bytes of a file and its size.
bool ReadTail(const std::wstring& path, size_t want, uint64_t* size, std::vector<uint8_t>* tail) {
  // Reads the last min(size, want) bytes: a 10-byte file with want 64 is read whole from offset 0.
  TLSFileReader reader(path, {FILE_SHARE_READ, FILE_FLAG_RANDOM_ACCESS, true, 1 << 20});
  LARGE_INTEGER length{};
  if (!reader || !GetFileSizeEx(reader.Handle(), &length)) return false;
  *size = static_cast<uint64_t>(length.QuadPart);
  const uint64_t n = *size < want ? *size : want;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(*size - n);
  if (!SetFilePointerEx(reader.Handle(), at, nullptr, FILE_BEGIN)) return false;
  tail->assign(static_cast<size_t>(n), 0);
  size_t got = 0;
  if (!reader.Read(tail->data(), tail->size(), &got)) return false;
  // A short read sets ERROR_HANDLE_EOF, so callers that read GetLastError get a code.
  if (got != tail->size()) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

// Copies the first count bytes of a source into a sink.
bool CopyBytes(ambrel::ByteSource& source, TLSAtomicFile& out, uint64_t count) {
  // Copies in pieces of up to 1 MiB, so 2.5 MiB goes as 1, 1 and 0.5 MiB; a short read counts as a
  // failure, as does a failed write.
  std::vector<uint8_t> buffer(1 << 20);
  while (count > 0) {
    const size_t want = count < buffer.size() ? static_cast<size_t>(count) : buffer.size();
    size_t got = 0;
    if (!source.Read(buffer.data(), want, &got) || got != want) return false;
    if (!out.Write(buffer.data(), got)) return false;
    count -= got;
  }
  return true;
}

// The walk below a selected folder, each file with its folder below the start.
class TFileWalk : public TLSDirX2 {
 public:
  using Fn = std::function<bool(const std::wstring&, const std::wstring&)>;
  // Calls fn for each file found, with its path and its folder relative to the walk's start.
  TFileWalk(TLSOwner* owner, Fn fn) : TLSDirX2(owner), fn_(std::move(fn)) {}

 protected:
  bool OnFile(const TLSDirEntry& file) override {
    // Links are passed over, returning true so the walk goes on.
    if (file.IsLink()) return true;
    return fn_(file.path, LSSplitPath(file.relative).folder);
  }

 private:
  Fn fn_;
};

}  // namespace

// Both typed passwords are wiped when the answer goes out of scope.
TPasswordAnswer::~TPasswordAnswer() {
  LSWipeString(password);
  LSWipeString(second);
}

// Replaces the prompt used for every later password question; an empty function restores the
// dialog.
void SetPasswordPrompt(TPasswordPrompt prompt) {
  std::lock_guard lock(g_promptMutex);
  g_prompt = std::move(prompt);
}

// Affects only keys created after the call; existing files keep the cost stored in their records.
void SetNewPasswordKeyCost(const ambrel::KdfParams& params) { g_newKeyCost = params; }

// Set only for tests; called from the write paths without a lock.
void SetPasswordFileWriteProbe(std::function<void(const char* moment)> probe) { g_probe = std::move(probe); }

// Keeps a reference, so the layer must outlive this object.
TPasswordPaths::TPasswordPaths(TCryptLayer& layer) : layer_(layer) {}

// The remembered password is wiped when the object goes.
TPasswordPaths::~TPasswordPaths() { LSWipeString(password_); }

// Always returns false so callers can end with `return Tell(message)`.
bool TPasswordPaths::Tell(const std::wstring& text) {
  // The user reads what went wrong with which file, not only that the operation failed.
  layer_.Run().failureShown = true;
  layer_.Progress().ShowMessage(TLSMsgKind::Error, text);
  return false;
}

// The progress callback captures this and the cancel pointer, so the options must not be used
// after cancel's scope ends; a progress display that refuses the report sets cancel, which the
// format's loop sees.
ambrel::Cr2Options TPasswordPaths::PieceOptions(uint64_t total, std::atomic<bool>* cancel) {
  ambrel::Cr2Options options;
  options.cancel = cancel;
  options.progress = [this, total, cancel](uint64_t done) {
    if (!layer_.Progress().ReportBytes(done, total)) *cancel = true;
  };
  return options;
}

// A path that is no folder, or whose attributes cannot be read, goes straight to fn with an empty
// relative folder; a walk the user cancelled marks the whole run as cancelled.
bool WalkSelected(TCryptLayer& layer, const std::wstring& path, const std::wstring& mask,
                  const std::function<bool(const std::wstring& file, const std::wstring& relative)>& fn) {
  const DWORD attributes = GetFileAttributesW(LSLongPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fn(path, L"");
  TFileWalk walk(layer.Owner(), fn);
  const bool ok = walk.DoDirWalk(path, mask);
  if (walk.IsCancelled()) layer.Run().cancel = true;
  return ok;
}

std::wstring ResultPath(TCryptLayer& layer, const std::wstring& name, const std::wstring& besideFolder,
                        const std::wstring& relativeFolder) {
  // Without a target folder, or when files are only opened, the result lies beside the source.
  const std::optional<std::wstring>& target = layer.Run().targetDir;
  if (!target || layer.Run().options.bOpenOnly) return LSJoinPath(besideFolder, name);
  // Below the target folder, in the same sub-folders as below the selected one.
  const std::wstring folder = relativeFolder.empty() ? *target : LSJoinPath(*target, relativeFolder);
  TLSFile(layer.Owner()).CreateDir(folder);
  return LSJoinPath(folder, name);
}

bool TPasswordPaths::WalkFiles(
    const std::wstring& path, const std::wstring& mask,
    const std::function<bool(const std::wstring& file, const std::wstring& relative)>& fn) {
  return WalkSelected(layer_, path, mask, fn);
}

std::wstring TPasswordPaths::TargetFor(const std::wstring& name, const std::wstring& besideFolder,
                                       const std::wstring& relativeFolder) {
  return ResultPath(layer_, name, besideFolder, relativeFolder);
}

// The counts are stored for the progress display of every file in the walk; the mask takes all
// files.
bool TPasswordPaths::EncryptEntry(const std::wstring& path, uint64_t files, uint64_t bytes) {
  files_ = files;
  bytes_ = bytes;
  return WalkFiles(path, L"*", [this](const std::wstring& file, const std::wstring& relative) {
    return LSEncFil(file, relative);
  });
}

// Only ".cr2" files are walked; decrypted_ is cleared so it lists the results of this entry alone.
bool TPasswordPaths::DecryptEntry(const std::wstring& path, uint64_t files, uint64_t bytes) {
  files_ = files;
  bytes_ = bytes;
  decrypted_.clear();
  return WalkFiles(path, L"*.cr2", [this](const std::wstring& file, const std::wstring& relative) {
    return LSDecFil(file, relative);
  });
}

// True means the empty file is left as it is; an unanswered question, as when the run ends, counts
// as true.
bool TPasswordPaths::SkipEmptyFile(const std::wstring& file) {
  // A run that ends here leaves the file as it is.
  return zeroSizeAnswer_.YesOrNo([&] { return layer_.Questions().AskZeroSize(file); }, layer_.Run().cancel)
      .value_or(true);
}

// Writes into a temporary that replaces target only on Commit; error receives the last system
// error for read and write failures.
ambrel::Cr2Result TPasswordPaths::EncryptInto(const std::wstring& source, const std::wstring& target,
                                              uint64_t size, const ambrel::Cr2PasswordKey& key,
                                              const ambrel::Cr2Info& info, DWORD* error) {
  TLSFileReader reader(source);
  TLSAtomicFile out(target, false);
  if (!reader || !out.Open()) {
    *error = GetLastError();
    return {Cr2Error::ReadFailed, 0};
  }
  Probe("target opened");
  // Room for the data plus one record.
  out.Reserve(size + ambrel::kCr2RecordSize);
  std::atomic<bool> cancel{false};
  TLSAtomicFileSink sink(&out);
  ambrel::Cr2Options options = PieceOptions(size, &cancel);
  int pieces = 0;
  // Wraps the display's report so the probe sees the first piece apart from later ones.
  options.progress = [report = options.progress, &pieces](uint64_t done) {
    report(done);
    Probe(++pieces == 1 ? "first piece" : "further piece");
  };
  ambrel::Cr2Result result = ambrel::EncryptCr2(key, info, reader, sink, options);
  // A cancel raised by the display wins over whatever the format returned.
  if (cancel) result.error = Cr2Error::Cancelled;
  if (result.ok()) Probe("written");
  // An old ".cr2" of that name holds nothing plain: the commit's one-step
  // replace is all it needs, so a write-back is never without a whole file.
  if (result.ok() && !out.Commit()) result.error = Cr2Error::WriteFailed;
  *error = GetLastError();
  if (result.ok()) Probe("replaced");
  return result;  // a file not committed is removed with out
}

// Order matters: the empty-file question comes before the password, so skipping an empty file asks
// for none, and the target questions come after it, so a refused password asks nothing more.
bool TPasswordPaths::LSEncFil(const std::wstring& source, const std::wstring& relativeFolder) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::LSEncFil", "pFile = '%s'", LSU8(source).c_str());
  if (LSEndsWithNoCase(source, kExtension)) return scope.Result(true);  // encrypted already
  uint64_t size = 0;
  if (!TLSFile(owner).FileSize(source, &size)) return scope.Result(false);
  // A refused progress report that is not yet a run cancel is recorded as ERROR_CANCELLED and
  // shown with the file's path.
  if (!layer_.Progress().OnCurrentCryptFile(source, files_, size, bytes_, KVRCRYPT_ENCRYPT_PASSWORD)) {
    if (!layer_.Run().cancel) {
      LS_FAIL_WITH(LSErr(owner), kSource, ERROR_CANCELLED, kEncFailed, source);
      Tell(source);
    }
    return scope.Result(false);
  }
  // An empty file is never removed unasked: it stays, or is encrypted like any other.
  if (size == 0 && SkipEmptyFile(source)) return scope.Result(!layer_.Run().cancel);
  if (!KVRGetUserPassword(source, true)) return scope.Result(false);

  const TLSPathParts parts = LSSplitPath(source);
  // C:\d\r.txt becomes r.txt.cr2, beside the source or below the target folder.
  std::wstring target = TargetFor(parts.name + parts.extension + kExtension, parts.folder, relativeFolder);
  layer_.Run().skip = false;  // a skip answers for this file only
  // A refused overwrite or read-only question ends the file with Run().skip: true when the user
  // chose to skip it, false when the run should stop.
  if (!layer_.Targets().AskExistFile(target) || !layer_.Questions().AskReadOnly(source))
    return scope.Result(layer_.Run().skip);

  // The record keeps the source path, the time of writing and the secure and smart-card choices of
  // the new key.
  ambrel::Cr2Info info;
  info.path = RecordPath(source);
  info.timeStamp = TimeStampNow();
  info.secure = newSecure_;
  info.smartCard = newSmartCard_;
  DWORD error = ERROR_SUCCESS;
  const ambrel::Cr2Result result = EncryptInto(source, target, size, newKey_, info, &error);
  bool ok = result.ok();
  if (!ok) {
    // Cancel spreads to the whole run; other errors show system text for read and write failures
    // and the format's sentence otherwise.
    if (result.error == Cr2Error::Cancelled) {
      layer_.Run().cancel = true;
    } else {
      const std::wstring message =
          LSFormatText(XLS_ERR_CR2_FILE(owner),
                       {source, result.error == Cr2Error::WriteFailed || result.error == Cr2Error::ReadFailed
                                    ? LSSystemErrorText(error)
                                    : LSW(ambrel::Cr2ErrorText(result.error))});
      LS_FAIL_WITH(LSErr(owner), kSource, error, kEncFailed, message);
      Tell(message);
    }
  } else {
    // The target gets the source's attributes, then LSDoKill treats the source as the menu command
    // says, and its result becomes this file's result.
    const DWORD attributes = GetFileAttributesW(LSLongPath(source).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(LSLongPath(target).c_str(), attributes);
    ok = layer_.LSDoKill(static_cast<int>(layer_.Operation().MenuCmd()), source, {});
  }
  // Nothing is logged once the run is cancelled.
  if (layer_.SecureLog() && !layer_.Run().cancel)
    layer_.SecureLog()->Write("encrypt file '%s'! | STATUS: %d", LSU8(source).c_str(), ok);
  return scope.Result(ok);
}

bool TPasswordPaths::LSDecFil(const std::wstring& source, const std::wstring& relativeFolder) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::LSDecFil", "pFile = '%s'", LSU8(source).c_str());
  const TLSPathParts parts = LSSplitPath(source);
  // A file without the suffix is reported as not being a symmetric file.
  if (!LSEndsWithNoCase(source, kExtension)) {
    const std::wstring message =
        LSFormatText(XLS_ERR_NOT_SYMM_FILE(owner), {parts.name + parts.extension, L"CR2"});
    LS_FAIL_WITH(LSErr(owner), kSource, ERROR_BAD_FORMAT, kDecFailed, message);
    return scope.Result(Tell(message));
  }
  uint64_t size = 0;
  if (!TLSFile(owner).FileSize(source, &size)) return scope.Result(false);
  if (!layer_.Progress().OnCurrentCryptFile(source, files_, size, bytes_, KVRCRYPT_DECRYPT_PASSWORD)) {
    if (!layer_.Run().cancel) {
      LS_FAIL_WITH(LSErr(owner), kSource, ERROR_CANCELLED, kDecFailed, source);
      Tell(source);
    }
    return scope.Result(false);
  }
  // The target drops the ".cr2" part of the name.
  std::wstring target = TargetFor(parts.name, parts.folder, relativeFolder);
  bool redirected = false;
  // The write-protect question may move the target elsewhere, reported through redirected.
  if (!layer_.Targets().AskWriteProtect(target, &redirected)) return scope.Result(false);
  if (!KVRGetUserPassword(source, false)) return scope.Result(false);
  // A skip answers for this file only.
  layer_.Run().skip = false;
  if (!layer_.Targets().AskExistFile(target)) return scope.Result(layer_.Run().skip);

  bool ok = DecryptInto(source, target, size, redirected);
  // The password file goes only now that its plain file is whole and verified,
  // as the removal setting of password files says (also for decrypt-any). It
  // stays when the plain file had to go elsewhere (its medium cannot be
  // written) and when the plain files are for viewing (open-only).
  if (ok && !redirected && !layer_.Run().options.bOpenOnly)
    ok = layer_.Removal().RemoveDecryptedSource(source);
  // Logs the decrypt result unless the run was cancelled.
  if (layer_.SecureLog() && !layer_.Run().cancel)
    layer_.SecureLog()->Write("decrypt file '%s'! | STATUS: %d", LSU8(source).c_str(), ok);
  return scope.Result(ok);
}

// Needs fileKey_ opened for this file's record by KVRGetUserPassword or the key search of
// DecryptForOpen; out is opened for the plain size stated in the record.
bool TPasswordPaths::DecryptInto(const std::wstring& source, const std::wstring& target, uint64_t size,
                                 bool redirected) {
  TLSOwner* owner = layer_.Owner();
  TLSFileReader reader(source);
  // Takes the target's name only when the whole file verified.
  TLSPlainFile out(target, [this, &target](const std::function<bool()>& moveIn) {
    return ReplaceWithPlain(moveIn, target);
  });
  const uint64_t plainSize = fileKey_.record().plainSize;
  // An open failure is shown with the system text of its code.
  if (!reader || !out.Open(plainSize)) {
    const DWORD code = GetLastError();
    const std::wstring message = L"'" + source + L"': " + LSSystemErrorText(code);
    LS_FAIL_WITH(LSErr(owner), kSource, code, kDecFailed, message);
    return Tell(message);
  }
  std::atomic<bool> cancel{false};
  const ambrel::Cr2Result result =
      ambrel::DecryptCr2(fileKey_, reader, &out, PieceOptions(plainSize, &cancel));
  const bool ok = result.ok();
  if (!ok) {
    const DWORD error = GetLastError();
    // Either a cancel reported by the format or one raised by the display cancels the run.
    if (result.error == Cr2Error::Cancelled || cancel) {
      layer_.Run().cancel = true;
    } else {
      std::wstring text = result.error == Cr2Error::WriteFailed ? LSSystemErrorText(error)
                                                                : LSW(ambrel::Cr2ErrorText(result.error));
      // Length errors show the file's size against the plain size the record expects, instead of
      // the format's generic sentence.
      if (result.error == Cr2Error::Truncated || result.error == Cr2Error::Extended)
        text = LSW(ambrel::Cr2LengthMessage(size, plainSize));
      const std::wstring message = LSFormatText(XLS_ERR_CR2_FILE(owner), {source, text});
      LS_FAIL_WITH(LSErr(owner), kSource, error, kDecFailed, message);
      Tell(message);
    }
  } else {
    // The plain file gets the source's attributes, marked read-only when it was redirected.
    DWORD attributes = GetFileAttributesW(LSLongPath(source).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (redirected) attributes |= FILE_ATTRIBUTE_READONLY;
      SetFileAttributesW(LSLongPath(target).c_str(), attributes);
    }
    // Collected for the caller of DecryptEntry or DecryptForOpen.
    decrypted_.push_back(target);
    LSCopyZoneMark(source, target);  // a downloaded file's plain form is as untrusted as it
  }
  return ok;
}

// Runs when the plain file is complete; the layer's Replace does the move and reports its own
// moments to the probe.
bool TPasswordPaths::ReplaceWithPlain(const std::function<bool()>& moveIn, const std::wstring& target) {
  Probe("plain written");
  if (!layer_.Targets().Replace(target, moveIn, Probe)) return false;
  Probe("old wiped");
  return true;
}

// Decrypts one file into copy for viewing and remembers which key opened it, so StoreBack can
// encrypt changes with the same key.
bool TPasswordPaths::DecryptForOpen(const std::wstring& source, const std::wstring& copy) {
  TLSTraceScope scope(Trace(layer_.Owner()), "TLSCryptDir::LSDecFil", "pFile = '%s'", LSU8(source).c_str());
  opened_.reset();
  uint64_t size = 0;
  if (!TLSFile(layer_.Owner()).FileSize(source, &size)) return scope.Result(false);
  // The progress display counts this as one file of size bytes.
  if (!layer_.Progress().OnCurrentCryptFile(source, 1, size, size, KVRCRYPT_DECRYPT_PASSWORD))
    return scope.Result(false);
  if (!KVRGetUserPassword(source, false)) return scope.Result(false);
  // The key that opened it writes the changes back: no second question, and
  // a protected file that went meanwhile is made again.
  for (size_t i = keys_.size(); i-- > 0 && !opened_;) {
    ambrel::Cr2FileKey probe;
    if (keys_[i].Fits(fileKey_.record()) &&
        ambrel::Cr2FileKey::Open(fileKey_.record(), keys_[i], &probe) == Cr2Error::Ok)
      opened_ = i;
  }
  // The record's info is kept for the write-back, which changes only its time stamp.
  openedInfo_ = fileKey_.info();
  decrypted_.clear();
  // Without a matching key nothing is decrypted.
  const bool ok = opened_ && DecryptInto(source, copy, size, false);
  if (layer_.SecureLog() && !layer_.Run().cancel)
    layer_.SecureLog()->Write("decrypt file '%s'! | STATUS: %d", LSU8(source).c_str(), ok);
  return scope.Result(ok);
}

// Fails at once when no DecryptForOpen found a key; otherwise the copy is encrypted over file with
// the opening key.
bool TPasswordPaths::StoreBack(const std::wstring& copy, const std::wstring& file) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::DoUpdateTmpFil", "pFile = '%s'", LSU8(file).c_str());
  uint64_t size = 0;
  if (!opened_ || !TLSFile(owner).FileSize(copy, &size)) return scope.Result(false);
  ambrel::Cr2Info info = openedInfo_;
  info.timeStamp = TimeStampNow();
  // Read before the write replaces the file, then put back on the new one.
  const DWORD attributes = GetFileAttributesW(LSLongPath(file).c_str());
  DWORD error = ERROR_SUCCESS;
  const ambrel::Cr2Result result = EncryptInto(copy, file, size, keys_[*opened_], info, &error);
  if (!result.ok()) {
    // Restores the code EncryptInto saw, so the recorded failure carries it.
    SetLastError(error);
    LS_FAIL(LSErr(owner), kSource, L"TLSCryptDir::DoUpdateTmpFil failed!");
  } else {
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(LSLongPath(file).c_str(), attributes);
    LSCopyZoneMark(copy, file);  // the new file replaced the old one and its mark: the copy has it
  }
  if (layer_.SecureLog())
    layer_.SecureLog()->Write("update file '%s'! | STATUS: %d", LSU8(file).c_str(), result.ok());
  return scope.Result(result.ok());
}

// Needs found from ReadRecord for the same file with an old-style trailer.
bool TPasswordPaths::ConvertOldTrailer(const std::wstring& file, const TFoundRecord& found) {
  // The data and the converted record as a new file that replaces the old one
  // in one step: a crash leaves the old file or the new one. The old file must
  // still end in the trailer that was read and opened.
  const uint64_t plainSize = found.fileSize - ambrel::kCr2OldRecordSize;
  TLSAtomicFile out(file, false);
  bool ok = out.Open();
  bool same = true;
  if (ok) {
    TLSFileReader reader(file);
    ok = reader && CopyBytes(reader, out, plainSize);
    // One byte more than the trailer is read, so a file that grew since ReadRecord yields a longer
    // read and fails the comparison.
    uint8_t trailer[ambrel::kCr2OldRecordSize + 1];
    size_t got = 0;
    ok = ok && reader.Read(trailer, sizeof trailer, &got);
    // A failed read keeps same true, so the system error is reported; a changed trailer is
    // reported as ERROR_FILE_INVALID.
    same = !ok || (got == ambrel::kCr2OldRecordSize &&
                   std::equal(found.oldTrailer.begin(), found.oldTrailer.end(), trailer));
    Probe("old file read");
    ok = ok && same && out.Write(found.record, sizeof found.record);
  }  // the old file is closed before it is replaced
  // Commit runs only when the data and the new record were written.
  ok = ok && out.Commit();
  if (!ok) {
    const DWORD code = same ? GetLastError() : ERROR_FILE_INVALID;
    const std::wstring message = L"'" + file + L"': " + LSSystemErrorText(code);
    LS_FAIL_WITH(LSErr(layer_.Owner()), kSource, code, kPasswordFailed, message);
    return Tell(message);
  }
  Probe("converted");
  if (layer_.SecureLog())
    layer_.SecureLog()->Write("convert symmetric info of file '%s'! | STATUS: %d", LSU8(file).c_str(), 1);
  return true;
}

// Reads the file's last kCr2TailSize bytes, finds the record in old or new form, parses it and
// checks it against the file size; every failure is shown to the user and returns false.
bool TPasswordPaths::ReadRecord(const std::wstring& file, TFoundRecord* found, ambrel::Cr2Record* record) {
  TLSOwner* owner = layer_.Owner();
  const TLSPathParts parts = LSSplitPath(file);
  const std::wstring notSymm =
      LSFormatText(XLS_ERR_NOT_SYMM_FILE(owner), {parts.name + parts.extension, L"CR2"});
  uint64_t size = 0;
  std::vector<uint8_t> tail;
  if (!ReadTail(file, ambrel::kCr2TailSize, &size, &tail)) {
    const DWORD code = GetLastError();
    const std::wstring message = L"'" + file + L"': " + LSSystemErrorText(code);
    LS_FAIL_WITH(LSErr(owner), kSource, code, kPasswordFailed, message);
    return Tell(message);
  }
  found->fileSize = size;
  found->oldTrailer.clear();
  ambrel::Cr2Found where;
  Cr2Error error = ambrel::FindCr2Record(tail, size, &where);
  if (error == Cr2Error::Ok && where.old) {
    // Converted in memory only: the file is rewritten once the record opened.
    found->oldTrailer.assign(tail.end() - ambrel::kCr2OldRecordSize, tail.end());
    error = ambrel::ConvertOldCr2Record(found->oldTrailer, size, found->record);
    if (error != Cr2Error::Ok) {
      const std::wstring message = LSFormatText(XLS_ERR_CR2_FILE(owner), {file, Cr2Text(owner, error)});
      LS_FAIL_WITH(LSErr(owner), kSource, ERROR_BAD_FORMAT, kPasswordFailed, message);
      return Tell(message);
    }
    // The size the file will have once the old trailer is replaced by a new record, so the size
    // check matches the converted form.
    size += ambrel::kCr2RecordSize - ambrel::kCr2OldRecordSize;  // as it will be
  } else if (error == Cr2Error::Ok) {
    // A new-form record is the last kCr2RecordSize bytes.
    std::copy(tail.end() - ambrel::kCr2RecordSize, tail.end(), found->record);
  }
  if (error == Cr2Error::Ok) {
    error = ambrel::ParseCr2Record(ambrel::ByteView(found->record, ambrel::kCr2RecordSize), record);
    if (error == Cr2Error::Ok) error = ambrel::CheckCr2FileSize(*record, size);
  }
  // NotCr2 gets the not-symmetric text, length errors the size comparison, all others the error's
  // own text.
  switch (error) {
    case Cr2Error::Ok:
      return true;
    case Cr2Error::NotCr2:
      LS_FAIL_WITH(LSErr(owner), kSource, ERROR_BAD_FORMAT, kPasswordFailed, notSymm);
      return Tell(notSymm);
    case Cr2Error::Truncated:
    case Cr2Error::Extended: {
      const std::wstring message =
          LSFormatText(XLS_ERR_CR2_FILE(owner), {file, LSW(ambrel::Cr2LengthMessage(size, where.plainSize))});
      LS_FAIL_WITH(LSErr(owner), kSource, ERROR_BAD_FORMAT, kPasswordFailed, message);
      return Tell(message);
    }
    default: {
      const std::wstring message = LSFormatText(XLS_ERR_CR2_FILE(owner), {file, Cr2Text(owner, error)});
      LS_FAIL_WITH(LSErr(owner), kSource, ERROR_BAD_FORMAT, kPasswordFailed, message);
      return Tell(message);
    }
  }
}

// On success fileKey_ holds the opened file key and the derived key is added to keys_, so later
// files with the same salt and cost need no new derivation; quiet leaves wrong attempts out of the
// secure log.
Cr2Error TPasswordPaths::DoCheckPassword(const ambrel::Cr2Password& password, const ambrel::Cr2Record& record,
                                         bool quiet) {
  // The derivation may take seconds: the progress display's Cancel ends the
  // wait (the worker finishes alone, its key discarded).
  std::atomic<bool> cancel{layer_.Run().cancel};
  const ambrel::Cr2Wait wait{&cancel, [this, &cancel] {
                               if (!layer_.Progress().StillWanted()) cancel = true;
                             }};
  ambrel::Cr2PasswordKey key;
  Cr2Error error = ambrel::Cr2PasswordKey::ForRecord(password, record, &key, wait);
  // A cancelled derivation cancels the run and is not logged.
  if (error == Cr2Error::Cancelled) {
    layer_.Run().cancel = true;
    return error;
  }
  if (error == Cr2Error::Ok) error = ambrel::Cr2FileKey::Open(record, key, &fileKey_);
  if (error == Cr2Error::Ok) keys_.push_back(std::move(key));
  if (layer_.SecureLog() && (error == Cr2Error::Ok || !quiet)) {
    layer_.SecureLog()->Write(
        error == Cr2Error::Ok ? "enter correct password! | STATUS: %d" : "enter wrong password! | STATUS: %d",
        error == Cr2Error::Ok);
  }
  return error;
}

// Keeps a single password as the one tried first for later files and hands it to the format's
// last-password store.
void TPasswordPaths::Remember(const std::wstring& first, const std::wstring& second) {
  if (!second.empty()) return;  // a four-eye pair is never kept
  // Skips the copy when first is password_ itself, which would otherwise be wiped before being
  // copied.
  if (&first != &password_) {
    LSWipeString(password_);
    password_ = first;
  }
  const TUtf8Secret secret(first);
  ambrel::Cr2LastPassword::Set(secret.view());
}

// Replaces the kept password with the UTF-8 one converted to UTF-16; an empty or unconvertible
// input leaves it empty after the wipe.
void TPasswordPaths::RememberUtf8(const ambrel::SecureBytes& password) {
  // Converted straight into the kept string, which is wiped when it changes or goes.
  LSWipeString(password_);
  const char* text = reinterpret_cast<const char*>(password.data());
  const int size = static_cast<int>(password.size());
  const int length = size > 0 ? MultiByteToWideChar(CP_UTF8, 0, text, size, nullptr, 0) : 0;
  if (length > 0) {
    password_.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, text, size, password_.data(), length);
  }
  ambrel::Cr2LastPassword::Set(View(password));
}

// Tries, in order: the keys made earlier, then for single-password files the kept password, the
// format's last password and the run's password. A wrong password moves to the next candidate; any
// other error stops, and damaged is set unless it was a cancel.
bool TPasswordPaths::TryKnownPasswords(const ambrel::Cr2Record& record, bool* damaged) {
  *damaged = false;
  // A key made earlier in this operation for the same salt and cost: no new derivation.
  for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
    if (key->Fits(record) && ambrel::Cr2FileKey::Open(record, *key, &fileKey_) == Cr2Error::Ok) return true;
  }
  // Four-eye and smart-card files are never tried with stored passwords.
  const bool single = !(record.flags & ambrel::kCr2FlagFourEye) && record.smartCard == 0;
  if (!single) return false;
  // Each as UTF-8 in wiped memory, as the derivation takes it.
  std::vector<ambrel::SecureBytes> candidates;
  if (!password_.empty()) candidates.push_back(Utf8Secret(password_));
  ambrel::SecureBytes last;
  if (ambrel::Cr2LastPassword::Get(&last)) candidates.push_back(std::move(last));
  if (!layer_.Run().password.empty()) candidates.push_back(Utf8Secret(layer_.Run().password.str()));
  for (const ambrel::SecureBytes& candidate : candidates) {
    const Cr2Error error = DoCheckPassword({View(candidate), {}}, record, true);
    if (error == Cr2Error::Ok) {
      RememberUtf8(candidate);
      return true;
    }
    if (error != Cr2Error::WrongPassword) {
      *damaged = error != Cr2Error::Cancelled;
      break;
    }
  }
  return false;
}

// False when the prompt fails or returns an empty password, or an empty second one for a four-eye
// file.
bool TPasswordPaths::AskPassword(const TPasswordRequest& request, std::wstring* first, std::wstring* second,
                                 TPasswordAnswer* choices) {
  TLSOwner* owner = layer_.Owner();
  if (!Prompt(owner, request, choices)) return false;
  *first = choices->password;
  if (request.fourEye) *second = choices->second;
  return !first->empty() && (!request.fourEye || !second->empty());
}

// Takes the request by value, so the reader and cleared error text stay local. Each reader gets
// its own question; true on the first that opens the record, false on a refused question, a cancel
// or when all were wrong.
bool TPasswordPaths::SearchCardReaders(const ambrel::Cr2Record& record, TPasswordRequest request) {
  request.errorText.clear();
  for (const std::wstring& reader : CardReadersToSearch(layer_.Owner())) {
    request.reader = reader;
    std::wstring first, second;
    TPasswordAnswer answer;
    if (!AskPassword(request, &first, &second, &answer)) return false;
    const TCr2Secret secret(first, second);
    const Cr2Error error = DoCheckPassword(secret.get(), record, true);
    if (error == Cr2Error::Ok) Remember(first, second);
    LSWipeString(first);
    LSWipeString(second);
    if (error == Cr2Error::Ok) return true;
    if (error == Cr2Error::Cancelled) return false;
  }
  return false;
}

// For a new file returns with newKey_ ready; for an existing file returns with fileKey_ opened
// and, for an old-form file, the file rewritten in the new form.
bool TPasswordPaths::KVRGetUserPassword(const std::wstring& file, bool newFile) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::KVRGetUserPassword", "pFile = '%s', bNew = %d",
                      LSU8(file).c_str(), newFile);
  std::wstring first, second;
  const auto wipe = [&] {
    LSWipeString(first);
    LSWipeString(second);
  };
  if (newFile) {
    // One key for every file of the operation.
    if (newKey_.valid()) return scope.Result(true);  // one key for every file of the operation
    TPasswordAnswer choices;
    // The run's password serves only operations without the four-eye rule; when it is used, secure
    // and smart-card come from the unasked answer.
    if (!layer_.Run().password.empty() && !layer_.Operation().FourEye()) {
      first = layer_.Run().password.str();
    } else if (!AskPassword({true, layer_.Operation().FourEye(), false, false, file, L""}, &first, &second,
                            &choices)) {
      wipe();
      layer_.Run().cancel = true;
      return scope.Result(false);
    }
    newSecure_ = choices.secure;
    newSmartCard_ = choices.smartCard;
    const TCr2Secret secret(first, second);
    // Created at the cost set by SetNewPasswordKeyCost.
    const Cr2Error error = ambrel::Cr2PasswordKey::Create(secret.get(), g_newKeyCost, &newKey_);
    if (error == Cr2Error::Ok) Remember(first, second);
    wipe();
    if (error != Cr2Error::Ok) {
      const std::wstring message =
          LSFormatText(XLS_ERR_CR2_FILE(owner), {file, LSW(ambrel::Cr2ErrorText(error))});
      LS_FAIL_WITH(LSErr(owner), kSource, ERROR_INVALID_PASSWORD, kPasswordFailed, message);
      return scope.Result(Tell(message));
    }
    return scope.Result(true);
  }

  ambrel::Cr2Record record;
  TFoundRecord found;
  // Reading the record shows its own failure; opening it shows its own too.
  if (!ReadRecord(file, &found, &record)) return scope.Result(false);
  if (!OpenRecord(file, record)) return scope.Result(false);
  // An older file is rewritten in the new form only now that its record opened.
  return scope.Result(found.oldTrailer.empty() || ConvertOldTrailer(file, found));
}

// Loops while the answer is a wrong password: each round asks again with the wrong-password text,
// and a smart-card file searches the card readers once after its first wrong answer.
bool TPasswordPaths::OpenRecord(const std::wstring& file, const ambrel::Cr2Record& record) {
  TLSOwner* owner = layer_.Owner();
  std::wstring first, second;
  const auto wipe = [&] {
    LSWipeString(first);
    LSWipeString(second);
  };
  bool damaged = false;
  // A cancel during that search ends without a message.
  if (TryKnownPasswords(record, &damaged)) return true;
  if (layer_.Run().cancel) return false;
  TPasswordRequest request{false,
                           (record.flags & ambrel::kCr2FlagFourEye) != 0,
                           record.smartCard != 0,
                           (record.flags & ambrel::kCr2FlagSecure) != 0,
                           file,
                           L""};
  // A damaged record skips the loop and goes straight to the error message.
  Cr2Error error = damaged ? Cr2Error::Damaged : Cr2Error::WrongPassword;
  bool cardSearched = false;
  while (error == Cr2Error::WrongPassword && !cardSearched) {
    // A silent run given a password does not ask again; the wrong password is reported.
    if (owner && owner->IsSilent() && !layer_.Run().password.empty()) break;  // the given password was wrong
    TPasswordAnswer choices;
    if (!AskPassword(request, &first, &second, &choices)) {
      wipe();
      layer_.Run().cancel = true;
      return false;
    }
    const TCr2Secret secret(first, second);
    error = DoCheckPassword(secret.get(), record, false);
    // A derivation cancelled from the progress display has already cancelled the run.
    if (error == Cr2Error::Cancelled) {
      wipe();
      return false;
    }
    if (error == Cr2Error::Ok) Remember(first, second);
    wipe();
    // Only the first wrong answer leads to the reader search, since cardSearched ends the loop.
    if (error == Cr2Error::WrongPassword && request.smartCard) {
      cardSearched = true;
      if (SearchCardReaders(record, request)) error = Cr2Error::Ok;
    }
    request.errorText = XLS_ERR_WRONG_PASSWORD(owner);
  }
  if (error == Cr2Error::Ok) return true;
  if (layer_.Run().cancel) return false;
  // A fruitless card search cancels the run after the message is shown.
  if (cardSearched) layer_.Run().cancel = true;  // no card held the password either
  const std::wstring text =
      error == Cr2Error::WrongPassword ? XLS_ERR_WRONG_PASSWORD(owner) : Cr2Text(owner, error);
  const std::wstring message = LSFormatText(XLS_ERR_CR2_FILE(owner), {file, text});
  LS_FAIL_WITH(LSErr(owner), kSource, ERROR_INVALID_PASSWORD, kPasswordFailed, message);
  return Tell(message);
}

}  // namespace kvrcrypt
