// The box watcher: every plain file put into the box's watch folder
// (DATABOX\AUTOCRYPT) is encrypted into "{name}.amb" beside it with the key
// session that the explorer handed over, the plain file is wiped, and the
// explorer is told that the box changed (notification bit 0x400).
//
// A file is stored safely: it is encrypted into a temporary sibling, the result
// is read back and checked, renamed to "{name}.amb", and only then is the plain
// file renamed aside and wiped. A crash at any point leaves the plain file or a
// complete stored file. Files still open in another program wait for a later walk.
// Several files are stored at a time, and their wipes run beside the stores.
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
#include "ls/handle.h"
#include "serapi.h"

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

// Stores one plain file as described above; the plain file, renamed aside, is
// wiped by a job of wipes (here, when null). False when the file was left as it
// is (open elsewhere, gone, or the encryption failed).
bool LSStorePlainFile(TLSOwner* owner, TLSCryptAPI* context, const ambrel::LS_DEVICE_KEY_TAG& key,
                      const std::wstring& plain, std::atomic<bool>* cancel,
                      TUserPool* wipes = nullptr);

// Whether a name is one the watcher leaves alone: empty, ".amb" or ".tmp", or
// with "~" anywhere in the path.
bool LSWatcherSkipsName(const std::wstring& path);

// Removes what an interrupted store left in a folder (temporary files named
// "*.~XXXXXXXX.tmp"); plain content in them is wiped.
void LSWatcherCleanLeftovers(TLSOwner* owner, const std::wstring& folder);
