#include "open_watch.h"

#include <wtsapi32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "box/open_copy.h"
#include "box/temp_area.h"
#include "cryptdir.h"
#include "kvr_temp.h"
#include "library.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "password_paths.h"

namespace kvrcrypt {
namespace {

constexpr wchar_t kSource[] = L"openwatch";
constexpr int kWriteBackTries = 3;

std::mutex g_seamsMutex;
TOpenWatchSeams g_seams;
std::atomic<int> g_postponedLogoff{0};

TOpenWatchSeams Seams() {
  std::lock_guard lock(g_seamsMutex);
  return g_seams;
}

bool ReadWrite(const std::wstring& path, TLSFilAttr* attr) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(LSLongPath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  attr->dwAttributes = data.dwFileAttributes;
  attr->nFileSize = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  attr->ftLastWriteTime = data.ftLastWriteTime;
  return true;
}

// A program holds the file (with write access, or without letting others read).
bool InUse(const std::wstring& path) {
  const TLSHandle probe(CreateFileW(LSLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

void DefaultLogoff(int code) {
  if (code == kLogoffDisconnect && GetSystemMetrics(SM_REMOTESESSION) &&
      WTSDisconnectSession(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, FALSE)) {
    return;
  }
  ExitWindowsEx(EWX_LOGOFF, SHTDN_REASON_FLAG_PLANNED);
}

// One working copy while its program shows it: the watch thread and the
// opening thread, which waits for the program and ends the watch.
class TWatchedFile {
 public:
  using WriteBack = std::function<bool()>;
  TWatchedFile(TCryptLayer& layer, std::wstring file, std::wstring copy, WriteBack writeBack)
      : layer_(layer), file_(std::move(file)), copy_(std::move(copy)), writeBack_(std::move(writeBack)) {}

  bool Run(const std::wstring& workingFolder, TOpenWatchResult* result);

 private:
  enum class TStore { Stored, SavedElsewhere, Failed };
  void Watch();
  // Writes the copy as it is now back (or, with the protected file's folder
  // gone, saves it where the user says); remembered_ follows what is safe.
  TStore StoreChange(const TLSFilAttr& now, bool watching);
  // Waits between two tries of the watch; false when the watch is stopped meanwhile.
  bool PauseUnlessStopped(std::chrono::milliseconds pause);
  void AskReadOnly();
  void WaitUntilClosed(HANDLE process);
  void StopWatch(std::thread* watch);

  TCryptLayer& layer_;
  const std::wstring file_, copy_;
  WriteBack writeBack_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> started_{false};
  // What the protected file (or the saved-as file) holds: the copy's write
  // time and size then. Only the watch touches it while it runs.
  TLSFilAttr remembered_{};
  int writeBacks_ = 0;
};

bool TWatchedFile::PauseUnlessStopped(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, pause, [this] { return stop_; });
}

TWatchedFile::TStore TWatchedFile::StoreChange(const TLSFilAttr& now, bool watching) {
  TLSOwner* owner = layer_.Owner();
  TLSFile file(owner);
  if (!file.DirExist(LSSplitPath(file_).folder)) {
    layer_.Progress().ShowMessage(TLSMsgKind::Error,
                                  LSFormatText(XLS_ERR_OPENED_FOLDER_MISSING(owner), LSFileName(file_)));
    std::wstring name = LSFileName(copy_);
    const TOpenWatchSeams seams = Seams();
    const bool chosen = seams.saveAs ? seams.saveAs(layer_, &name) : layer_.Targets().AskSaveAs(name);
    layer_.Run().cancel = false;  // a cancel here ends no operation: the copy is kept instead
    if (chosen && CopyFileW(LSLongPath(copy_).c_str(), LSLongPath(name).c_str(), FALSE)) {
      remembered_ = now;
      return TStore::SavedElsewhere;
    }
    return TStore::Failed;
  }
  for (int attempt = 0; attempt < kWriteBackTries; ++attempt) {
    if (attempt > 0) {
      if (!watching) {
        Sleep(1000);
      } else if (!PauseUnlessStopped(std::chrono::seconds(1))) {
        break;  // the opening thread writes it back once the program is done
      }
    }
    if (writeBack_()) {
      remembered_ = now;
      ++writeBacks_;
      return TStore::Stored;
    }
  }
  return TStore::Failed;
}

void TWatchedFile::Watch() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
  started_ = true;
  TLSFilAttr tried = remembered_;  // a change is tried once; the end of the opening tries again
  while (PauseUnlessStopped(std::chrono::milliseconds(100))) {
    TLSFilAttr now{};
    if (!ReadWrite(copy_, &now) || SameWrite(now, tried)) continue;
    tried = now;
    // A change that cannot go back into the protected file's folder is saved
    // elsewhere once; whatever follows waits for the program to end.
    if (StoreChange(now, true) != TStore::Stored && !file_.empty() &&
        !TLSFile(layer_.Owner()).DirExist(LSSplitPath(file_).folder)) {
      break;
    }
  }
  started_ = false;
}

void TWatchedFile::AskReadOnly() {
  if (!(remembered_.dwAttributes & FILE_ATTRIBUTE_READONLY)) return;
  TLSOwner* owner = layer_.Owner();
  const std::wstring question =
      LSFormatText(XLS_ASK_READ_ONLY(owner), {LSFileName(file_), XLS_ASK_READ_ONLY_REMOVE(owner)});
  if (layer_.Progress().ShowMessage(TLSMsgKind::Ask, question) != IDYES) return;
  SetFileAttributesW(LSLongPath(copy_).c_str(), FILE_ATTRIBUTE_ARCHIVE);
  SetFileAttributesW(LSLongPath(file_).c_str(), FILE_ATTRIBUTE_ARCHIVE);
}

void TWatchedFile::WaitUntilClosed(HANDLE process) {
  TLSTrace* trace = Trace(layer_.Owner());
  // A program that reads the document and lets go of it (as editors do) is
  // done only when it ends.
  const auto held = [&] {
    return InUse(copy_) || (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT);
  };
  for (int i = 0; i < 10 && !held(); ++i) Sleep(120);
  for (bool open = true; open;) {
    while (held()) Sleep(150);
    LS_TRACE_LOG(trace, 4, "A) TLSCryptDir::LSDoOpenOrSaveFile: FileOpen = %d", 0);
    open = false;
    for (int i = 0; i < 10 && !open; ++i) {
      Sleep(100);
      open = held();
    }
    LS_TRACE_LOG(trace, 4, "B) TLSCryptDir::LSDoOpenOrSaveFile: FileOpen = %d", open);
  }
}

void TWatchedFile::StopWatch(std::thread* watch) {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // A write-back under way is never cut off: the watch ends after it.
  if (watch->joinable()) watch->join();
}

bool TWatchedFile::Run(const std::wstring& workingFolder, TOpenWatchResult* result) {
  TLSOwner* owner = layer_.Owner();
  TLSTraceScope scope(Trace(owner), "TLSCryptDir::LSDoOpenOrSaveFile", "pFile = '%s'", LSU8(file_).c_str());
  layer_.Progress().Close();
  bool ok = ReadWrite(copy_, &remembered_);
  if (ok) AskReadOnly();

  std::thread watch;
  if (ok) {
    try {
      watch = std::thread(&TWatchedFile::Watch, this);
    } catch (const std::system_error&) {
    }
    for (int i = 0; i < 10 && !started_; ++i) Sleep(100);
    if (!watch.joinable()) layer_.Progress().ShowMessage(TLSMsgKind::Error, XLS_ERR_WATCH_START(owner));
  }
  TLSHandle process;
  if (ok) {
    const TOpenWatchSeams seams = Seams();
    ok = seams.show ? seams.show(owner, copy_, &process) : StartApplication(owner, copy_, L"", &process);
  }
  if (ok) WaitUntilClosed(process.get());
  StopWatch(&watch);

  // What the watch has not written back yet.
  TLSFilAttr now{};
  std::wstring kept;
  if (ok && ReadWrite(copy_, &now) && !SameWrite(now, remembered_) &&
      StoreChange(now, false) == TStore::Failed) {
    // The copy holds the only version with the user's changes: it stays.
    kept = KeepChangedCopy(owner, copy_, L"");
    layer_.Progress().ShowMessage(
        TLSMsgKind::Warning, LSFormatText(XLS_INFO_CHANGES_KEPT(owner), {LSFileName(copy_), file_, kept}));
    layer_.Run().failureShown = true;
    ok = false;
  }
  bool copyLeft = false;
  if (kept.empty()) {
    copyLeft = !WipeOpenedCopy(owner, copy_, 30, 200);
    const std::wstring folder = LSSplitPath(copy_).folder;
    if (!copyLeft && !LSIsSamePath(folder, workingFolder)) RemoveDirectoryW(LSLongPath(folder).c_str());
  }
  if (result) {
    result->writeBacks = writeBacks_;
    result->keptCopy = kept;
    result->copyLeft = copyLeft;
  }
  // A logoff that waited for this file goes ahead now that it is safe.
  if (const int code = g_postponedLogoff.exchange(0)) {
    const TOpenWatchSeams seams = Seams();
    seams.logoff ? seams.logoff(code) : DefaultLogoff(code);
  }
  return scope.Result(ok);
}

}  // namespace

void SetOpenWatchSeams(TOpenWatchSeams seams) {
  std::lock_guard lock(g_seamsMutex);
  g_seams = std::move(seams);
}

void PostponeLogoff(int code) { g_postponedLogoff = code; }
int PostponedLogoff() { return g_postponedLogoff; }

std::wstring OpenWorkingFolder(TCryptLayer& layer) {
  TLSOwner* owner = layer.Owner();
  const std::optional<std::wstring>& target = layer.Run().targetDir;
  if (target) return EnsureFolder(owner, *target) ? *target : std::wstring();
  return KvrOwnFolder(owner, kKvrExecFolder);
}

bool OpenFileWithWatch(TCryptLayer& layer, const std::wstring& file, const std::wstring& plainName,
                       const std::function<bool(const std::wstring& copy)>& open,
                       const std::function<bool(const std::wstring& copy)>& storeBack,
                       TOpenWatchResult* result) {
  TLSOwner* owner = layer.Owner();
  const std::wstring folder = OpenWorkingFolder(layer);
  const std::wstring copy = folder.empty() ? std::wstring() : ReservePlainCopyPath(folder, plainName);
  if (copy.empty()) {
    LS_FAIL(LSErr(owner), kSource, L"TLSCryptDir::LSDoOpenOrSaveFile failed!");
    return false;
  }
  if (!open(copy)) {
    DeleteFileW(LSLongPath(copy).c_str());  // the empty place it had reserved
    return false;
  }
  TWatchedFile watched(layer, file, copy, [&storeBack, copy] { return storeBack(copy); });
  return watched.Run(folder, result);
}

bool OpenPasswordFileWithWatch(TCryptLayer& layer, const std::wstring& file, TOpenWatchResult* result) {
  const TLSPathParts parts = LSSplitPath(file);
  // The plain name: the protected file's without ".cr2".
  std::wstring name = parts.name;
  if (!LSEndsWithNoCase(parts.extension, L".cr2")) name += parts.extension;
  TPasswordPaths& passwords = layer.Passwords();
  return OpenFileWithWatch(
      layer, file, name, [&](const std::wstring& copy) { return passwords.DecryptForOpen(file, copy); },
      [&](const std::wstring& copy) { return passwords.StoreBack(copy, file); }, result);
}

}  // namespace kvrcrypt
