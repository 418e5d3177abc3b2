#include "watcher.h"

#include <bcrypt.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ambrel/stream.h"
#include "box/box_store.h"
#include "kvr/keymgmt.h"
#include "kvr/notify.h"
#include "kvr/settings.h"
#include "ls/file.h"
#include "ls/reg.h"
#include "ls/system.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "user_session.h"

namespace {

struct TWatcherState {
  std::atomic<bool> running{false};  // a watcher thread runs
  std::atomic<bool> firstCheck{true};
  std::atomic<bool> cancel{false};   // service stop: abandon the file in progress
  std::mutex mutex;                  // guards the two below
  std::wstring lastWatchFolder;
  ambrel::LS_DEVICE_KEY_TAG cached{};
};

TWatcherState& State() {
  static TWatcherState state;
  return state;
}

void Wipe(ambrel::LS_DEVICE_KEY_TAG* record) { ambrel::WipeMemory(record, sizeof *record); }

bool Complete(const ambrel::LS_DEVICE_KEY_TAG& record) {
  return record.marker == ambrel::kKeyRecordMarker;
}

bool ReadUserBoxRoot(TLSOwner* owner, std::wstring* root) {
  return TOstrelReg::KVRGetOstrelAmbrel(owner, root);  // the impersonated user's hive
}

std::wstring TempName(const std::wstring& base) {
  uint32_t value = 0;
  BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  wchar_t text[16];
  swprintf(text, 16, L"%08X", value);
  return base + L".~" + text + L".tmp";
}

bool IsLeftoverName(const std::wstring& name) {
  // "{anything}.~XXXXXXXX.tmp"
  constexpr size_t kTail = 2 + 8 + 4;
  if (name.size() <= kTail) return false;
  const std::wstring tail = name.substr(name.size() - kTail);
  if (tail.compare(0, 2, L".~") != 0 || _wcsicmp(tail.c_str() + 10, L".tmp") != 0) return false;
  for (size_t i = 2; i < 10; ++i) {
    if (!iswxdigit(tail[i])) return false;
  }
  return true;
}

class FileSource : public ambrel::ByteSource {
 public:
  explicit FileSource(HANDLE file) : file_(file) {}
  bool Read(uint8_t* data, size_t want, size_t* got) override {
    *got = 0;
    while (*got < want) {
      DWORD n = 0;
      if (!ReadFile(file_, data + *got, static_cast<DWORD>(std::min<size_t>(want - *got, 1 << 20)),
                    &n, nullptr)) {
        return false;
      }
      if (n == 0) break;
      *got += n;
    }
    return true;
  }

 private:
  HANDLE file_;
};

class NullSink : public ambrel::ByteSink {
 public:
  bool Write(const uint8_t*, size_t) override { return true; }
};

// Whether a stored file opens with the key and holds exactly plainSize bytes.
bool StoredFileChecks(const ambrel::LS_DEVICE_KEY_TAG& record, const std::wstring& stored,
                      uint64_t plainSize, std::atomic<bool>* cancel) {
  ambrel::BoxKey key;
  if (!ambrel::UnpackKeyMaterial(record, &key)) return false;
  HANDLE file = CreateFileW(LSLongPath(stored).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FileSource source(file);
  NullSink sink;
  ambrel::StreamOptions options;
  options.cancel = cancel;
  const ambrel::StreamResult result = ambrel::DecryptStream(key, source, sink, options);
  CloseHandle(file);
  return result.ok() && result.plainBytes == plainSize;
}

// The per-file handler of a walk: false ends the walk.
bool OnWatchedFile(TSerThread* record, const WIN32_FIND_DATAW& data, const std::wstring& path,
                   TWipeQueue* wipes) {
  if (!record) return false;
  if (TLSSystem::IsGlobalSemaLock(LS_AMBREL_BUSY_LOCK)) {
    Sleep(100);
    return false;
  }
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      LSWatcherSkipsName(path)) {
    return true;
  }
  TLSOwner* owner = record->Owner();
  owner->SetFlag(LS_OWNER_SILENT | LS_OWNER_FULL_SILENT, true);
  auto* key = static_cast<ambrel::LS_DEVICE_KEY_TAG*>(record->pKeyRecord);
  auto* context = static_cast<TLSCryptAPI*>(record->pCryptContext);
  if (record->pStop->load() && key && context && Complete(*key) &&
      LSStorePlainFile(owner, context, *key, path, &State().cancel, wipes)) {
    DoSetLSNotifyEvent(owner, LS_NOTIFY_BOX_CHANGED, false);
  }
  return true;
}

// Walks the files of the watch folder (not its sub-folders).
void WalkWatchFolder(TSerThread* record, const std::wstring& folder, TWipeQueue* wipes) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(LSLongPath(folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (!record->pStop->load() || !OnWatchedFile(record, data, folder + L"\\" + name, wipes)) {
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// One turn of the watcher thread: the key session for the current watch
// folder; false ends the thread.
bool PrepareTurn(TLSOwner* owner, const std::wstring& userSid, ambrel::LS_DEVICE_KEY_TAG* key,
                 std::wstring* watchFolder) {
  std::wstring sid, root;
  if (!LSIsUserLoggedOn(&sid) || sid != userSid) return false;  // logged off, or another user
  if (!ReadUserBoxRoot(owner, &root)) return false;
  *watchFolder = TBoxPaths::For(root, BoxName(owner)).watchFolder;
  TWatcherState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.lastWatchFolder.empty()) state.lastWatchFolder = *watchFolder;
  if (_wcsicmp(state.lastWatchFolder.c_str(), watchFolder->c_str()) != 0) {
    // Another box: the cached session belongs to the old one.
    state.lastWatchFolder = *watchFolder;
    Wipe(&state.cached);
    Wipe(key);
  }
  if (Complete(state.cached)) {
    *key = state.cached;
  } else if (ReadHandOver(owner, key)) {
    state.cached = *key;
  } else {
    return false;
  }
  return !TLSSystem::IsGlobalSemaLock(LS_AMBREL_BUSY_LOCK);
}

DWORD WINAPI WatcherThread(void* param) {
  auto* record = static_cast<TSerThread*>(param);
  record->AddRef();
  TWatcherState& state = State();
  state.running = true;  // before the start is reported: the next check must see it
  record->bStarted = true;
  TLSOwner* owner = record->Owner();
  if (record->hThread && record->pStop && record->pSer && owner) {
    owner->SetFlag(LS_OWNER_SILENT | LS_OWNER_FULL_SILENT, true);
    const bool com = TLSSystem::LSOLEInitialize(owner);
    TLSImpersonation user;
    std::wstring userSid;
    if (user.SwitchToUser(&userSid)) {
      LS_TRACE_LOG(LSSerLog(), 3, "IN: Watcher");
      TLSCryptAPI context;
      context.extension = kStoredFileExtension;
      ambrel::LS_DEVICE_KEY_TAG key{};
      if (DoSymmCryptInit(owner, &context)) {
        record->pKeyRecord = &key;
        record->pCryptContext = &context;
        std::wstring watchFolder;
        bool cleaned = false;
        TWipeQueue wipes(owner);  // finishes its wipes when the thread ends
        while (record->pStop->load()) {
          TLSTools::ProcessMsg();
          if (!PrepareTurn(owner, userSid, &key, &watchFolder)) {
            LSSerSleep(500, record->pStop);
            break;
          }
          if (!cleaned) {
            LSWatcherCleanLeftovers(owner, watchFolder);
            cleaned = true;
          }
          LSSerSleep(1000, record->pStop);
          if (record->pStop->load()) WalkWatchFolder(record, watchFolder, &wipes);
        }
        record->pKeyRecord = nullptr;
        record->pCryptContext = nullptr;
      }
      DoSymmCryptClose(owner, KVR_CLOSE_BATCH, &context);
      DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
      Wipe(&key);
      LS_TRACE_LOG(LSSerLog(), 3, "OUT: Watcher");
    }
    user.Revert();
    TLSSystem::LSOLEUninitialize(com);
  }
  record->bStarted = false;
  record->Release();
  state.running = false;
  return 0;
}

}  // namespace

TWipeQueue::TWipeQueue(TLSOwner* owner) : owner_(owner) {
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_QUERY, TRUE,
                       &token_)) {
    token_ = nullptr;
    return;  // no workers: Push wipes on the calling thread
  }
  live_ = kWorkers;
  for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Work(); });
}

TWipeQueue::~TWipeQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  for (const std::wstring& path : paths_) Wipe(path);  // left by workers that never ran
  if (token_) CloseHandle(token_);
}

void TWipeQueue::Push(std::wstring path) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return live_ == 0 || paths_.size() < kCapacity; });
  if (live_ == 0) {
    lock.unlock();
    Wipe(path);
    return;
  }
  paths_.push_back(std::move(path));
  lock.unlock();
  changed_.notify_all();
}

void TWipeQueue::Wipe(const std::wstring& path) { TLSFile(owner_).RmvFile(path, LS_WIPE_THREE); }

void TWipeQueue::Work() {
  TLSImpersonation user;
  std::unique_lock lock(mutex_);
  if (!user.Impersonate(token_)) {
    --live_;  // never as the service's own account
    lock.unlock();
    changed_.notify_all();
    return;
  }
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !paths_.empty(); });
    if (paths_.empty()) break;  // closing, and nothing left
    const std::wstring path = std::move(paths_.front());
    paths_.pop_front();
    lock.unlock();
    changed_.notify_all();
    Wipe(path);
    lock.lock();
  }
}

bool LSWatcherSkipsName(const std::wstring& path) {
  return path.empty() || TLSTools::IsExtension(path, L".amb") ||
         TLSTools::IsExtension(path, L".tmp") || path.find(L'~') != std::wstring::npos;
}

void LSWatcherCleanLeftovers(TLSOwner* owner, const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(LSLongPath(folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> leftovers;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsLeftoverName(data.cFileName)) {
      leftovers.push_back(folder + L"\\" + data.cFileName);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  TLSFile file(owner);
  for (const std::wstring& path : leftovers) file.RmvFile(path, LS_WIPE_ONCE);  // open ones stay
}

bool LSStorePlainFile(TLSOwner* owner, TLSCryptAPI* context, const ambrel::LS_DEVICE_KEY_TAG& key,
                      const std::wstring& plain, std::atomic<bool>* cancel, TWipeQueue* wipes) {
  // Held open for reading with read sharing only: a program that still writes
  // the file keeps us out, and nobody can start writing while we work.
  HANDLE guard = CreateFileW(LSLongPath(plain).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (guard == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  GetFileSizeEx(guard, &size);
  const std::wstring target = plain + kStoredFileExtension;
  const std::wstring temp = TempName(target);
  bool ok = DoSymmCrypt(owner, context, KVR_CMD_ENCRYPT, key.method, plain, temp, 1, 1,
                        key.keyMaterial, key.keyLength, key.restCrypt != 0, cancel) &&
            StoredFileChecks(key, temp, static_cast<uint64_t>(size.QuadPart), cancel) &&
            MoveFileExW(LSLongPath(temp).c_str(), LSLongPath(target).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(LSLongPath(temp).c_str());
  CloseHandle(guard);
  if (!ok) {
    LS_TRACE_LOG(LSSerLog(), 4, "Watcher: %s stays for a later walk", LSU8(plain).c_str());
    return false;
  }
  // The stored file is complete. The plain file goes aside under a name the
  // watcher skips before it is wiped, so that a wipe cut short never looks like a
  // new plain file that would replace the stored one.
  const std::wstring aside = TempName(plain);
  if (MoveFileExW(LSLongPath(plain).c_str(), LSLongPath(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
    if (wipes) {
      wipes->Push(aside);
    } else {
      TLSFile(owner).RmvFile(aside, LS_WIPE_THREE);
    }
  }
  LS_TRACE_LOG(LSSerLog(), 4, "Watcher: stored %s", LSU8(target).c_str());
  return true;
}

bool LSWatcherCheck(TLSOwner* owner, TLSSer* service, std::atomic<bool>* stop) {
  TWatcherState& state = State();
  if (state.running) {
    LSSerSleep(2000, stop);
    return true;
  }
  TLSOwnerRef hold(owner);
  if (!owner || !service || !stop) return false;
  if (!stop->load()) return true;
  bool started = false;
  bool ok = true;
  while (!LSIsUserLoggedOn(nullptr) && stop->load()) Sleep(100);
  LSSerSleep(1000, stop);
  TLSImpersonation user;
  std::wstring root;
  ok = stop->load() && user.SwitchToUser() && ReadUserBoxRoot(owner, &root);
  if (ok) {
    const TBoxPaths paths = TBoxPaths::For(root, BoxName(owner));
    if (state.firstCheck.exchange(false)) {
      // Plain copies left over from the last run; wiped once per service start.
      TLSTree(owner).DoRemoveDirs(paths.tempArea, LS_WIPE_ONCE, false);
    }
    ok = EnsureFolder(owner, root);
    if (ok && GetTLSFile(owner)->FileExists(paths.keyFile)) {
      if (TKeyMgmt::GetParaFromXML(owner, paths.keyFile, kKeyActiveStatus) == -1) {
        TKeyMgmt::SetParaToXML(owner, paths.keyFile, kKeyActiveStatus, 1);
      }
      auto* record = new TSerThread(owner, service);
      record->pStop = stop;
      state.cancel = false;
      started = LSStartSerThread(record, &WatcherThread);
      record->Release();
      ok = started;
    }
  }
  if (!started || !ok) LSSerSleep(1000, stop);
  user.Revert();
  if (!started || !ok) LSSerSleep(1000, stop);
  return ok;
}

void LSWatcherShutdown(DWORD waitMs) {
  TWatcherState& state = State();
  state.cancel = true;
  const ULONGLONG end = GetTickCount64() + waitMs;
  while (state.running && GetTickCount64() < end) Sleep(50);
  std::lock_guard lock(state.mutex);
  Wipe(&state.cached);
}
