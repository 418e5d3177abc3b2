#include "ls/securelog.h"

#include <windows.h>

#include <dpapi.h>
#include <shlobj.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ls/errors.h"
#include "ls/file_reader.h"
#include "handles/handle.h"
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

bool Unprotect(const std::vector<uint8_t>& stored, ambrel::SecureBytes* key) {
  DATA_BLOB entropy = Blob(kEntropy, sizeof kEntropy - 1);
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

enum class TKeyState { Loaded, Made, Missing };

// The user's key of the log at path. With create, a key that is missing or
// cannot be opened (damaged, or not this user's) is replaced by a new one:
// the log then restarts its chain and says so. stored and key cache the last
// one read: the value is read each time (another writer may have replaced
// it), and opened again only when it changed.
TKeyState LoadKey(const std::wstring& path, bool create, std::vector<uint8_t>* stored,
                  ambrel::SecureBytes* key) {
  TLSReg reg(nullptr);
  const std::wstring name = ValueName(L"KEY:", path);
  std::vector<uint8_t> value;
  if (reg.GetBinary(HKEY_CURRENT_USER, kLogKey, name, &value)) {
    if (key->size() == ambrel::audit::kKeySize && value == *stored) return TKeyState::Loaded;
    if (Unprotect(value, key)) {
      *stored = std::move(value);
      return TKeyState::Loaded;
    }
  }
  if (!create) return TKeyState::Missing;
  ambrel::SecureBytes fresh(ambrel::audit::kKeySize);
  ambrel::RandomBytes(fresh.data(), fresh.size());
  DATA_BLOB entropy = Blob(kEntropy, sizeof kEntropy - 1);
  DATA_BLOB in = Blob(fresh.data(), fresh.size());
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Ambrel audit log", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return TKeyState::Missing;
  }
  const TLSLocalMem owned(out.pbData);
  if (!reg.SetBinary(HKEY_CURRENT_USER, kLogKey, name, out.pbData, out.cbData)) return TKeyState::Missing;
  stored->assign(out.pbData, out.pbData + out.cbData);
  *key = std::move(fresh);
  return TKeyState::Made;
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
  return WriteLines({message});
}

bool TLSSecureLog::WriteLines(const std::vector<std::string>& messages) {
  if (messages.empty()) return true;
  const bool ok = Append(messages);
  if (!ok) {
    LS_TRACE_LOG(LSLog(owner_), 3, "TLSSecureLog: %zu lines not written to %s (%lu)", messages.size(),
                 LSU8(path_).c_str(), GetLastError());
  }
  return ok;
}

bool TLSSecureLog::Append(const std::vector<std::string>& lines) {
  const size_t slash = path_.find_last_of(L'\\');
  // The whole folder: in a fresh profile no trace log has made it yet.
  if (slash != std::wstring::npos) SHCreateDirectoryExW(nullptr, path_.substr(0, slash).c_str(), nullptr);
  TLSHandle file(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const AppendLock lock(file.get());
  if (!lock) return false;
  // The key is read under the lock: two first writers agree on one, and a key
  // another writer replaced is the one used.
  const TKeyState keyState = LoadKey(path_, true, &keyBlob_, &key_);
  if (keyState == TKeyState::Missing) return false;
  const uint8_t* key = key_.data();

  std::string last;
  bool ended = true;
  if (!ReadLastLine(file.get(), &last, &ended)) return false;
  ambrel::audit::Tail tail;
  const bool torn = !last.empty() && !ambrel::audit::ReadTail(last, &tail);
  ambrel::audit::Tail kept;
  const bool hasKept = LoadTail(path_, &kept);
  std::vector<std::string> messages;
  if (!torn && hasKept &&
      (kept.number > tail.number ||
       (!last.empty() && kept.number == tail.number && kept.chain != tail.chain))) {
    // The file does not end where its last writer left it: say so in the log itself.
    messages.push_back("the log ended at entry '" + std::to_string(tail.number) + "' instead of entry '" +
                       std::to_string(kept.number) + "': lines were removed! | STATUS: 0");
  }
  // Lines of ours that this writer cannot vouch for: their key is gone, or
  // the kept end that would show lines cut off is.
  std::string restartReason;
  if (!last.empty() && keyState == TKeyState::Made) {
    restartReason =
        "the log's key was missing or could not be opened: a new key was made, and the lines "
        "before cannot be checked with it";
  } else if (!last.empty() && !torn && !hasKept) {
    restartReason = "the kept end of the log was missing: lines cut off before this point cannot be found";
  }
  std::string out;
  if (last.empty() || torn || !restartReason.empty()) {
    // A new log starts with its header; otherwise (a line cut in the middle
    // of a write, which verification still names, or a reason above) the
    // chain starts again with a restart line that verification reports.
    if (!ended) out += "\r\n";
    std::string header;
    const bool made = last.empty() ? ambrel::audit::HeaderLine(key, &header, &tail.chain)
                                   : ambrel::audit::RestartLine(key, &header, &tail.chain);
    if (!made) return false;
    out += header + "\r\n";
    tail.number = 0;
    if (!restartReason.empty())
      messages.insert(messages.begin(), "the chain was restarted: " + restartReason + "! | STATUS: 0");
  }
  messages.insert(messages.end(), lines.begin(), lines.end());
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
  std::vector<uint8_t> stored;
  if (!verdict || LoadKey(path, false, &stored, &key) != TKeyState::Loaded) {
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
