// The box watcher: every plain file put into the box's watch folder
// (DATABOX\AUTOCRYPT) is encrypted into "{name}.amb" beside it with the key
// session that the explorer handed over, the plain file is wiped, and the
// explorer is told that the box changed (notification bit 0x400).
//
// A file is stored safely: it is encrypted into a temporary sibling, the result
// is read back and checked, renamed to "{name}.amb", and only then is the plain
// file renamed aside and wiped. A crash at any point leaves the plain file or a
// complete stored file. Files still open in another program wait for a later walk.
// Encryption runs on the watcher thread, one file after the other; the wipes
// run beside it, several at a time.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ambrel/keyrecord.h"
#include "kvr/symmcrypt.h"
#include "serapi.h"

// Run by the work routine once per turn: waits for a user, prepares the box and
// starts the watcher thread when none runs. True when nothing failed.
bool LSWatcherCheck(TLSOwner* owner, TLSSer* service, std::atomic<bool>* stop);

// Service stop: an encryption in progress is abandoned (its plain file stays),
// the running watcher thread gets up to waitMs to end, and the cached key
// record is wiped.
void LSWatcherShutdown(DWORD waitMs);

// Wipes (level 3) the plain files that have been stored. A wipe spends most
// of its time waiting for its flushes, and the flushes of several files
// overlap: a few workers wipe while the watcher goes on encrypting. They run as
// the user that the creating thread impersonates; without that token the wipes
// run on the thread that queues them.
class TWipeQueue {
 public:
  static constexpr int kWorkers = 4;
  static constexpr size_t kCapacity = 16;

  explicit TWipeQueue(TLSOwner* owner);
  // Every queued wipe is done before the queue goes.
  ~TWipeQueue();
  TWipeQueue(const TWipeQueue&) = delete;
  TWipeQueue& operator=(const TWipeQueue&) = delete;

  // Queues a wipe; waits while the queue is full.
  void Push(std::wstring path);

 private:
  void Wipe(const std::wstring& path);
  void Work();

  TLSOwner* owner_;
  HANDLE token_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;  // a path came or went, a worker ended, or closing
  std::deque<std::wstring> paths_;
  int live_ = 0;  // workers that run as the user
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

// Stores one plain file as described above; the plain file, renamed aside, is
// wiped through wipes (here, when null). False when the file was left as it is
// (open elsewhere, gone, or the encryption failed).
bool LSStorePlainFile(TLSOwner* owner, TLSCryptAPI* context, const ambrel::LS_DEVICE_KEY_TAG& key,
                      const std::wstring& plain, std::atomic<bool>* cancel,
                      TWipeQueue* wipes = nullptr);

// Whether a name is one the watcher leaves alone: empty, ".amb" or ".tmp", or
// with "~" anywhere in the path.
bool LSWatcherSkipsName(const std::wstring& path);

// Removes what an interrupted store left in a folder (temporary files named
// "*.~XXXXXXXX.tmp"); plain content in them is wiped.
void LSWatcherCleanLeftovers(TLSOwner* owner, const std::wstring& folder);
