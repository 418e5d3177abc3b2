#include "kvr/symmcrypt.h"

#include <cstring>

#include "ambrel/keyrecord.h"
#include "ambrel/stream.h"
#include "ls/atomic_file.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "ls/walk.h"

namespace {

constexpr wchar_t kSource[] = L"KVRSymm";
constexpr wchar_t kSummary[] = L"TKeyMgmt::DoSymmCrypt failed!";
constexpr const wchar_t* kDefaultExtension = L".amb";

// Stored and plain files are read through a handle shared for reading only: a
// file that another program is writing cannot be opened.
TLSFileReader::TOptions SourceOptions() {
  TLSFileReader::TOptions options;
  options.flagsAndAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  options.chunk = 64 << 20;  // 64 MiB a read
  return options;
}

class Transform {
 public:
  Transform(TLSOwner* owner, TLSCryptAPI* context, DWORD menuCmd, const ambrel::BoxKey& key,
            std::atomic<bool>* cancel)
      : owner_(owner), context_(context), menuCmd_(menuCmd), key_(key), cancel_(cancel) {}

  bool Run(const std::wstring& source, const std::wstring& target) {
    TLSDirEntry root;
    if (!LSGetDirEntry(source, &root)) return SystemFailure(__LINE__, source);
    if (root.IsFolder()) return Folder(root, target);
    return File(source, target);
  }

 private:
  bool Encrypting() const { return menuCmd_ == KVR_CMD_ENCRYPT; }
  const std::wstring Extension() const {
    return context_ && context_->extension ? context_->extension : kDefaultExtension;
  }

  bool SystemFailure(int line, const std::wstring& path) {
    const DWORD code = GetLastError();
    LS_TRACE_LOG(LSLog(owner_), 3, "DoSymmCrypt: %s: error %lu", LSU8(path).c_str(), code);
    SetDefError(LSErr(owner_), false, kSource, line, code, kSummary);
    return false;
  }

  bool StreamFailure(ambrel::StreamError error, const std::wstring& path) {
    if (error == ambrel::StreamError::Cancelled) return false;
    LS_TRACE_LOG(LSLog(owner_), 3, "DoSymmCrypt: %s: %s", LSU8(path).c_str(), ambrel::StreamErrorText(error));
    SetLSErrorText(LSErr(owner_), 1001, kSummary, LSW(ambrel::StreamErrorText(error)) + L" (" + path + L")");
    return false;
  }

  bool File(const std::wstring& source, const std::wstring& target) {
    if (LSEqualNoCase(source, target)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return SystemFailure(__LINE__, target);
    }
    TLSFileReader reader(source, SourceOptions());
    if (!reader) return SystemFailure(__LINE__, source);
    LARGE_INTEGER size{};
    GetFileSizeEx(reader.Handle(), &size);

    // A decrypted target takes its name only when the whole file verified.
    TLSAtomicFile sealed(target, false);
    TLSPlainFile plain(target);
    if (!(Encrypting() ? sealed.Open() : plain.Open())) return SystemFailure(__LINE__, target);

    TLSAtomicFileSink writer(&sealed);
    ambrel::StreamOptions options;
    options.cancel = cancel_;
    if (context_ && context_->progress) {
      const uint64_t total = static_cast<uint64_t>(size.QuadPart);
      options.progress = [&](uint64_t done) { context_->progress(source, done, total); };
    }
    const ambrel::StreamResult result = Encrypting() ? ambrel::EncryptStream(key_, reader, writer, options)
                                                     : ambrel::DecryptStream(key_, reader, plain, options);
    if (!result.ok()) {
      const DWORD ioError = GetLastError();
      sealed.Abandon();
      if (result.error == ambrel::StreamError::WriteFailed ||
          result.error == ambrel::StreamError::ReadFailed) {
        SetLastError(ioError);
        return SystemFailure(__LINE__, result.error == ambrel::StreamError::ReadFailed ? source : target);
      }
      return StreamFailure(result.error, source);
    }
    if (Encrypting() && !sealed.Commit()) return SystemFailure(__LINE__, target);
    LS_TRACE_LOG(LSLog(owner_), 4, "DoSymmCrypt: %s %s -> %s", Encrypting() ? "encrypted" : "decrypted",
                 LSU8(source).c_str(), LSU8(target).c_str());
    return true;
  }

  // The whole tree below source, recreated below target. Every item is tried;
  // the result is false when any failed. Links met below source (files or
  // folders) are left alone.
  bool Folder(const TLSDirEntry& source, const std::wstring& target) {
    if (!CreateDirectoryW(LSLongPath(target).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return SystemFailure(__LINE__, target);
    }
    bool ok = true;
    const std::wstring extension = Extension();
    const bool listed = LSForEachEntry(source, [&](const TLSDirEntry& entry) {
      if (cancel_ && cancel_->load()) return false;
      if (entry.IsLink()) return true;
      const std::wstring to = LSJoinPath(target, entry.name);
      if (entry.IsFolder()) {
        ok = Folder(entry, to) && ok;
      } else if (Encrypting()) {
        ok = File(entry.path, to + extension) && ok;
      } else if (entry.name.size() > extension.size() && LSEndsWithNoCase(entry.name, extension)) {
        ok = File(entry.path, to.substr(0, to.size() - extension.size())) && ok;
      }
      return true;
    });
    return listed ? ok : SystemFailure(__LINE__, source.path);
  }

  TLSOwner* owner_;
  TLSCryptAPI* context_;
  DWORD menuCmd_;
  const ambrel::BoxKey& key_;
  std::atomic<bool>* cancel_;
};

}  // namespace

bool DoSymmCryptInit(TLSOwner* owner, TLSCryptAPI* context) {
  if (!context) return false;
  if (!context->extension) context->extension = kDefaultExtension;
  context->initialised = ambrel::CryptoInit();
  if (!context->initialised) {
    SetLSErrorText(LSErr(owner), 1001, L"TKeyMgmt::DoSymmCryptInit failed!",
                   L"The cryptographic library could not be initialised.");
  }
  return context->initialised;
}

bool DoSymmCrypt(TLSOwner* owner, TLSCryptAPI* context, DWORD menuCmd, DWORD method,
                 const std::wstring& source, const std::wstring& target, int current, int maximum,
                 const uint8_t* keyMaterial, DWORD keyLength, bool /*restCrypt*/, std::atomic<bool>* cancel) {
  TLSTraceScope trace(LSLog(owner), "TKeyMgmt::DoSymmCrypt", "%lu (%d/%d)", menuCmd, current, maximum);
  bool ok = false;
  ambrel::BoxKey key;
  ambrel::LS_DEVICE_KEY_TAG record{};
  if (keyMaterial) std::memcpy(record.keyMaterial, keyMaterial, sizeof record.keyMaterial);
  record.keyLength = keyLength;
  record.method = method;
  record.marker = ambrel::kKeyRecordMarker;
  if (menuCmd != KVR_CMD_ENCRYPT && menuCmd != KVR_CMD_DECRYPT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    SetDefError(LSErr(owner), false, kSource, __LINE__, GetLastError(), kSummary);
  } else if (!keyMaterial || !ambrel::UnpackKeyMaterial(record, &key)) {
    SetLSErrorText(LSErr(owner), 1002, kSummary, XLS_ERR_NO_SESSION_KEY(owner));
  } else if (context && !context->initialised && !DoSymmCryptInit(owner, context)) {
    // recorded by DoSymmCryptInit
  } else if (cancel && cancel->load()) {
    // nothing to do
  } else {
    ok = Transform(owner, context, menuCmd, key, cancel).Run(source, target);
  }
  ambrel::WipeMemory(&record, sizeof record);
  return trace.Result(ok);
}

bool DoSymmCryptClose(TLSOwner*, int closeKind, TLSCryptAPI* context) {
  if (!context) return closeKind == KVR_CLOSE_RELEASE;
  if (closeKind != KVR_CLOSE_BATCH && closeKind != KVR_CLOSE_RELEASE) return false;
  // What a batch set up ends with it: its progress report and its extension.
  context->progress = nullptr;
  context->extension = kDefaultExtension;
  if (closeKind == KVR_CLOSE_RELEASE) context->initialised = false;
  return true;
}
