/*
 * Writes diagnostic lines to one log file per process. LS_TRACE_INIT creates the file under the
 * local application data folder, or the temp folder, after deleting this program's logs that are
 * more than two weeks old, and attaches the TLSTrace to the owner. LS_TRACE_LOG and TLSTraceScope
 * format printf-style and write only messages whose level is at or below the trace's level, each
 * line carrying a timestamp, process and thread. LS_TRACE_CLOSE detaches the trace from its owner
 * and deletes it. Also holds UTF-8 and UTF-16 conversions and the scope IN and OUT records at
 * level 3.
 */
#include "ls/trace.h"

#include <shlobj.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "handles/handle.h"
#include "ls/owner.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/walk.h"

class TLSTrace {
 public:
  TLSTrace(TLSHandle file, int level, std::wstring path)
      : file_(std::move(file)), level_(level), path_(std::move(path)) {}
  TLSTrace(const TLSTrace&) = delete;
  TLSTrace& operator=(const TLSTrace&) = delete;

  int Level() const { return level_; }
  const std::wstring& Path() const { return path_; }

  // The prefix and line are built outside the lock, and only the write is serialized, so lines
  // from several threads never interleave within the shared handle.
  void Write(int level, const std::string& message) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char prefix[80];
    snprintf(prefix, sizeof prefix, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu:%lu] %d ", t.wYear, t.wMonth,
             t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, GetCurrentProcessId(),
             GetCurrentThreadId(), level);
    std::string line = prefix + message + "\r\n";
    std::lock_guard lock(mutex_);
    DWORD written = 0;
    WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  TLSHandle file_;
  int level_;
  std::wstring path_;
  std::mutex mutex_;
};

std::string LSU8(const std::wstring& text) {
  if (text.empty()) return {};
  // The conversion runs in two passes: the first measures the output and the second fills a string
  // of exactly that size.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring LSW(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::wstring LSTraceFolder() {
  PWSTR base = nullptr;
  std::wstring folder;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  const TLSCoTaskMem owned(base);
  if (SUCCEEDED(found)) folder = base;
  if (folder.empty()) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // When the temp path does not fit, GetTempPathW returns the size it needs, which is larger
    // than MAX_PATH, so the folder is left empty.
    folder.assign(temp, n <= MAX_PATH ? n : 0);
  }
  return LSJoinPath(folder, L"Ambrel\\Logs");
}

namespace {

// Counted in FILETIME units of 100 ns: 14 × 86400 s × 10^7 = 12,096,000,000,000.
constexpr ULONGLONG kKeepLogs100ns = 14ULL * 24 * 3600 * 10000000ULL;  // two weeks

std::wstring BaseName(const std::wstring& module) {
  // "C:\bin\tool.exe" gives "tool". A name whose only dot comes first, such as ".x", keeps it, and
  // an empty module gives a fixed default.
  std::wstring name = module.empty() ? L"Ambrel" : module;
  const auto slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const auto dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

// Logs are one file per process; old ones of the same program are removed.
void PruneOldLogs(const std::wstring& folder, const std::wstring& base) {
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  const ULONGLONG now = (ULONGLONG(nowFt.dwHighDateTime) << 32) | nowFt.dwLowDateTime;
  const std::wstring mask = base + L"-*.log";
  LSForEachEntry(folder, [&](const TLSDirEntry& entry) {
    const ULONGLONG written =
        (ULONGLONG(entry.lastWriteTime.dwHighDateTime) << 32) | entry.lastWriteTime.dwLowDateTime;
    // Requiring now > written skips files stamped in the future, whose unsigned difference would
    // otherwise wrap around to a huge age.
    if (!entry.IsFolder() && LSMatchesMask(entry.name, mask) && now > written &&
        now - written > kKeepLogs100ns) {
      DeleteFileW(entry.longPath.c_str());
    }
    return true;
  });
}

}  // namespace

TLSTrace* LS_TRACE_INIT(TLSOwner* owner, TLSTrace* previous, int level, const wchar_t* fileName,
                        bool append) {
  // The owner is detached before the old trace is deleted, so it never holds a freed pointer. The
  // old trace is gone even when the new file cannot be opened and nullptr is returned.
  if (owner && owner->Trace() == previous) owner->SetTrace(nullptr);
  delete previous;

  const std::wstring folder = LSTraceFolder();
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  const std::wstring base = BaseName(owner ? owner->ModuleName() : L"");
  PruneOldLogs(folder, base);
  // Without an explicit name the file is called "<base>-<pid>.log", for example "tool-4321.log".
  std::wstring name = fileName && *fileName ? std::wstring(fileName)
                                            : base + L"-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  const std::wstring path = folder + L"\\" + name;
  // With append, an existing file keeps its content and, having only FILE_APPEND_DATA access,
  // every write lands at its end. Otherwise the file is truncated.
  TLSHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return nullptr;
  auto* log = new TLSTrace(std::move(file), level, path);
  if (owner) owner->SetTrace(log);
  return log;
}

std::string LSVFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The measuring pass consumes a va_list, so it works on a copy. The buffer gets one extra
  // character for vsnprintf's terminator, which is then trimmed. A format error or empty output
  // gives an empty message.
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (n > 0) {
    message.resize(static_cast<size_t>(n) + 1);
    vsnprintf(message.data(), message.size(), format, args);
    message.resize(static_cast<size_t>(n));
  }
  return message;
}

namespace {

// Lower numbers are more important: a message is written when its level is at or below the trace's
// level and a trace exists.
bool Writes(TLSTrace* log, int level) { return log && level <= log->Level(); }

constexpr int kScopeLevel = 3;

}  // namespace

void LS_TRACE_LOG(TLSTrace* log, int level, const char* format, ...) {
  if (!Writes(log, level) || !format) return;
  va_list args;
  va_start(args, format);
  std::string message = LSVFormat(format, args);
  va_end(args);
  log->Write(level, message);
}

TLSTraceScope::TLSTraceScope(TLSTrace* log, const char* name) : log_(log), name_(name) {
  LS_TRACE_LOG(log_, kScopeLevel, "IN: %s", name_);
}

TLSTraceScope::TLSTraceScope(TLSTrace* log, const char* name, const char* format, ...)
    : log_(log), name_(name) {
  if (!Writes(log_, kScopeLevel)) return;
  va_list args;
  va_start(args, format);
  const std::string arguments = format ? LSVFormat(format, args) : std::string();
  va_end(args);
  log_->Write(kScopeLevel, std::string("IN: ") + name_ + ": " + arguments);
}

TLSTraceScope::~TLSTraceScope() {
  if (!Writes(log_, kScopeLevel)) return;
  // The last error is saved around the logging, so code reading GetLastError after the scope ends
  // sees the traced work's value.
  const DWORD code = GetLastError();
  LS_TRACE_LOG(log_, kScopeLevel, "OUT: %s: RetVal = %d", name_, result_);
  SetLastError(code);
}

void LS_TRACE_CLOSE(TLSOwner* owner) {
  if (!owner) return;
  TLSTrace* log = owner->Trace();
  owner->SetTrace(nullptr);
  delete log;
}

std::wstring LS_TRACE_PATH(TLSTrace* log) { return log ? log->Path() : std::wstring(); }
