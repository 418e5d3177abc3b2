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
#include "box/temp_area.h"
#include "kvr/keymgmt.h"
#include "kvr/notify.h"
#include "kvr/settings.h"
#include "ls/file.h"
#include "ls/file_reader.h"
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

class NullSink : public ambrel::ByteSink {
 public:
  bool Write(const uint8_t*, size_t) override { return true; }
};

// Whether a stored file opens with the key and holds exactly plainSize bytes.
bool StoredFileChecks(const ambrel::LS_DEVICE_KEY_TAG& record, const std::wstring& stored,
                      uint64_t plainSize, std::atomic<bool>* cancel) {
  ambrel::BoxKey key;
  if (!ambrel::UnpackKeyMaterial(record, &key)) return false;
  TLSFileReader source(stored);
  if (!source) return false;
  NullSink sink;
  ambrel::StreamOptions options;
  options.cancel = cancel;
  const ambrel::StreamResult result = ambrel::DecryptStream(key, source, sink, options);
  return result.ok() && result.plainBytes == plainSize;
}

// The pools of a watcher thread. The stores go first when the thread ends:
// they queue wipes.
struct TWatcherPools {
  TUserPool wipes{4, 16};
  TUserPool stores{3, 6};
};

// Stores one file of a walk, on a worker of the store pool. The busy lock and
// the stop flag are asked again: the file may have waited in the queue.
void StoreWatchedFile(TSerThread* record, const std::wstring& path, TUserPool* wipes) {
  if (!record->pStop->load() || TLSSystem::IsGlobalSemaLock(LS_AMBREL_BUSY_LOCK)) return;
  TLSOwner* owner = record->Owner();
  auto* key = static_cast<ambrel::LS_DEVICE_KEY_TAG*>(record->pKeyRecord);
  auto* context = static_cast<TLSCryptAPI*>(record->pCryptContext);
  if (key && context && Complete(*key) &&
      LSStorePlainFile(owner, context, *key, path, &State().cancel, wipes)) {
    DoSetLSNotifyEvent(owner, LS_NOTIFY_BOX_CHANGED, false);
  }
}

// The per-file handler of a walk: false ends the walk.
bool OnWatchedFile(TSerThread* record, const WIN32_FIND_DATAW& data, const std::wstring& path,
                   TWatcherPools* pools) {
  if (!record) return false;
  if (TLSSystem::IsGlobalSemaLock(LS_AMBREL_BUSY_LOCK)) {
    Sleep(100);
    return false;
  }
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      LSWatcherSkipsName(path)) {
    return true;
  }
  record->Owner()->SetFlag(LS_OWNER_SILENT | LS_OWNER_FULL_SILENT, true);
  TUserPool* wipes = &pools->wipes;
  pools->stores.Push([record, path, wipes] { StoreWatchedFile(record, path, wipes); });
  return true;
}

// Walks the files of the watch folder (not its sub-folders). Every store the
// walk began has ended when it returns, so that the next walk never meets a
// file in progress and the key record may change between walks.
void WalkWatchFolder(TSerThread* record, const std::wstring& folder, TWatcherPools* pools) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(LSLongPath(folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (!record->pStop->load() || !OnWatchedFile(record, data, folder + L"\\" + name, pools)) {
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  pools->stores.Wait();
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
        TWatcherPools pools;  // their work is done when the thread ends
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
          if (record->pStop->load()) WalkWatchFolder(record, watchFolder, &pools);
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

TUserPool::TUserPool(int workers, size_t capacity) : capacity_(capacity) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_QUERY, TRUE,
                       &token)) {
    return;  // no workers: Push runs the jobs itself
  }
  token_.reset(token);
  live_ = workers;
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

TUserPool::~TUserPool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  lock.unlock();
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  lock.lock();
  RunLeftJobs(lock);
}

void TUserPool::Push(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return live_ == 0 || jobs_.size() < capacity_; });
  if (live_ == 0) {
    lock.unlock();
    job();
    return;
  }
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

void TUserPool::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (live_ == 0 || jobs_.empty()) && running_ == 0; });
  RunLeftJobs(lock);
}

// Jobs that no worker will take: all workers failed to start.
void TUserPool::RunLeftJobs(std::unique_lock<std::mutex>& lock) {
  while (!jobs_.empty()) {
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void TUserPool::Work() {
  TLSImpersonation user;
  std::unique_lock lock(mutex_);
  if (!user.Impersonate(token_.get())) {
    --live_;  // never as the service's own account
    lock.unlock();
    changed_.notify_all();
    return;
  }
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) break;  // closing, and nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    changed_.notify_all();
    job();
    lock.lock();
    --running_;
    changed_.notify_all();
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
                      const std::wstring& plain, std::atomic<bool>* cancel, TUserPool* wipes) {
  // Held open for reading with read sharing only: a program that still writes
  // the file keeps us out, and nobody can start writing while we work.
  TLSHandle guard(CreateFileW(LSLongPath(plain).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!guard) return false;
  LARGE_INTEGER size{};
  GetFileSizeEx(guard.get(), &size);
  const std::wstring target = plain + kStoredFileExtension;
  const std::wstring temp = TempName(target);
  bool ok = DoSymmCrypt(owner, context, KVR_CMD_ENCRYPT, key.method, plain, temp, 1, 1,
                        key.keyMaterial, key.keyLength, key.restCrypt != 0, cancel) &&
            StoredFileChecks(key, temp, static_cast<uint64_t>(size.QuadPart), cancel) &&
            MoveFileExW(LSLongPath(temp).c_str(), LSLongPath(target).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(LSLongPath(temp).c_str());
  guard.reset();  // the plain file is renamed below
  if (!ok) {
    LS_TRACE_LOG(LSSerLog(), 4, "Watcher: %s stays for a later walk", LSU8(plain).c_str());
    return false;
  }
  // The stored file is complete. The plain file goes aside under a name the
  // watcher skips before it is wiped, so that a wipe cut short never looks like a
  // new plain file that would replace the stored one.
  const std::wstring aside = TempName(plain);
  if (MoveFileExW(LSLongPath(plain).c_str(), LSLongPath(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const int level = TOstrelReg::KVRGetWipeLevel(owner);  // this thread runs as the user
    if (wipes) {
      wipes->Push([owner, aside, level] { TLSFile(owner).RmvFile(aside, level); });
    } else {
      TLSFile(owner).RmvFile(aside, level);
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
      // Plain copies of programs that have ended; wiped once per service start.
      WipeTempLeftovers(owner, paths, LS_WIPE_ONCE);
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
