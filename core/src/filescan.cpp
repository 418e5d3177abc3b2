#include "ambrel/filescan.h"

#include <gcrypt.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ambrel/crypto.h"

namespace ambrel::scan {
namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kFirst = 4 * 1024;
constexpr size_t kPrefix = 64 * 1024;
using Digest = std::array<uint8_t, 32>;

bool Stopped(const StopFlag* stop) { return stop && stop->load(std::memory_order_relaxed); }

#ifdef _WIN32
constexpr PathChar kSeparator = L'\\';
bool IsSeparator(PathChar c) { return c == L'\\' || c == L'/'; }

int64_t UnixSeconds(const FILETIME& time) {
  const int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10000000LL;
}

// A file opened for reading its data only (the least a read needs, which
// also spares the checks of wider access), shared with every other user of it.
class Reader {
 public:
  explicit Reader(const Path& path)
      : handle_(CreateFileW(path.c_str(), FILE_READ_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}
  ~Reader() {
    if (ok()) CloseHandle(handle_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Bytes read (0 at the end), or -1 on an error.
  long long Read(uint8_t* data, size_t size) {
    DWORD got = 0;
    if (!ReadFile(handle_, data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got, nullptr))
      return -1;
    return got;
  }

 private:
  HANDLE handle_;
};

bool IsFolder(const Path& path, FileEntry* file) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  file->path = path;
  file->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  file->modified = UnixSeconds(data.ftLastWriteTime);
  return false;
}

// Lists one folder: files go to onFile, sub-folders (no links) to folders.
bool ListFolder(const Path& folder, const std::function<void(const FileEntry&)>& onFile,
                std::vector<Path>* folders) {
  Path mask = folder;
  if (!mask.empty() && !IsSeparator(mask.back())) mask += kSeparator;
  const Path base = mask;
  mask += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(mask.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  FileEntry entry;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (folders && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        folders->push_back(base + Path(name));
      continue;
    }
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) continue;
    entry.path = base + Path(name);
    entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.modified = UnixSeconds(data.ftLastWriteTime);
    onFile(entry);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}
#else
constexpr PathChar kSeparator = '/';
bool IsSeparator(PathChar c) { return c == '/'; }

class Reader {
 public:
  explicit Reader(const Path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Reader() {
    if (ok()) close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool ok() const { return fd_ >= 0; }
  long long Read(uint8_t* data, size_t size) {
    for (;;) {
      const ssize_t got = read(fd_, data, size);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

 private:
  int fd_;
};

bool IsFolder(const Path& path, FileEntry* file) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode)) return false;
  file->path = path;
  file->size = static_cast<uint64_t>(info.st_size);
  file->modified = info.st_mtime;
  return false;
}

bool ListFolder(const Path& folder, const std::function<void(const FileEntry&)>& onFile,
                std::vector<Path>* folders) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  Path base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  FileEntry entry;
  while (const dirent* item = readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (folders) folders->push_back(base + Path(name));
    } else if (S_ISREG(info.st_mode)) {
      entry.path = base + Path(name);
      entry.size = static_cast<uint64_t>(info.st_size);
      entry.modified = info.st_mtime;
      onFile(entry);
    }
  }
  closedir(dir);
  return true;
}
#endif

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
template <class C>
C Lower(C c) {
  return c >= C('A') && c <= C('Z') ? static_cast<C>(c - C('A') + C('a')) : c;
}
// A code unit as a number, never negative.
template <class C>
char32_t Unit(C c) {
  return Lower(static_cast<char32_t>(static_cast<std::make_unsigned_t<C>>(c)));
}

// '*' and '?' against a name, ASCII letters in any case; names are matched
// per code unit, so '?' stands for one UTF-16 unit (Windows) or byte.
template <class N, class P>
bool Wildcard(std::basic_string_view<N> name, std::basic_string_view<P> pattern) {
  size_t n = 0, p = 0, starP = std::basic_string_view<P>::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == P('*')) {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == P('?') || Unit(pattern[p]) == Unit(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::basic_string_view<P>::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == P('*')) ++p;
  return p == pattern.size();
}

// Hashes beginnings of files with one SHA-256 context and one buffer, used
// again for every file: no allocation per file. One per worker, as the workers
// hash side by side.
class Hasher {
 public:
  Hasher() {
    if (gcry_md_open(&md_, GCRY_MD_SHA256, 0) != 0) md_ = nullptr;
  }
  ~Hasher() { gcry_md_close(md_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // The digest of the first limit bytes of the file (all of it when shorter).
  bool Hash(const Path& path, uint64_t limit, const StopFlag* stop, Digest* digest) {
    if (!md_) return false;
    // A file another program holds for a moment (a virus scanner, an indexer)
    // is tried again before it counts as unreadable.
    std::optional<Reader> reader;
    for (int attempt = 0; attempt < 3 && !Stopped(stop); ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reader.emplace(path);
      if (reader->ok()) break;
    }
    if (!reader || !reader->ok()) return false;
    gcry_md_reset(md_);
    uint64_t left = limit;
    while (left > 0) {
      if (Stopped(stop)) return false;
      const long long got =
          reader->Read(buffer_.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer_.size())));
      if (got < 0) return false;
      if (got == 0) break;
      gcry_md_write(md_, buffer_.data(), static_cast<size_t>(got));
      left -= static_cast<uint64_t>(got);
    }
    std::memcpy(digest->data(), gcry_md_read(md_, GCRY_MD_SHA256), digest->size());
    return true;
  }

 private:
  gcry_md_hd_t md_ = nullptr;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kChunk);
};

// Splits the members (indices into files) by the digest of their first limit
// bytes; unreadable files are set aside.
std::vector<std::vector<size_t>> SplitByDigest(const std::vector<FileEntry>& files,
                                               const std::vector<size_t>& members, uint64_t limit,
                                               Hasher* hasher, DuplicateScan* scan, const StopFlag* stop) {
  std::map<Digest, std::vector<size_t>> by;
  for (size_t index : members) {
    if (Stopped(stop)) return {};
    Digest digest;
    if (hasher->Hash(files[index].path, limit, stop, &digest)) {
      by[digest].push_back(index);
    } else if (!Stopped(stop)) {
      scan->unreadable.push_back(files[index].path);
    }
  }
  std::vector<std::vector<size_t>> out;
  for (auto& [digest, same] : by) {
    if (same.size() > 1) out.push_back(std::move(same));
  }
  return out;
}

// A listed file and the digest of its first kFirst bytes (all of it when
// shorter), when it was read.
struct Listed {
  FileEntry file;
  Digest head{};
  bool read = false;
};

// Reads the beginnings of the files while the walk goes on: a file is read as
// soon as a second file of its size turns up (a file whose size no other file
// has is never opened), on a few worker threads. The walk hands the files to
// read over in batches, so that it seldom waits for a lock or wakes a worker.
class HeadReader {
 public:
  using Progress = std::function<void(uint64_t done, uint64_t total)>;

  HeadReader(unsigned workers, const StopFlag* stop, Progress progress)
      : stop_(stop), progress_(std::move(progress)) {
    for (unsigned t = 0; t < workers; ++t) {
      try {
        pool_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers (or only the walking thread at the end), the same result
      }
    }
  }
  ~HeadReader() { Finish(); }
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  // A file listed; called by the walking thread only.
  void Add(const FileEntry& file) {
    const size_t index = files_.size();
    files_.push_back({file});
    if (file.size == 0) return;  // 0-byte files are alike without a read
    const auto [first, fresh] = firstOfSize_.try_emplace(file.size, index);
    if (fresh) return;
    if (first->second != kQueued) {
      Queue(first->second);
      first->second = kQueued;
    }
    Queue(index);
  }

  // Ends the walk: the walking thread helps with what is left; the files
  // listed are handed over, each with its beginning's digest when it was read.
  std::deque<Listed> Finish() {
    Hand();
    {
      std::lock_guard hold(lock_);
      walking_ = false;
    }
    wake_.notify_all();
    Work();
    for (std::thread& worker : pool_) worker.join();
    pool_.clear();
    for (const Result& result : results_) {
      files_[result.index].head = result.head;
      files_[result.index].read = result.read;
    }
    results_.clear();
    return std::move(files_);
  }

  uint64_t total() const { return total_; }

 private:
  static constexpr size_t kQueued = SIZE_MAX;
  static constexpr size_t kBatch = 256;
  struct Job {
    size_t index;
    const Path* path;  // in files_, which keeps its elements in place as it grows
    uint64_t limit;
  };
  struct Result {
    size_t index;
    Digest head;
    bool read;
  };

  void Queue(size_t index) {
    ++total_;
    batch_.push_back({index, &files_[index].file.path, std::min<uint64_t>(files_[index].file.size, kFirst)});
    if (batch_.size() >= kBatch) Hand();
  }

  void Hand() {
    if (batch_.empty()) return;
    {
      std::lock_guard hold(lock_);
      queue_.push_back(std::move(batch_));
    }
    batch_.clear();
    wake_.notify_one();
  }

  void Work() {
    Hasher hasher;
    std::vector<Result> own;
    for (;;) {
      std::vector<Job> jobs;
      bool walking = true;
      {
        std::unique_lock hold(lock_);
        wake_.wait(hold, [&] { return !queue_.empty() || !walking_; });
        if (queue_.empty() || Stopped(stop_)) break;
        jobs = std::move(queue_.front());
        queue_.pop_front();
        walking = walking_;
      }
      for (const Job& job : jobs) {
        Result result{job.index, {}, false};
        result.read = hasher.Hash(*job.path, job.limit, stop_, &result.head);
        own.push_back(result);
      }
      // The count of files to compare is known once the walk is over.
      const uint64_t done = done_ += jobs.size();
      if (!walking && progress_) progress_(done, total_);
    }
    std::lock_guard hold(lock_);
    results_.insert(results_.end(), own.begin(), own.end());
  }

  const StopFlag* stop_;
  Progress progress_;
  // The walking thread's own.
  std::deque<Listed> files_;                          // in the order listed
  std::unordered_map<uint64_t, size_t> firstOfSize_;  // the only file of a size so far, or kQueued
  std::vector<Job> batch_;
  uint64_t total_ = 0;  // files to read
  // Shared.
  std::mutex lock_;  // the three below
  std::condition_variable wake_;
  std::deque<std::vector<Job>> queue_;
  bool walking_ = true;
  std::vector<Result> results_;  // under lock_ too
  std::atomic<uint64_t> done_{0};
  std::vector<std::thread> pool_;
};

// Compares the groups of files whose beginnings are alike over ever longer
// beginnings (the first 64 KiB, then all), each group on one of a few
// workers; the groups still alike go to equal. False when stopped.
bool CompareFurther(const std::vector<FileEntry>& files, const std::vector<std::vector<size_t>>& candidates,
                    unsigned workers, const StopFlag* stop, std::vector<std::vector<size_t>>* equal,
                    DuplicateScan* scan) {
  std::atomic<size_t> next{0};
  std::mutex lock;  // equal and scan->unreadable
  const auto work = [&] {
    Hasher hasher;
    DuplicateScan own;
    std::vector<std::vector<size_t>> found;
    for (size_t i; (i = next++) < candidates.size() && !Stopped(stop);) {
      const uint64_t size = files[candidates[i].front()].size;
      std::vector<std::vector<size_t>> alike{candidates[i]};
      uint64_t compared = kFirst;
      for (const uint64_t stage : {uint64_t{kPrefix}, size}) {
        const uint64_t limit = std::min(stage, size);
        if (limit <= compared) continue;
        std::vector<std::vector<size_t>> still;
        for (const auto& group : alike) {
          for (auto& same : SplitByDigest(files, group, limit, &hasher, &own, stop))
            still.push_back(std::move(same));
        }
        alike = std::move(still);
        compared = limit;
      }
      for (auto& group : alike) found.push_back(std::move(group));
    }
    std::lock_guard hold(lock);
    for (auto& group : found) equal->push_back(std::move(group));
    for (auto& path : own.unreadable) scan->unreadable.push_back(std::move(path));
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::min<size_t>(workers, candidates.size()); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers, the same result
    }
  }
  work();
  for (std::thread& worker : pool) worker.join();
  return !Stopped(stop);
}

// One code point from UTF-16 at i (advanced); U+FFFD for a lone surrogate.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  const char32_t c = text[i++];
  if (c >= 0xD800 && c < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000) {
    return 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
  }
  return c >= 0xD800 && c < 0xE000 ? 0xFFFD : c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text, i));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = length > 0 && i + length <= text.size();
    for (int k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += length;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

#ifdef _WIN32
std::string PathToUtf8(const Path& path) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
}
Path PathFromUtf8(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return Path(wide.begin(), wide.end());
}
#else
std::string PathToUtf8(const Path& path) { return path; }
Path PathFromUtf8(std::string_view text) { return Path(text); }
#endif

PathView NameOf(PathView path) {
  size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1])) --at;
  return path.substr(at);
}

bool Walk(const Path& root, const WalkOptions& options, const std::function<void(const FileEntry&)>& onFile) {
  FileEntry single;
  if (!IsFolder(root, &single)) {
    if (!single.path.empty()) onFile(single);
    return !Stopped(options.stop);
  }
  std::vector<Path> pending{root};
  while (!pending.empty()) {
    if (Stopped(options.stop)) return false;
    const Path folder = std::move(pending.back());
    pending.pop_back();
    std::vector<Path> below;
    const size_t before = pending.size();
    if (!ListFolder(folder, onFile, options.recurse ? &below : nullptr) && options.unreadable) {
      options.unreadable(folder);
    }
    // Depth first, each folder's sub-folders in the order listed.
    pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(before), below.rbegin(), below.rend());
  }
  return !Stopped(options.stop);
}

bool NameMatches(PathView name, std::u16string_view patterns) {
  bool any = false;
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(u';', start);
    if (end == std::u16string_view::npos) end = patterns.size();
    std::u16string piece(patterns.substr(start, end - start));
    while (!piece.empty() && piece.front() == u' ') piece.erase(piece.begin());
    while (!piece.empty() && piece.back() == u' ') piece.pop_back();
    start = end + 1;
    if (piece.empty()) continue;
    any = true;
    if (piece.find_first_of(u"*?") == std::u16string::npos) piece = u"*" + piece + u"*";
#ifdef _WIN32
    if (Wildcard<wchar_t, char16_t>(name, piece)) return true;
#else
    // UTF-8 names: the pattern as UTF-8 too, so that '?' stands for a byte of a
    // non-ASCII letter; letters outside ASCII must then match exactly.
    const std::string utf8 = Utf16ToUtf8(piece);
    if (Wildcard<char, char>(name, utf8)) return true;
#endif
  }
  return !any;
}

TextNeedle::TextNeedle(std::u16string_view text) {
  utf8_ = Utf16ToUtf8(text);
  for (char& c : utf8_) c = LowerAscii(c);
  for (char16_t unit : text) {
    const char16_t low = Lower(unit);
    utf16_ += static_cast<char>(low & 0xFF);
    utf16_ += static_cast<char>(low >> 8);
  }
}

TextNeedle::Scanner::Scanner(const TextNeedle& needle) : needle_(needle) {}

bool TextNeedle::Scanner::Feed(const uint8_t* data, size_t size) {
  const size_t keep = std::max(needle_.utf8_.size(), needle_.utf16_.size());
  if (keep == 0) return true;
  const size_t old = window_.size();
  window_.append(reinterpret_cast<const char*>(data), size);
  for (size_t i = old; i < window_.size(); ++i) window_[i] = LowerAscii(window_[i]);
  // UTF-16 little endian: the text starts at an even offset of the file, but a
  // window kept from before may start anywhere; any offset is accepted, which
  // can only find more.
  const bool found =
      window_.find(needle_.utf8_) != std::string::npos || window_.find(needle_.utf16_) != std::string::npos;
  if (window_.size() > keep - 1) window_.erase(0, window_.size() - (keep - 1));
  return found;
}

bool TextNeedle::FoundIn(const Path& file, const StopFlag* stop) const {
  if (empty()) return true;
  Reader reader(file);
  if (!reader.ok()) return false;
  Scanner scanner(*this);
  std::vector<uint8_t> buffer(kPrefix);
  for (;;) {
    if (Stopped(stop)) return false;
    const long long got = reader.Read(buffer.data(), buffer.size());
    if (got <= 0) return false;
    if (scanner.Feed(buffer.data(), static_cast<size_t>(got))) return true;
  }
}

bool FindFiles(const FindQuery& query, const StopFlag* stop,
               const std::function<void(const FileEntry&)>& onMatch,
               const std::function<void(const Path& folder)>& unreadable) {
  const TextNeedle needle(query.text);
  WalkOptions options;
  options.recurse = query.recurse;
  options.stop = stop;
  options.unreadable = unreadable;
  bool going = true;
  for (const Path& root : query.roots) {
    going = Walk(root, options, [&](const FileEntry& file) {
      if (Stopped(stop) || !NameMatches(NameOf(file.path), query.patterns)) return;
      if (needle.empty() || needle.FoundIn(file.path, stop)) onMatch(file);
    });
    if (!going) break;
  }
  return going && !Stopped(stop);
}

DuplicateScan FindDuplicates(const std::vector<Path>& roots, bool recurse, const StopFlag* stop,
                             const DuplicateProgress& progress) {
  DuplicateScan scan;
  // libgcrypt is set up once, before the workers use it side by side.
  if (!CryptoInit()) {
    scan.stopped = true;
    return scan;
  }
  std::mutex progressLock;  // the progress calls of the walk and of the workers
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  HeadReader heads(workers, stop, [&](uint64_t done, uint64_t total) {
    if (!progress) return;
    std::lock_guard hold(progressLock);
    progress(1, done, total);
  });
  WalkOptions options;
  options.recurse = recurse;
  options.stop = stop;
  options.unreadable = [&](const Path& folder) { scan.unreadable.push_back(folder); };
  uint64_t listed = 0;
  bool walked = true;
  for (const Path& root : roots) {
    walked = Walk(root, options, [&](const FileEntry& file) {
      heads.Add(file);
      if (progress && ++listed % 1024 == 0) {
        std::lock_guard hold(progressLock);
        progress(0, listed, 0);
      }
    });
    if (!walked) break;
  }
  std::deque<Listed> listedFiles = heads.Finish();
  if (!walked || Stopped(stop)) {
    scan.stopped = true;
    return scan;
  }
  // A file selected twice (itself and its folder) counts once.
  std::sort(listedFiles.begin(), listedFiles.end(),
            [](const Listed& a, const Listed& b) { return a.file.path < b.file.path; });
  listedFiles.erase(std::unique(listedFiles.begin(), listedFiles.end(),
                                [](const Listed& a, const Listed& b) { return a.file.path == b.file.path; }),
                    listedFiles.end());
  scan.filesSeen = listedFiles.size();
  std::vector<FileEntry> files;
  files.reserve(listedFiles.size());
  for (Listed& item : listedFiles) files.push_back(std::move(item.file));

  // The files of each size, split by the digest of their beginning: what is
  // still alike and longer than that beginning is compared further.
  std::unordered_map<uint64_t, std::vector<size_t>> bySize;
  for (size_t i = 0; i < files.size(); ++i) bySize[files[i].size].push_back(i);
  std::vector<std::vector<size_t>> equal, candidates;
  for (auto& [size, members] : bySize) {
    if (members.size() < 2) continue;
    if (size == 0) {
      equal.push_back(std::move(members));
      continue;
    }
    std::map<Digest, std::vector<size_t>> byHead;
    for (size_t index : members) {
      if (listedFiles[index].read) {
        byHead[listedFiles[index].head].push_back(index);
      } else {
        scan.unreadable.push_back(files[index].path);
      }
    }
    for (auto& [digest, same] : byHead) {
      if (same.size() < 2) continue;
      (size <= kFirst ? equal : candidates).push_back(std::move(same));
    }
  }
  if (!CompareFurther(files, candidates, workers, stop, &equal, &scan)) {
    scan.stopped = true;
    return scan;
  }
  for (const auto& members : equal) {
    DuplicateGroup group;
    group.size = files[members.front()].size;
    for (size_t index : members) group.files.push_back(files[index]);
    std::sort(group.files.begin(), group.files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    scan.groups.push_back(std::move(group));
  }
  std::sort(scan.groups.begin(), scan.groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    return a.files.front().path < b.files.front().path;
  });
  if (progress) progress(1, heads.total(), heads.total());
  return scan;
}

std::string FormatGroups(const std::vector<DuplicateGroup>& groups) {
  std::string out;
  for (const DuplicateGroup& group : groups) {
    for (const FileEntry& file : group.files) out += PathToUtf8(file.path) + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace ambrel::scan
