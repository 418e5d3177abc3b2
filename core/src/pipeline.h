// The pipeline of the file formats that seal or open data in slots (the
// stored-file stream's batches of chunks, the password file's pieces): the
// calling thread reads and writes, a small crew of threads seals or opens, and
// the three overlap. Two sets of slots take turns: while the crew works on one
// set, the calling thread writes the set before it and reads the one after it
// into the same buffers, so memory stays at two sets whatever the data size.
// Slots are written in their order.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ambrel::detail {

// Threads kept for the length of one pipeline run. Start hands them the jobs
// 0..count-1 (thread t runs t, t + size, ...); Wait returns when all are
// done. Without threads (none could be had) Wait runs the jobs itself.
class Crew {
 public:
  explicit Crew(unsigned size) {
    threads_.reserve(size);
    for (unsigned t = 0; t < size; ++t) {
      try {
        threads_.emplace_back([this, t] { Serve(t); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Crew() {
    Wait();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  void Start(std::function<void(size_t)> job, size_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      count_ = count;
      busy_ = threads_.size();
      ++round_;
      pending_ = true;
    }
    start_.notify_all();
  }

  void Wait() {
    if (!pending_) return;
    pending_ = false;
    if (threads_.empty()) {
      for (size_t i = 0; i < count_; ++i) job_(i);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void Serve(size_t first) {
    uint64_t seen = 0;
    for (;;) {
      size_t count;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        count = count_;
      }
      for (size_t i = first; i < count; i += threads_.size()) job_(i);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::function<void(size_t)> job_;
  size_t count_ = 0, busy_ = 0;
  uint64_t round_ = 0;
  bool stop_ = false, pending_ = false;
};

// The calling thread's error of a failed read or write (errno, and on Windows
// the last error), kept across the waits and joins that follow it, so that
// the caller's message names the real cause.
class SavedSystemError {
 public:
  void Save() {
    saved_ = true;
    errno_ = errno;
#ifdef _WIN32
    last_ = GetLastError();
#endif
  }
  void Restore() const {
    if (!saved_) return;
    errno = errno_;
#ifdef _WIN32
    SetLastError(last_);
#endif
  }

 private:
  bool saved_ = false;
  int errno_ = 0;
#ifdef _WIN32
  DWORD last_ = 0;
#endif
};

// Runs slots through read -> work -> write, perSet (1..N) slots at a time, on
// a crew of crewSize threads (0: the calling thread works between its reads
// and writes).
//   read(set, max, &count): fills up to max slots; fewer than max only at the
//     end of the input (0 when nothing is left). Calling thread.
//   work(slot, index): seals or opens one slot; index counts slots from 0.
//     Crew threads; must not throw.
//   write(set, count): hands a worked set on, in order. Calling thread.
// The first error stops the run: a set's work errors come before the reads and
// writes done meanwhile. An input that fits in one slot is worked on the
// calling thread, without starting threads (small files stay cheap).
template <typename Slot, size_t N, typename Error>
Error RunPipeline(Slot (&sets)[2][N], size_t perSet, unsigned crewSize,
                  const std::function<Error(Slot* set, size_t max, size_t* count)>& read,
                  const std::function<Error(Slot& slot, uint64_t index)>& work,
                  const std::function<Error(Slot* set, size_t count)>& write) {
  size_t counts[2] = {0, 0};
  size_t current = 0;
  uint64_t index = 0;
  Error errors[N];
  auto workedError = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (errors[i] != Error::Ok) return errors[i];
    }
    return Error::Ok;
  };
  if (const Error error = read(sets[current], perSet, &counts[current]); error != Error::Ok) return error;
  if (counts[current] < perSet && counts[current] <= 1) {  // all of the input in one slot: no threads
    for (size_t i = 0; i < counts[current]; ++i) errors[i] = work(sets[current][i], index + i);
    if (const Error error = workedError(counts[current]); error != Error::Ok) return error;
    return counts[current] > 0 ? write(sets[current], counts[current]) : Error::Ok;
  }
  SavedSystemError ioError;
  Error result = Error::Ok;
  {
    Crew crew(crewSize);
    while (counts[current] > 0) {
      const size_t other = 1 - current;
      Slot* const set = sets[current];
      const uint64_t first = index;
      crew.Start([&, set, first](size_t i) { errors[i] = work(set[i], first + i); }, counts[current]);
      Error io = Error::Ok;
      if (counts[other] > 0) io = write(sets[other], counts[other]);
      counts[other] = 0;
      if (io == Error::Ok) io = read(sets[other], perSet, &counts[other]);
      if (io != Error::Ok) ioError.Save();
      crew.Wait();
      result = workedError(counts[current]);
      if (result == Error::Ok) result = io;
      if (result != Error::Ok) break;
      index += counts[current];
      current = other;  // worked on next; the set just worked waits to be written
    }
    // The last worked set is the other one now.
    const size_t last = 1 - current;
    if (result == Error::Ok && counts[last] > 0) {
      result = write(sets[last], counts[last]);
      if (result != Error::Ok) ioError.Save();
    }
  }  // the crew's threads end here
  ioError.Restore();
  return result;
}

}  // namespace ambrel::detail
