/*
 * Encrypts or decrypts one file, or a whole folder tree, into a target path with a box key, and
 * reports progress, finished files and failures to the caller's sink. TStoreRun handles a single
 * file directly and walks a folder through the TLSDirX2 callbacks, recreating each folder under
 * the target and turning each file into one stream transform. The sink's failed callback decides
 * after each failure whether the run goes on. The cancel flag is checked before each item and is
 * also handed to the stream. LSTransformStored runs one TStoreRun inside a trace scope.
 */
#include "ls/stored_transform.h"

#include "ls/atomic_file.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "ls/walk.h"

namespace {

// One transform: its files one by one, a folder through the walk.
class TStoreRun : public TLSDirX2 {
 public:
  // key, options and sink are held by reference, so they must outlive the run; LSTransformStored
  // only uses the object within one expression.
  TStoreRun(TLSOwner* owner, TLSStoreWay way, const ambrel::BoxKey& key, const TLSStoreOptions& options,
            const TLSStoreSink& sink)
      : TLSDirX2(owner), way_(way), key_(key), options_(options), sink_(sink) {}

  TLSStoreResult Run(const std::wstring& source, const std::wstring& target) {
    TLSDirEntry root;
    if (Stopped()) return TLSStoreResult::Cancelled;
    // A transform into its own source is refused with ERROR_INVALID_PARAMETER.
    if (LSIsSamePath(source, target)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      Fail(target);
    } else if (!LSGetDirEntry(source, &root)) {
      Fail(source);
    } else if (!root.IsFolder()) {
      File(source, target);
    } else if (options_.extension.empty()) {
      SetLastError(ERROR_DIRECTORY);
      Fail(source);
    } else if (!TLSFile(Owner()).CreateDir(target)) {
      Fail(target);
    } else {
      targetRoot_ = target;
      // The walk also returns false when a callback ended it or it was cancelled; only otherwise
      // does the false mean an unlisted folder.
      if (!DoDirWalk(source) && !ended_ && !cancelled_) failed_ = true;  // a folder that could not be listed
    }
    // Cancellation wins over earlier failures.
    if (cancelled_) return TLSStoreResult::Cancelled;
    return failed_ ? TLSStoreResult::Failed : TLSStoreResult::Done;
  }

 private:
  bool Encrypting() const { return way_ == TLSStoreWay::Encrypt; }
  // Whether the caller cancelled: the transform then ends before its next item.
  bool Stopped() {
    // The flag is optional; once it has been seen set, cancelled_ stays true.
    if (sink_.cancel && sink_.cancel->load()) cancelled_ = true;
    return cancelled_;
  }

  // Reports a failure (GetLastError() is the system's code); false when the
  // transform ends with it.
  bool Fail(const std::wstring& path, ambrel::StreamError stream = ambrel::StreamError::Ok) {
    TLSStoreFailure failure{path, 0, stream};
    // The code is taken from GetLastError only when SystemRefused says the system refused;
    // otherwise it stays 0.
    if (failure.SystemRefused()) failure.code = GetLastError();
    failed_ = true;
    // Without a failed callback, or when it returns false, the transform ends.
    ended_ = !(sink_.failed && sink_.failed(failure));
    return !ended_;
  }

  bool OnDirIn(const TLSDirEntry& folder) override {
    if (Stopped()) return false;
    // A linked folder is not recreated; true lets the walk go on.
    if (folder.IsLink()) return true;
    return TLSFile(Owner()).CreateDir(LSJoinPath(targetRoot_, folder.relative)) ||
           Fail(LSJoinPath(targetRoot_, folder.relative));
  }

  bool OnFile(const TLSDirEntry& file) override {
    if (file.IsLink()) return true;
    const std::wstring& extension = options_.extension;
    // With ".box", "a\b.txt" becomes "a\b.txt.box" under the target.
    if (Encrypting()) return File(file.path, LSJoinPath(targetRoot_, file.relative) + extension);
    // Decrypting skips files without the extension, and a file named only by it; "b.txt.box"
    // becomes "b.txt".
    if (file.name.size() <= extension.size() || !LSEndsWithNoCase(file.name, extension)) return true;
    const std::wstring relative = file.relative.substr(0, file.relative.size() - extension.size());
    return File(file.path, LSJoinPath(targetRoot_, relative));
  }

  TLSFileReader OpenSource(const std::wstring& source) const {
    TLSFileReader reader(source, options_.reader);
    // Only when readWhileWritten is set and another handle blocked the open is it retried with
    // full sharing.
    if (!reader && options_.readWhileWritten && GetLastError() == ERROR_SHARING_VIOLATION) {
      TLSFileReader::TOptions shared = options_.reader;
      shared.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      return TLSFileReader(source, shared);
    }
    return reader;
  }

  // One file; false when the transform ends here (cancelled, or a failure
  // that the sink does not go on after).
  bool File(const std::wstring& source, const std::wstring& target) {
    if (Stopped()) return false;
    TLSFileReader reader = OpenSource(source);
    if (!reader) return Fail(source);
    LARGE_INTEGER size{};
    // Only the progress total uses the size; if the call fails the total is 0.
    GetFileSizeEx(reader.Handle(), &size);

    // Encryption writes to the atomic file and decryption to the plain one; only the opened one is
    // used.
    TLSAtomicFile sealed(target, false);
    TLSPlainFile plain(target);  // takes the target's name only when the whole file verified
    if (!(Encrypting() ? sealed.Open() : plain.Open())) return Fail(target);

    TLSAtomicFileSink writer(&sealed);
    ambrel::StreamOptions options;
    options.cancel = sink_.cancel;
    if (sink_.progress) {
      const uint64_t total = static_cast<uint64_t>(size.QuadPart);
      // Captures by reference: the callback is valid only while the stream runs, within this call.
      options.progress = [&](uint64_t done) { sink_.progress(source, done, total); };
    }
    const ambrel::StreamResult result = Encrypting() ? ambrel::EncryptStream(key_, reader, writer, options)
                                                     : ambrel::DecryptStream(key_, reader, plain, options);
    if (!result.ok()) {
      // Saved before Abandon, which may change the last error.
      const DWORD ioError = GetLastError();
      sealed.Abandon();
      SetLastError(ioError);
      // A cancelled stream is no failure and reaches no sink callback.
      if (result.error == ambrel::StreamError::Cancelled) {
        cancelled_ = true;
        return false;
      }
      // A write error names the target, every other stream error the source.
      return Fail(result.error == ambrel::StreamError::WriteFailed ? target : source, result.error);
    }
    // The encrypted file takes its name only here; a failed commit fails the file.
    if (Encrypting() && !sealed.Commit()) return Fail(target);
    if (sink_.done) sink_.done(source, target);
    return true;
  }

  const TLSStoreWay way_;
  const ambrel::BoxKey& key_;
  const TLSStoreOptions& options_;
  const TLSStoreSink& sink_;
  std::wstring targetRoot_;
  bool failed_ = false;     // an item failed
  bool ended_ = false;      // ... and the sink ended the transform with it
  bool cancelled_ = false;  // the caller cancelled, and the transform ended
};

}  // namespace

TLSStoreResult LSTransformStored(TLSOwner* owner, TLSStoreWay way, const ambrel::BoxKey& key,
                                 const std::wstring& source, const std::wstring& target,
                                 const TLSStoreOptions& options, const TLSStoreSink& sink) {
  TLSTraceScope trace(LSLog(owner), "LSTransformStored", "%s %s -> %s",
                      way == TLSStoreWay::Encrypt ? "encrypt" : "decrypt", LSU8(source).c_str(),
                      LSU8(target).c_str());
  const TLSStoreResult result = TStoreRun(owner, way, key, options, sink).Run(source, target);
  // The trace records whether the run succeeded; the result itself is passed on unchanged.
  return trace.Result(result == TLSStoreResult::Done) ? TLSStoreResult::Done : result;
}
