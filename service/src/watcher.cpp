#include "service/watcher.h"

#include <bcrypt.h>

#include <algorithm>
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
#include "ls/atomic_file.h"
#include "ls/file.h"
#include "ls/file_reader.h"
#include "ls/path.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/system.h"
#include "ls/tools.h"
#include "ls/trace.h"
#include "ls/walk.h"
#include "service/user_session.h"

namespace {

struct TWatcherState {
  std::atomic<bool> running{false};  // a watcher thread runs
  std::atomic<bool> firstCheck{true};
  std::atomic<bool> cancel{false};  // service stop: abandon the file in progress
  TWatcherKeyCache keys;
  std::mutex refusalMutex;  // guards the one below
  std::string lastRefusal;  // why files stay plain, as last traced
};

TWatcherState& State() {
  static TWatcherState state;
  return state;
}

void Wipe(ambrel::LS_DEVICE_KEY_TAG* record) { ambrel::WipeMemory(record, sizeof *record); }

bool Complete(const ambrel::LS_DEVICE_KEY_TAG& record) { return record.marker == ambrel::kKeyRecordMarker; }

// Traces why the files of the watch folder stay plain, once until the reason
// changes or the files are stored again (an empty reason).
void NoteRefusal(const std::string& reason) {
  TWatcherState& state = State();
  std::lock_guard lock(state.refusalMutex);
  if (reason == state.lastRefusal) return;
  state.lastRefusal = reason;
  if (!reason.empty()) LS_TRACE_LOG(LSSerLog(), 3, "Watcher: files stay plain: %s", reason.c_str());
}

// The stamp of a key file as its folder listing shows it: a file put in its
// place or written anew shows another one.
struct TKeyFileStamp {
  FILETIME created{}, written{};
  DWORD sizeHigh = 0, sizeLow = 0;
  bool operator==(const TKeyFileStamp& other) const {
    return CompareFileTime(&created, &other.created) == 0 && CompareFileTime(&written, &other.written) == 0 &&
           sizeHigh == other.sizeHigh && sizeLow == other.sizeLow;
  }
};

// What the stores of a walk share: the key session and the box it is for, the
// user's wipe level, and what the stores of the walk have done.
struct TWatchTurn {
  ambrel::LS_DEVICE_KEY_TAG key{};
  std::wstring keyFile;
  std::wstring watchFolder;
  int wipeLevel = LS_WIPE_THREE;
  // The key file as it was when it was last found to hold the key (checked
  // says it was); the stores read it again only when it looks changed.
  std::mutex keyCheckMutex;
  bool checked = false;
  TKeyFileStamp checkedStamp;
  std::atomic<int> stored{0};          // files stored in this walk
  std::atomic<ULONGLONG> notified{0};  // when the explorer was last told (tick count)
  // The work folder of the watch folder (empty when none could be had), held
  // so that its name keeps leading to it while stores and wipes use it.
  std::wstring workFolder;
  TLSHandle workHold;
  ~TWatchTurn() { Wipe(&key); }
};

constexpr char kNoSessionRefusal[] = "no key session is handed over (the box is not open)";

void NoteUnreadableKeyFile(const std::wstring& keyFile) {
  NoteRefusal("the key file " + LSU8(keyFile) + " cannot be read");
}

void NoteWrongKey(const std::wstring& keyFile) {
  NoteRefusal("the key session is not the one of the key file " + LSU8(keyFile) +
              " (the key was replaced or the box switched); they are stored once the box is "
              "opened with its own key");
}

// Whether the box's key file, read as the user, holds the key of the record.
// A file is stored only then: a record of another key would make it
// undecryptable for good.
bool KeyFileHoldsKey(TLSOwner* owner, const TWatchTurn& turn) {
  uint8_t id[ambrel::BoxKey::kIdSize];
  if (!TKeyMgmt::GetKeyIdFromXML(owner, turn.keyFile, id)) {
    NoteUnreadableKeyFile(turn.keyFile);
    return false;
  }
  if (!ambrel::KeyRecordHasId(turn.key, id)) {
    NoteWrongKey(turn.keyFile);
    return false;
  }
  return true;
}

bool ReadUserBoxRoot(TLSOwner* owner, std::wstring* root) {
  return TOstrelReg::KVRGetOstrelAmbrel(owner, root);  // the impersonated user's hive
}

std::wstring TempName(const std::wstring& base) {
  uint32_t value = 0;
  BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  wchar_t text[16];
  swprintf(text, 16, L"%08X", value);
  return base + L".~" + text + L".tmp";
}

bool IsLeftoverName(const std::wstring& name) {
  // "{anything}.~XXXXXXXX.tmp"
  constexpr size_t kTail = 2 + 8 + 4;
  if (name.size() <= kTail) return false;
  const std::wstring tail = name.substr(name.size() - kTail);
  if (tail.compare(0, 2, L".~") != 0 || !LSEqualNoCase(tail.substr(10), L".tmp")) return false;
  for (size_t i = 2; i < 10; ++i) {
    if (!iswxdigit(tail[i])) return false;
  }
  return true;
}

bool ReadKeyFileStamp(const std::wstring& keyFile, TKeyFileStamp* stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LSLongPath(keyFile).c_str(), GetFileExInfoStandard, &data)) return false;
  *stamp = TKeyFileStamp{data.ftCreationTime, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow};
  return true;
}

// KeyFileHoldsKey for a store of the walk: the key file is read and parsed
// again only when its stamp changed since it was last found to hold the key,
// so that a burst of files does not read it once per file.
bool KeyFileStillHoldsKey(TLSOwner* owner, TWatchTurn* turn) {
  TKeyFileStamp before;
  if (!ReadKeyFileStamp(turn->keyFile, &before)) {
    NoteUnreadableKeyFile(turn->keyFile);
    return false;
  }
  std::lock_guard lock(turn->keyCheckMutex);
  if (turn->checked && before == turn->checkedStamp) return true;
  turn->checked = false;
  if (!KeyFileHoldsKey(owner, *turn)) return false;
  // Remembered only when the file did not change while it was read.
  TKeyFileStamp after;
  turn->checked = ReadKeyFileStamp(turn->keyFile, &after) && after == before;
  turn->checkedStamp = before;
  return true;
}

// The explorer hears of stored files at most this often during a walk (and
// once more when the walk ends), not once for each of a thousand files.
constexpr ULONGLONG kNotifyEveryMs = 250;

void NotifyStored(TLSOwner* owner, TWatchTurn* turn, bool walkEnded) {
  const ULONGLONG now = GetTickCount64();
  ULONGLONG last = turn->notified.load();
  const bool due = walkEnded
                       ? turn->stored.load() > 0
                       : now - last >= kNotifyEveryMs && turn->notified.compare_exchange_strong(last, now);
  if (!due) return;
  turn->notified = now;
  DoSetLSNotifyEvent(owner, LS_NOTIFY_BOX_CHANGED, false);
}

// The pools of a watcher thread. The stores go first when the thread ends:
// they queue wipes. The wipes of a burst may lag behind its stores: a plain
// file is set aside under a name the watcher skips before it waits for its
// wipe, and a wipe queued is only a name.
struct TWatcherPools {
  TUserPool wipes{4, 4096};
  TUserPool stores{4, 8};
};

// Lets go of the work folder once the wipes queued have run, and removes it
// when nothing is left in it (a walk that finds nothing to store does).
void ReleaseWorkFolder(TWatchTurn* turn, TWatcherPools* pools) {
  if (!turn->workHold) return;
  pools->wipes.Wait();
  turn->workHold.reset();
  RemoveDirectoryW(LSLongPath(turn->workFolder).c_str());
  turn->workFolder.clear();
}

// Holds the work folder of the current watch folder, made (hidden) when
// missing. The stores keep their sealed copies there and put the plain files
// aside there until they are wiped: the names they try out are then looked up
// in a small folder rather than among every file of the watch folder. Without
// it (it cannot be made, or something else has its name) they work beside the
// plain files.
void HoldWorkFolder(TWatchTurn* turn, TWatcherPools* pools) {
  const std::wstring folder = LSJoinPath(turn->watchFolder, kWatcherWorkFolder);
  if (turn->workHold && LSEqualNoCase(turn->workFolder, folder)) return;
  ReleaseWorkFolder(turn, pools);
  turn->workHold = LSMakeRealFolders(turn->watchFolder, folder);
  if (!turn->workHold) return;
  turn->workFolder = folder;
  const std::wstring longPath = LSLongPath(folder);
  const DWORD attributes = GetFileAttributesW(longPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN)) {
    SetFileAttributesW(longPath.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  }
}

// The files a walk lists go to the store pool in jobs of this many: few
// hand-overs between threads, and still work for every worker.
constexpr size_t kFilesPerJob = 8;

// Stores a few files of a walk, on a worker of the store pool. The busy lock,
// the stop flag and the key file are asked again before each file: the files
// may have waited in the queue. The key is unpacked once per job.
void StoreWatchedFiles(TSerThread* record, TWatchTurn* turn, const std::vector<std::wstring>& paths,
                       TUserPool* wipes) {
  TLSOwner* owner = record->Owner();
  ambrel::BoxKey key;
  for (const std::wstring& path : paths) {
    if (!record->pStop->load() || TLSSystem::IsGlobalSemaLock(LS_AMBREL_BUSY_LOCK)) return;
    if (!Complete(turn->key) || !KeyFileStillHoldsKey(owner, turn)) return;
    if (!key.valid() && !ambrel::UnpackKeyMaterial(turn->key, &key)) return;
    if (LSStorePlainFile(owner, key, path, &State().cancel, wipes, turn->wipeLevel, turn->workFolder)) {
      ++turn->stored;
      NotifyStored(owner, turn, false);
    }
  }
}

// Walks the files of the watch folder (not its sub-folders): one listing, whose
// files are then stored side by side. Every store the walk began has ended
// when it returns, so that the next walk never meets a file in progress and
// the key record may change between walks. The number of files stored.
int WalkWatchFolder(TSerThread* record, TWatchTurn* turn, TWatcherPools* pools) {
  turn->stored = 0;
  if (TLSSystem::IsGlobalSemaLock(LS_AMBREL_BUSY_LOCK)) {
    Sleep(100);
    return 0;
  }
  std::vector<std::wstring> files;
  LSForEachEntry(turn->watchFolder, [&](const TLSDirEntry& entry) {
    if (!entry.IsFolder() && !entry.IsLink() && !LSWatcherSkipsName(entry.path)) files.push_back(entry.path);
    return record->pStop->load();
  });
  if (files.empty()) {
    ReleaseWorkFolder(turn, pools);  // gone from the watch folder between bursts
    return 0;
  }
  record->Owner()->SetFlag(LS_OWNER_SILENT | LS_OWNER_FULL_SILENT, true);
  HoldWorkFolder(turn, pools);
  TUserPool* wipes = &pools->wipes;
  for (size_t at = 0; at < files.size() && record->pStop->load(); at += kFilesPerJob) {
    const auto first = files.begin() + static_cast<std::ptrdiff_t>(at);
    std::vector<std::wstring> job(
        first, first + static_cast<std::ptrdiff_t>(std::min(kFilesPerJob, files.size() - at)));
    pools->stores.Push(
        [record, turn, job = std::move(job), wipes] { StoreWatchedFiles(record, turn, job, wipes); });
  }
  pools->stores.Wait();
  NotifyStored(record->Owner(), turn, true);
  return turn->stored.load();
}

// One turn of the watcher thread: the box of the user and the key session
// that belongs to its key file; false ends the thread.
bool PrepareTurn(TLSOwner* owner, const std::wstring& userSid, TWatchTurn* turn) {
  std::wstring sid, root;
  if (!LSIsUserLoggedOn(&sid) || sid != userSid) return false;  // logged off, or another user
  if (!ReadUserBoxRoot(owner, &root)) return false;
  const TBoxPaths paths = TBoxPaths::For(root, BoxName(owner));
  turn->watchFolder = paths.watchFolder;
  turn->keyFile = paths.keyFile;
  uint8_t id[ambrel::BoxKey::kIdSize];
  if (!TKeyMgmt::GetKeyIdFromXML(owner, paths.keyFile, id)) {
    Wipe(&turn->key);
    NoteUnreadableKeyFile(paths.keyFile);
    return false;
  }
  const TWatcherKeyCache::TResult found = State().keys.Take(
      userSid, root, id, [owner](ambrel::LS_DEVICE_KEY_TAG* r) { return ReadHandOver(owner, r); },
      &turn->key);
  if (found == TWatcherKeyCache::TResult::WrongKey) NoteWrongKey(paths.keyFile);
  if (found == TWatcherKeyCache::TResult::NoSession) NoteRefusal(kNoSessionRefusal);
  if (found != TWatcherKeyCache::TResult::Ok) return false;
  {
    // Checked above against the key file as it is now.
    std::lock_guard lock(turn->keyCheckMutex);
    turn->checked = ReadKeyFileStamp(paths.keyFile, &turn->checkedStamp);
  }
  turn->wipeLevel = TOstrelReg::KVRGetWipeLevel(owner);  // this thread runs as the user
  NoteRefusal("");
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
      if (DoSymmCryptInit(owner, &context)) {
        TWatchTurn turn;
        bool cleaned = false;
        bool busy = false;    // the last walk stored files
        TWatcherPools pools;  // their work is done when the thread ends
        record->pKeyRecord = &turn.key;
        while (record->pStop->load()) {
          TLSTools::ProcessMsg();
          if (!PrepareTurn(owner, userSid, &turn)) {
            LSSerSleep(500, record->pStop);
            break;
          }
          if (!cleaned) {
            LSWatcherCleanLeftovers(owner, turn.watchFolder);
            cleaned = true;
          }
          // A walk that stored files is followed at once by the next (more may
          // have come meanwhile); one that stored nothing waits a second.
          // A file still being written is never taken early: the store opens
          // it without write sharing, which fails while its writer holds it.
          LSSerSleep(busy ? 50 : 1000, record->pStop);
          busy = record->pStop->load() && WalkWatchFolder(record, &turn, &pools) > 0;
        }
        pools.stores.Wait();
        ReleaseWorkFolder(&turn, &pools);
        record->pKeyRecord = nullptr;
      }
      DoSymmCryptClose(owner, KVR_CLOSE_BATCH, &context);
      DoSymmCryptClose(owner, KVR_CLOSE_RELEASE, &context);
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
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, &token)) {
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
  return path.empty() || TLSTools::IsExtension(path, L".amb") || TLSTools::IsExtension(path, L".tmp") ||
         path.find(L'~') != std::wstring::npos;
}

void LSWatcherCleanLeftovers(TLSOwner* owner, const std::wstring& folder) {
  std::vector<std::wstring> leftovers;
  for (const std::wstring& place : {folder, LSJoinPath(folder, kWatcherWorkFolder)}) {
    LSForEachEntry(place, [&](const TLSDirEntry& entry) {
      if (!entry.IsFolder() && IsLeftoverName(entry.name)) leftovers.push_back(entry.path);
      return true;
    });
  }
  TLSFile file(owner);
  for (const std::wstring& path : leftovers) file.RmvFile(path, LS_WIPE_ONCE);  // open ones stay
}

namespace {

// Reads a file from where its position stands, through a handle the caller
// keeps (no second handle: each costs the system a round trip).
class THandleSource : public ambrel::ByteSource {
 public:
  explicit THandleSource(HANDLE file) : file_(file) {}
  bool Read(uint8_t* data, size_t want, size_t* got) override {
    return LSReadUpTo(file_, data, want, got, 64 << 20);
  }

 private:
  HANDLE file_;
};

// Writes into a file through a handle the caller keeps.
class THandleSink : public ambrel::ByteSink {
 public:
  explicit THandleSink(HANDLE file) : file_(file) {}
  bool Write(const uint8_t* data, size_t size) override { return LSWriteAll(file_, data, size); }

 private:
  HANDLE file_;
};

bool Rewind(HANDLE file) {
  const LARGE_INTEGER start{};
  return SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
}

// Whether the stored file open as stored opens with the key and holds exactly
// what the plain file holds (both read from their start).
bool StoredFileHolds(const ambrel::BoxKey& key, HANDLE stored, HANDLE plain, std::atomic<bool>* cancel) {
  if (!Rewind(stored) || !Rewind(plain)) return false;
  THandleSource source(stored);
  THandleSource expected(plain);
  TLSCompareSink sink(expected);
  ambrel::StreamOptions options;
  options.cancel = cancel;
  return ambrel::DecryptStream(key, source, sink, options).ok() && sink.Same();
}

bool StoredFileHolds(const ambrel::BoxKey& key, const std::wstring& stored, HANDLE plain,
                     std::atomic<bool>* cancel) {
  const TLSHandle file(CreateFileW(LSLongPath(stored).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  return file && StoredFileHolds(key, file.get(), plain, cancel);
}

// The n-th name the stored file of plain may take: "{name}.amb", then
// "{stem} (2){extension}.amb", "{stem} (3){extension}.amb", ... so that the
// listed name keeps its type.
std::wstring StoredName(const std::wstring& plain, int n) {
  if (n <= 1) return plain + kStoredFileExtension;
  const size_t slash = plain.find_last_of(L'\\');
  const size_t nameAt = slash == std::wstring::npos ? 0 : slash + 1;
  size_t dot = plain.find_last_of(L'.');
  if (dot == std::wstring::npos || dot <= nameAt) dot = plain.size();  // none, or ".name"
  return plain.substr(0, dot) + L" (" + std::to_wstring(n) + L")" + plain.substr(dot) + kStoredFileExtension;
}

// An NT path for a rename through a handle: "\??\C:\..." or "\??\UNC\server\...".
std::wstring NtPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + path.substr(4);
  if (path.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + path.substr(2);
  return L"\\??\\" + path;
}

// Renames an open file (opened with DELETE access) to target; never replaces.
bool RenameOpenFile(HANDLE file, const std::wstring& target) {
  const std::wstring name = NtPath(target);
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), info->FileNameLength);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

// The sealed copy of a plain file while it is made: a new temporary file (in
// the work folder, or beside its stored name), held open by this handle alone
// until it has its stored name or is removed. It holds no plain content.
struct TSealedCopy {
  TLSHandle file;
  std::wstring path;
  ~TSealedCopy() { Discard(); }
  void Discard() {
    if (!file) return;
    file.reset();
    DeleteFileW(LSLongPath(path).c_str());
  }
};

// Encrypts the open plain file into a new temporary file named after base,
// flushes it and reads it back: true when it holds exactly the plain content.
bool SealToTemporary(const ambrel::BoxKey& key, HANDLE plain, const std::wstring& base,
                     std::atomic<bool>* cancel, TSealedCopy* sealed) {
  for (int attempt = 0; attempt < 8 && !sealed->file; ++attempt) {
    sealed->path = TempName(StoredName(base, 1));
    sealed->file.reset(CreateFileW(LSLongPath(sealed->path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                   nullptr));
    if (!sealed->file && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!sealed->file) return false;
  THandleSource source(plain);
  THandleSink sink(sealed->file.get());
  ambrel::StreamOptions options;
  options.cancel = cancel;
  if (ambrel::EncryptStream(key, source, sink, options).ok() && FlushFileBuffers(sealed->file.get()) &&
      StoredFileHolds(key, sealed->file.get(), plain, cancel)) {
    return true;
  }
  sealed->Discard();
  return false;
}

// Gives the checked sealed copy the first free stored name, without ever
// replacing a stored file. A stored name that already holds this very content
// (a store cut short before its plain file went aside) counts as done: the
// sealed copy goes and *placed stays empty. False when no name was had.
bool PlaceStoredFile(const ambrel::BoxKey& key, HANDLE plain, const std::wstring& plainPath,
                     TSealedCopy* sealed, std::atomic<bool>* cancel, std::wstring* placed) {
  constexpr int kMaxNames = 1000;
  placed->clear();
  for (int n = 1; n <= kMaxNames; ++n) {
    const std::wstring target = StoredName(plainPath, n);
    if (RenameOpenFile(sealed->file.get(), target)) {
      sealed->file.reset();  // it has its name: no longer a temporary file
      *placed = target;
      return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
    if (StoredFileHolds(key, target, plain, cancel)) {
      sealed->Discard();
      return true;
    }
  }
  sealed->Discard();
  return false;
}

}  // namespace

bool LSStorePlainFile(TLSOwner* owner, const ambrel::LS_DEVICE_KEY_TAG& record, const std::wstring& plain,
                      std::atomic<bool>* cancel, TUserPool* wipes, int wipeLevel,
                      const std::wstring& workFolder) {
  ambrel::BoxKey key;
  return ambrel::UnpackKeyMaterial(record, &key) &&
         LSStorePlainFile(owner, key, plain, cancel, wipes, wipeLevel, workFolder);
}

bool LSStorePlainFile(TLSOwner* owner, const ambrel::BoxKey& key, const std::wstring& plain,
                      std::atomic<bool>* cancel, TUserPool* wipes, int wipeLevel,
                      const std::wstring& workFolder) {
  // Held open with read sharing only and with the right to rename it: a program
  // that still writes the file keeps us out, nobody can write, rename or delete
  // it while we work, and it goes aside through this handle, so that what is
  // wiped is exactly what was stored.
  TLSHandle guard(CreateFileW(LSLongPath(plain).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!guard) return false;
  // The temporary names: beside the plain file, or in the work folder.
  const std::wstring base = workFolder.empty() ? plain : LSJoinPath(workFolder, LSFileName(plain));
  TSealedCopy sealed;
  std::wstring placed;
  if (!SealToTemporary(key, guard.get(), base, cancel, &sealed) ||
      !PlaceStoredFile(key, guard.get(), plain, &sealed, cancel, &placed)) {
    LS_TRACE_LOG(LSSerLog(), 4, "Watcher: %s stays for a later walk", LSU8(plain).c_str());
    return false;
  }
  // The stored file is complete. The plain file goes aside under a name the
  // watcher skips before it is wiped, so that a wipe cut short never looks like a
  // new plain file.
  const std::wstring aside = TempName(base);
  if (!RenameOpenFile(guard.get(), aside)) {
    // It stays plain for a later walk; the copy just stored would only double it.
    LS_TRACE_LOG(LSSerLog(), 3, "Watcher: %s not put aside (%lu); stays for a later walk",
                 LSU8(plain).c_str(), GetLastError());
    if (!placed.empty()) DeleteFileW(LSLongPath(placed).c_str());
    return false;
  }
  guard.reset();
  // This thread runs as the user.
  const int level = wipeLevel >= 0 ? wipeLevel : TOstrelReg::KVRGetWipeLevel(owner);
  if (wipes) {
    wipes->Push([owner, aside, level] { TLSFile(owner).RmvFile(aside, level); });
  } else {
    TLSFile(owner).RmvFile(aside, level);
  }
  LS_TRACE_LOG(LSSerLog(), 4, "Watcher: stored %s", LSU8(placed.empty() ? plain : placed).c_str());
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
  state.keys.Drop();
}

TWatcherKeyCache::~TWatcherKeyCache() { Drop(); }

void TWatcherKeyCache::Drop() {
  std::lock_guard lock(mutex_);
  Wipe(&record_);
  sid_.clear();
}

TWatcherKeyCache::TResult TWatcherKeyCache::Take(
    const std::wstring& userSid, const std::wstring& root, const uint8_t* keyId,
    const std::function<bool(ambrel::LS_DEVICE_KEY_TAG*)>& readHandOver, ambrel::LS_DEVICE_KEY_TAG* record) {
  std::lock_guard lock(mutex_);
  Wipe(record);
  ambrel::LS_DEVICE_KEY_TAG handedOver{};
  const bool present = readHandOver(&handedOver) && Complete(handedOver);
  // What is remembered holds only while the hand-over it came from does, for
  // the same user and box.
  if (!present || sid_ != userSid || !LSEqualNoCase(root_, root) ||
      std::memcmp(&record_, &handedOver, sizeof record_) != 0) {
    Wipe(&record_);
    sid_.clear();
    root_ = root;
  }
  TResult result = TResult::NoSession;
  if (present) result = ambrel::KeyRecordHasId(handedOver, keyId) ? TResult::Ok : TResult::WrongKey;
  if (result == TResult::Ok) {
    record_ = handedOver;
    sid_ = userSid;
    *record = handedOver;
  }
  Wipe(&handedOver);
  return result;
}
