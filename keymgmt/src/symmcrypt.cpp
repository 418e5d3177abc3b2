/*
 * Encrypts or decrypts stored files with a key built from raw key material, and records any
 * failure on the owner. DoSymmCryptInit fills in the default extension and initialises the crypto
 * library for a context. DoSymmCrypt builds a key record, unpacks it and initialises the context
 * first if it has not been initialised yet. It then hands the work to Transform, which connects
 * progress, cancel and failure callbacks to LSTransformStored. DoSymmCryptClose clears what a
 * batch set up, so the next DoSymmCrypt after a release initialises again.
 */
#include "kvr/symmcrypt.h"

#include <cstring>

#include "ambrel/keyrecord.h"
#include "ambrel/stream.h"
#include "ls/errors.h"
#include "ls/stored_transform.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"KVRSymm";
constexpr wchar_t kSummary[] = L"TKeyMgmt::DoSymmCrypt failed!";
constexpr const wchar_t* kDefaultExtension = L".amb";

// Stored and plain files are read through a handle shared for reading only: a
// file that another program is writing cannot be opened.
TLSStoreOptions StoreOptions(const TLSCryptAPI* context) {
  TLSStoreOptions options;
  // A null context, or one with no extension, gets ".amb".
  options.extension = context && context->extension ? context->extension : kDefaultExtension;
  options.reader.flagsAndAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  options.reader.chunk = 64 << 20;  // 64 MiB a read
  return options;
}

// Every item of a folder is tried; each failure is recorded on the owner (the
// last one stays), and the call fails when any did. A cancel records nothing.
bool Transform(TLSOwner* owner, TLSCryptAPI* context, DWORD menuCmd, const ambrel::BoxKey& key,
               const std::wstring& source, const std::wstring& target, std::atomic<bool>* cancel) {
  const bool encrypting = menuCmd == KVR_CMD_ENCRYPT;
  TLSStoreSink sink;
  sink.cancel = cancel;
  if (context && context->progress) sink.progress = context->progress;
  // System refusals are recorded with their system code through SetDefError; stream errors are
  // recorded as error 1001 with their text and the item's path.
  sink.failed = [owner](const TLSStoreFailure& failure) {
    if (failure.SystemRefused()) {
      LS_TRACE_LOG(LSLog(owner), 3, "DoSymmCrypt: %s: error %lu", LSU8(failure.path).c_str(), failure.code);
      SetDefError(LSErr(owner), false, kSource, __LINE__, failure.code, kSummary);
    } else {
      const char* text = ambrel::StreamErrorText(failure.stream);
      LS_TRACE_LOG(LSLog(owner), 3, "DoSymmCrypt: %s: %s", LSU8(failure.path).c_str(), text);
      SetLSErrorText(LSErr(owner), 1001, kSummary, LSW(text) + L" (" + failure.path + L")");
    }
    return true;
  };
  sink.done = [owner, encrypting](const std::wstring& from, const std::wstring& to) {
    LS_TRACE_LOG(LSLog(owner), 4, "DoSymmCrypt: %s %s -> %s", encrypting ? "encrypted" : "decrypted",
                 LSU8(from).c_str(), LSU8(to).c_str());
  };
  // Only TLSStoreResult::Done counts as success; any other result, a cancel included, makes the
  // call return false.
  return LSTransformStored(owner, encrypting ? TLSStoreWay::Encrypt : TLSStoreWay::Decrypt, key, source,
                           target, StoreOptions(context), sink) == TLSStoreResult::Done;
}

}  // namespace

bool DoSymmCryptInit(TLSOwner* owner, TLSCryptAPI* context) {
  if (!context) return false;
  // Because the extension is filled in here, the fallback in StoreOptions only applies when the
  // context is null.
  if (!context->extension) context->extension = kDefaultExtension;
  context->initialised = ambrel::CryptoInit();
  if (!context->initialised) {
    SetLSErrorText(LSErr(owner), 1001, L"TKeyMgmt::DoSymmCryptInit failed!", XLS_ERR_CRYPTO_LIBRARY(owner));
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
  // keyMaterial must point at no fewer than sizeof record.keyMaterial bytes, because that many are
  // copied whatever keyLength says.
  if (keyMaterial) std::memcpy(record.keyMaterial, keyMaterial, sizeof record.keyMaterial);
  record.keyLength = keyLength;
  record.method = method;
  record.marker = ambrel::kKeyRecordMarker;
  // The checks run in a fixed order: command, then key, then initialisation, then cancel. Only the
  // first failing check records an error, and Transform runs only when all of them pass.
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
    ok = Transform(owner, context, menuCmd, key, source, target, cancel);
  }
  // The record holds key material, so it is wiped on every path before the result is returned.
  ambrel::WipeMemory(&record, sizeof record);
  return trace.Result(ok);
}

bool DoSymmCryptClose(TLSOwner*, int closeKind, TLSCryptAPI* context) {
  // Without a context there is nothing to reset, so only a release reports success.
  if (!context) return closeKind == KVR_CLOSE_RELEASE;
  if (closeKind != KVR_CLOSE_BATCH && closeKind != KVR_CLOSE_RELEASE) return false;
  // What a batch set up ends with it: its progress report and its extension.
  context->progress = nullptr;
  context->extension = kDefaultExtension;
  // Clearing the flag makes the next DoSymmCrypt call DoSymmCryptInit again; a batch close leaves
  // the library initialised.
  if (closeKind == KVR_CLOSE_RELEASE) context->initialised = false;
  return true;
}
