#include "kvr/symmcrypt.h"

#include <cstring>

#include "ambrel/keyrecord.h"
#include "ambrel/stream.h"
#include "ls/atomic_file.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"KVRSymm";
constexpr wchar_t kSummary[] = L"TKeyMgmt::DoSymmCrypt failed!";

// Stored and plain files are read through a handle shared for reading only: a
// file that another program is writing cannot be opened.
TLSFileReader::TOptions SourceOptions() {
  TLSFileReader::TOptions options;
  options.flagsAndAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  options.chunk = 64 << 20;  // 64 MiB a read
  return options;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class Transform {
 public:
  Transform(TLSOwner* owner, TLSCryptAPI* context, DWORD menuCmd, const ambrel::BoxKey& key,
            std::atomic<bool>* cancel)
      : owner_(owner), context_(context), menuCmd_(menuCmd), key_(key), cancel_(cancel) {}

  bool Run(const std::wstring& source, const std::wstring& target) {
    const DWORD attributes = GetFileAttributesW(LSLongPath(source).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return SystemFailure(__LINE__, source);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Folder(source, target);
    return File(source, target);
  }

 private:
  bool Encrypting() const { return menuCmd_ == KVR_CMD_ENCRYPT; }
  const std::wstring Extension() const {
    return context_ && context_->extension ? context_->extension : L".amb";
  }

  bool SystemFailure(int line, const std::wstring& path) {
    const DWORD code = GetLastError();
    LS_TRACE_LOG(owner_ ? owner_->Trace() : nullptr, 3, "DoSymmCrypt: %s: error %lu",
                 LSU8(path).c_str(), code);
    SetDefError(owner_ ? owner_->ErrHandler() : nullptr, false, kSource, line, code, kSummary);
    return false;
  }

  bool StreamFailure(ambrel::StreamError error, const std::wstring& path) {
    if (error == ambrel::StreamError::Cancelled) return false;
    LS_TRACE_LOG(owner_ ? owner_->Trace() : nullptr, 3, "DoSymmCrypt: %s: %s",
                 LSU8(path).c_str(), ambrel::StreamErrorText(error));
    SetLSErrorText(owner_ ? owner_->ErrHandler() : nullptr, 1001, kSummary,
                   LSW(ambrel::StreamErrorText(error)) + L" (" + path + L")");
    return false;
  }

  bool File(const std::wstring& source, const std::wstring& target) {
    if (SamePath(source, target)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return SystemFailure(__LINE__, target);
    }
    TLSFileReader reader(source, SourceOptions());
    if (!reader) return SystemFailure(__LINE__, source);
    LARGE_INTEGER size{};
    GetFileSizeEx(reader.Handle(), &size);

    // A decrypted target holds plaintext: wipe it when the stream fails.
    TLSAtomicFile out(target, !Encrypting());
    if (!out.Open()) return SystemFailure(__LINE__, target);

    TLSAtomicFileSink writer(&out);
    ambrel::StreamOptions options;
    options.cancel = cancel_;
    if (context_ && context_->progress) {
      const uint64_t total = static_cast<uint64_t>(size.QuadPart);
      options.progress = [&](uint64_t done) { context_->progress(source, done, total); };
    }
    const ambrel::StreamResult result = Encrypting()
                                            ? ambrel::EncryptStream(key_, reader, writer, options)
                                            : ambrel::DecryptStream(key_, reader, writer, options);
    if (!result.ok()) {
      const DWORD ioError = GetLastError();
      out.Abandon();
      if (result.error == ambrel::StreamError::WriteFailed ||
          result.error == ambrel::StreamError::ReadFailed) {
        SetLastError(ioError);
        return SystemFailure(__LINE__,
                             result.error == ambrel::StreamError::ReadFailed ? source : target);
      }
      return StreamFailure(result.error, source);
    }
    if (!out.Commit()) return SystemFailure(__LINE__, target);
    LS_TRACE_LOG(owner_ ? owner_->Trace() : nullptr, 4, "DoSymmCrypt: %s %s -> %s",
                 Encrypting() ? "encrypted" : "decrypted", LSU8(source).c_str(),
                 LSU8(target).c_str());
    return true;
  }

  // The whole tree below source, recreated below target. Every item is tried;
  // the result is false when any failed.
  bool Folder(const std::wstring& source, const std::wstring& target) {
    if (!CreateDirectoryW(LSLongPath(target).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return SystemFailure(__LINE__, target);
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(LSLongPath(source + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return SystemFailure(__LINE__, source);
    bool ok = true;
    const std::wstring extension = Extension();
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (cancel_ && cancel_->load()) break;
      const std::wstring from = source + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // never follow links
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = Folder(from, target + L"\\" + name) && ok;
      } else if (Encrypting()) {
        ok = File(from, target + L"\\" + name + extension) && ok;
      } else if (name.size() > extension.size() &&
                 SamePath(name.substr(name.size() - extension.size()), extension)) {
        ok = File(from, target + L"\\" + name.substr(0, name.size() - extension.size())) && ok;
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return ok;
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
  if (!context->extension) context->extension = L".amb";
  context->initialised = ambrel::CryptoInit();
  if (!context->initialised) {
    SetLSErrorText(owner ? owner->ErrHandler() : nullptr, 1001, L"TKeyMgmt::DoSymmCryptInit failed!",
                   L"The cryptographic library could not be initialised.");
  }
  return context->initialised;
}

bool DoSymmCrypt(TLSOwner* owner, TLSCryptAPI* context, DWORD menuCmd, DWORD method,
                 const std::wstring& source, const std::wstring& target, int current, int maximum,
                 const uint8_t* keyMaterial, DWORD keyLength, bool restCrypt,
                 std::atomic<bool>* cancel) {
  TLSTrace* log = owner ? owner->Trace() : nullptr;
  LS_TRACE_LOG(log, 3, "IN: TKeyMgmt::DoSymmCrypt: %lu (%d/%d)", menuCmd, current, maximum);
  (void)restCrypt;
  bool ok = false;
  ambrel::BoxKey key;
  ambrel::LS_DEVICE_KEY_TAG record{};
  if (keyMaterial) std::memcpy(record.keyMaterial, keyMaterial, sizeof record.keyMaterial);
  record.keyLength = keyLength;
  record.method = method;
  record.marker = ambrel::kKeyRecordMarker;
  if (menuCmd != KVR_CMD_ENCRYPT && menuCmd != KVR_CMD_DECRYPT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    SetDefError(owner ? owner->ErrHandler() : nullptr, false, kSource, __LINE__, GetLastError(),
                kSummary);
  } else if (!keyMaterial || !ambrel::UnpackKeyMaterial(record, &key)) {
    SetLSErrorText(owner ? owner->ErrHandler() : nullptr, 1002, kSummary,
                   XLS_ERR_NO_SESSION_KEY(owner));
  } else if (context && !context->initialised && !DoSymmCryptInit(owner, context)) {
    // recorded by DoSymmCryptInit
  } else if (cancel && cancel->load()) {
    // nothing to do
  } else {
    ok = Transform(owner, context, menuCmd, key, cancel).Run(source, target);
  }
  ambrel::WipeMemory(&record, sizeof record);
  LS_TRACE_LOG(log, 3, "OUT: TKeyMgmt::DoSymmCrypt: RetVal = %d", ok);
  return ok;
}

bool DoSymmCryptClose(TLSOwner* owner, int closeKind, TLSCryptAPI* context) {
  (void)owner;
  if (!context) return closeKind == KVR_CLOSE_RELEASE;
  if (closeKind == KVR_CLOSE_RELEASE) {
    context->progress = nullptr;
    context->initialised = false;
  }
  return true;
}
