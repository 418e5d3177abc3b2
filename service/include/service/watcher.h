// The box watcher: every plain file put into the box's watch folder
// (DATABOX\AUTOCRYPT) is encrypted into "{name}.amb" beside it with the key
// session that the explorer handed over, the plain file is wiped, and the
// explorer is told that the box changed (notification bit 0x400). Only a
// session of the key in the box's key file is used, and only while the
// explorer's hand-over offers it.
//
// A file is stored safely: it is held open so that nobody else can write,
// rename or delete it, encrypted from that handle into a new temporary file of
// the watcher's work folder, which is flushed, read back and checked and then
// renamed (through its own handle) to a free stored name; only then is the
// plain file renamed aside into the work folder through its handle and wiped.
// A crash at any point leaves the plain file or a complete stored file. Files
// still open in another program wait for a later walk.
// A walk lists the watch folder once; its files are stored a few at a time,
// and their wipes run beside the stores.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ambrel/keyrecord.h"
#include "kvr/symmcrypt.h"
#include "handles/handle.h"
#include "service/serapi.h"

// Run by the work routine once per turn: waits for a user, prepares the box and
// starts the watcher thread when none runs. True when nothing failed.
bool LSWatcherCheck(TLSOwner* owner, TLSSer* service, std::atomic<bool>* stop);

// Service stop: an encryption in progress is abandoned (its plain file stays),
// the running watcher thread gets up to waitMs to end, and the cached key
// record is wiped.
void LSWatcherShutdown(DWORD waitMs);

// A few worker threads that run jobs as the user whom the creating thread
// impersonates; without that token each job runs on the thread that pushes it.
// The watcher uses two: one stores files (a store waits mostly for its flush,
// and flushes of several files overlap), the other wipes the stored plain files
// (three flushed passes each) while the stores go on.
class TUserPool {
 public:
  TUserPool(int workers, size_t capacity);
  // Every job pushed runs before the pool goes.
  ~TUserPool();
  TUserPool(const TUserPool&) = delete;
  TUserPool& operator=(const TUserPool&) = delete;

  // Queues a job; waits while capacity jobs are queued.
  void Push(std::function<void()> job);
  // Waits until every job pushed so far has run.
  void Wait();

 private:
  void Work();
  void RunLeftJobs(std::unique_lock<std::mutex>& lock);

  const size_t capacity_;
  TLSHandle token_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a job came, went or ended, a worker ended, or closing
  std::deque<std::function<void()>> jobs_;
  int live_ = 0;     // workers that run as the user
  int running_ = 0;  // jobs being run by workers
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

// Stores one plain file as described above with the key of a complete record;
// the plain file, renamed aside, is wiped by a job of wipes (here, when null).
// An existing stored file is never replaced: the new one takes the next free
// name, "{stem} (2){extension}.amb" and so on, unless a stored file of that
// name already holds exactly this content. False when the file was left as it
// is (open elsewhere, gone, or the encryption failed). The plain file is wiped
// at wipeLevel, or at the user's level when it is negative. The temporary files
// (the sealed copy being made, the plain file put aside) lie in workFolder, a
// folder on the same drive, or beside the plain file when it is empty.
bool LSStorePlainFile(TLSOwner* owner, const ambrel::LS_DEVICE_KEY_TAG& key, const std::wstring& plain,
                      std::atomic<bool>* cancel, TUserPool* wipes = nullptr, int wipeLevel = -1,
                      const std::wstring& workFolder = {});
// The same with the key itself (unpacked once for many files).
bool LSStorePlainFile(TLSOwner* owner, const ambrel::BoxKey& key, const std::wstring& plain,
                      std::atomic<bool>* cancel, TUserPool* wipes, int wipeLevel,
                      const std::wstring& workFolder);

// The key session the watcher stores with: the user's hand-over, read again at
// every turn, so that a session is used only while the explorer that handed it
// over still offers it (the hand-over dies with its publisher, at logoff and
// when the window closes). It is remembered for one user and one box root until
// the hand-over goes or changes, and wiped then; the id of the key in the
// box's key file decides whether it may be used.
class TWatcherKeyCache {
 public:
  enum class TResult {
    Ok,         // *record is a session of the key file's key
    NoSession,  // the user has no valid hand-over
    WrongKey,   // the user's session is of another key: nothing may be stored
  };
  TWatcherKeyCache() = default;
  ~TWatcherKeyCache();  // wipes what it remembers
  TWatcherKeyCache(const TWatcherKeyCache&) = delete;
  TWatcherKeyCache& operator=(const TWatcherKeyCache&) = delete;

  // The record of userSid for the box at root whose key file holds the key
  // keyId (ambrel::BoxKey::kIdSize bytes): the user's hand-over as
  // readHandOver gives it now, which is then remembered. A missing or changed
  // hand-over, another user and another root drop what is remembered. *record
  // is zeroed unless the result is Ok.
  TResult Take(const std::wstring& userSid, const std::wstring& root, const uint8_t* keyId,
               const std::function<bool(ambrel::LS_DEVICE_KEY_TAG*)>& readHandOver,
               ambrel::LS_DEVICE_KEY_TAG* record);
  // Wipes what is remembered.
  void Drop();

 private:
  std::mutex mutex_;
  std::wstring sid_, root_;
  ambrel::LS_DEVICE_KEY_TAG record_{};
};

// The watcher's work folder inside the watch folder (hidden): the sealed copies
// being made and the plain files waiting for their wipe lie there.
inline constexpr wchar_t kWatcherWorkFolder[] = L"~$AMBRLWORK";

// Whether a name is one the watcher leaves alone: empty, ".amb" or ".tmp", or
// with "~" anywhere in the path.
bool LSWatcherSkipsName(const std::wstring& path);

// Removes what an interrupted store left in a watch folder and its work folder
// (temporary files named "*.~XXXXXXXX.tmp"); plain content in them is wiped.
void LSWatcherCleanLeftovers(TLSOwner* owner, const std::wstring& folder);
