#include "ls/securelog.h"

#include <windows.h>

#include <dpapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ls/errors.h"
#include "ls/file_reader.h"
#include "ls/handle.h"
#include "ls/reg.h"
#include "ls/trace.h"

namespace {

// One key and one tail per log file of the user, whatever program writes it.
constexpr wchar_t kLogKey[] = L"software\\ostrel\\AMBREL\\SECURELOG";
constexpr char kEntropy[] = "Ambrel audit log v1";
constexpr DWORD kTailRead = 4096;
constexpr size_t kTailBytes = 8 + ambrel::kSha256Size;
constexpr uint64_t kMaxLogBytes = 1ULL << 31;  // what verification reads at most

std::wstring ValueName(const wchar_t* kind, const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return kind + (slash == std::wstring::npos ? path : path.substr(slash + 1));
}

DATA_BLOB Blob(const void* data, size_t size) {
  return DATA_BLOB{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

// The user's key, made (and stored) when create is set and none exists yet.
bool LoadKey(const std::wstring& path, bool create, ambrel::SecureBytes* key) {
  TLSReg reg(nullptr);
  const std::wstring name = ValueName(L"KEY:", path);
  std::vector<uint8_t> stored;
  DATA_BLOB entropy = Blob(kEntropy, sizeof kEntropy - 1);
  if (reg.GetBinary(HKEY_CURRENT_USER, kLogKey, name, &stored)) {
    DATA_BLOB in = Blob(stored.data(), stored.size());
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return false;
    const TLSLocalMem owned(out.pbData);
    const bool fits = out.cbData == ambrel::audit::kKeySize;
    if (fits) {
      *key = ambrel::SecureBytes(ambrel::audit::kKeySize);
      std::memcpy(key->data(), out.pbData, out.cbData);
    }
    SecureZeroMemory(out.pbData, out.cbData);
    return fits;
  }
  if (!create) return false;
  ambrel::SecureBytes fresh(ambrel::audit::kKeySize);
  ambrel::RandomBytes(fresh.data(), fresh.size());
  DATA_BLOB in = Blob(fresh.data(), fresh.size());
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Ambrel audit log", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return false;
  }
  const TLSLocalMem owned(out.pbData);
  const bool ok = reg.SetBinary(HKEY_CURRENT_USER, kLogKey, name, out.pbData, out.cbData);
  if (ok) *key = std::move(fresh);
  return ok;
}

bool LoadTail(const std::wstring& path, ambrel::audit::Tail* tail) {
  std::vector<uint8_t> stored;
  if (!TLSReg(nullptr).GetBinary(HKEY_CURRENT_USER, kLogKey, ValueName(L"TAIL:", path), &stored) ||
      stored.size() != kTailBytes) {
    return false;
  }
  std::memcpy(&tail->number, stored.data(), 8);
  std::memcpy(tail->chain.data(), stored.data() + 8, tail->chain.size());
  return true;
}

void StoreTail(const std::wstring& path, const ambrel::audit::Tail& tail) {
  uint8_t bytes[kTailBytes];
  std::memcpy(bytes, &tail.number, 8);
  std::memcpy(bytes + 8, tail.chain.data(), tail.chain.size());
  TLSReg(nullptr).SetBinary(HKEY_CURRENT_USER, kLogKey, ValueName(L"TAIL:", path), bytes, sizeof bytes);
}

std::string UtcNow() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// Holds the append lock of a log: a byte far beyond any end of the file, so
// readers of the content are never blocked by it.
class AppendLock {
 public:
  explicit AppendLock(HANDLE file) : file_(file) {
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    held_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
  }
  ~AppendLock() {
    if (!held_) return;
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    UnlockFileEx(file_, 0, 1, 0, &at);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  explicit operator bool() const { return held_; }

 private:
  HANDLE file_;
  bool held_ = false;
};

// The last line of the file (with its line end, if any), and whether the
// file ends with a line end. Empty for an empty file.
bool ReadLastLine(HANDLE file, std::string* line, bool* ended) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return false;
  line->clear();
  *ended = true;
  if (size.QuadPart == 0) return true;
  const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(size.QuadPart, kTailRead));
  LARGE_INTEGER at;
  at.QuadPart = size.QuadPart - want;
  std::string buffer(want, '\0');
  DWORD got = 0;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
      !ReadFile(file, buffer.data(), want, &got, nullptr) || got != want) {
    return false;
  }
  *ended = buffer.back() == '\n';
  std::string_view body(buffer);
  if (*ended) body.remove_suffix(1);
  const size_t start = body.find_last_of('\n');
  *line = std::string(start == std::string_view::npos ? body : body.substr(start + 1));
  return true;
}

// Whether the log's header names this key (an empty log fits any).
bool HeaderFits(HANDLE file, const uint8_t* key) {
  std::string first(256, '\0');
  DWORD got = 0;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
      !ReadFile(file, first.data(), static_cast<DWORD>(first.size()), &got, nullptr)) {
    return true;
  }
  if (got == 0) return true;
  std::string header;
  ambrel::audit::Chain chain;
  if (!ambrel::audit::HeaderLine(key, &header, &chain)) return true;
  const std::string prefix = header.substr(0, header.find(" #"));
  return first.compare(0, prefix.size(), prefix) == 0;
}

// "EXPPLUGIN.LOG" -> "EXPPLUGIN-20240502T101403Z.LOG", beside it.
std::wstring AsidePath(const std::wstring& path) {
  SYSTEMTIME t;
  GetSystemTime(&t);
  wchar_t stamp[24];
  swprintf(stamp, 24, L"-%04u%02u%02uT%02u%02u%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
           t.wSecond);
  const size_t dot = path.find_last_of(L'.');
  const size_t slash = path.find_last_of(L'\\');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path + stamp;
  return path.substr(0, dot) + stamp + path.substr(dot);
}

}  // namespace

std::wstring LSSecureLogPath(const wchar_t* fileName) {
  return LSTraceFolder() + L"\\" + (fileName && *fileName ? fileName : L"EXPPLUGIN.LOG");
}

std::unique_ptr<TLSSecureLog> LS_SECURE_INIT_BYFILE(TLSOwner* owner, const wchar_t* fileName) {
  return std::make_unique<TLSSecureLog>(owner, LSSecureLogPath(fileName));
}

TLSSecureLog::TLSSecureLog(TLSOwner* owner, std::wstring path) : owner_(owner), path_(std::move(path)) {}

bool TLSSecureLog::Write(const char* format, ...) {
  if (!format) return false;
  va_list args;
  va_start(args, format);
  const std::string message = LSVFormat(format, args);
  va_end(args);
  const bool ok = Append(message);
  if (!ok) {
    LS_TRACE_LOG(LSLog(owner_), 3, "TLSSecureLog: line not written to %s (%lu)", LSU8(path_).c_str(),
                 GetLastError());
  }
  return ok;
}

bool TLSSecureLog::Append(const std::string& message) {
  const size_t slash = path_.find_last_of(L'\\');
  if (slash != std::wstring::npos) CreateDirectoryW(path_.substr(0, slash).c_str(), nullptr);
  TLSHandle file;
  std::unique_ptr<AppendLock> lock;
  for (int attempt = 0;; ++attempt) {
    lock.reset();
    file.reset(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    lock = std::make_unique<AppendLock>(file.get());
    if (!*lock) return false;
    // The key is made under the lock: two first writers agree on one.
    if (key_.size() == 0 && !LoadKey(path_, true, &key_)) return false;
    if (attempt > 0 || HeaderFits(file.get(), key_.data())) break;
    // A log of a key that is gone (the user's settings were reset) can no
    // longer be extended: it is kept beside, and a new one starts.
    lock.reset();
    file.reset();
    if (!MoveFileExW(path_.c_str(), AsidePath(path_).c_str(), 0)) break;
    TLSReg(nullptr).DelRegVal(HKEY_CURRENT_USER, kLogKey, ValueName(L"TAIL:", path_));
  }
  const uint8_t* key = key_.data();

  std::string last;
  bool ended = true;
  if (!ReadLastLine(file.get(), &last, &ended)) return false;
  std::string out;
  ambrel::audit::Tail tail;
  const bool torn = !last.empty() && !ambrel::audit::ReadTail(last, &tail);
  if (last.empty() || torn) {
    // A new log, or one whose end is no line of ours (cut in the middle of a
    // write): a new chain starts; verification still names the broken line.
    if (!ended) out += "\r\n";
    std::string header;
    if (!ambrel::audit::HeaderLine(key, &header, &tail.chain)) return false;
    out += header + "\r\n";
    tail.number = 0;
  }
  std::vector<std::string> messages;
  ambrel::audit::Tail kept;
  if (!torn && LoadTail(path_, &kept) &&
      (kept.number > tail.number || (kept.number == tail.number && kept.chain != tail.chain))) {
    // The file does not end where its last writer left it: say so in the log itself.
    messages.push_back("the log ended at entry '" + std::to_string(tail.number) + "' instead of entry '" +
                       std::to_string(kept.number) + "': lines were removed! | STATUS: 0");
  }
  messages.push_back(message);
  for (const std::string& text : messages) {
    std::string line;
    ambrel::audit::Chain next;
    const ambrel::audit::Entry entry{tail.number + 1, UtcNow(), GetCurrentProcessId(), text};
    if (!ambrel::audit::EntryLine(key, tail.chain, entry, &line, &next)) return false;
    out += line + "\r\n";
    tail = {entry.number, next};
  }
  LARGE_INTEGER end{};
  DWORD written = 0;
  if (!SetFilePointerEx(file.get(), end, nullptr, FILE_END) ||
      !WriteFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr) ||
      written != out.size()) {
    return false;
  }
  StoreTail(path_, tail);
  return true;
}

bool TLSSecureLog::Verify(TLSOwner*, const std::wstring& path, ambrel::audit::Verdict* verdict) {
  ambrel::SecureBytes key;
  if (!verdict || !LoadKey(path, false, &key)) {
    SetLastError(ERROR_NOT_FOUND);
    return false;
  }
  std::string content;
  TLSFileReader::TOptions options;
  options.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  TLSFileReader reader(path, options);
  const DWORD openError = reader ? ERROR_SUCCESS : GetLastError();
  if (!reader && openError != ERROR_FILE_NOT_FOUND) return false;
  if (reader && !reader.ReadWhole(&content, kMaxLogBytes)) return false;
  ambrel::audit::Tail tail;
  const bool anchored = LoadTail(path, &tail);
  *verdict = ambrel::audit::Verify(key.data(), content, anchored ? &tail : nullptr);
  return true;
}
