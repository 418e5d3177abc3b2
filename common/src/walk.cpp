#include "ls/walk.h"

#include <cwchar>
#include <vector>

#include "file_remove.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/tools.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"LSWalk";

using TFindFn = std::function<bool(const WIN32_FIND_DATAW&)>;

// Lists a folder given in its long-path form; fn sees every entry but "." and
// "..". False when the folder cannot be listed.
bool ListFolder(const std::wstring& longFolder, const TFindFn& fn) {
  if (longFolder.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  WIN32_FIND_DATAW data;
  TLSFindHandle find(FindFirstFileExW(LSJoinPath(longFolder, L"*").c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) {
    // A drive root without entries has not even the dot entries.
    const DWORD code = GetLastError();
    const DWORD attr = GetFileAttributesW(longFolder.c_str());
    SetLastError(code);
    return code == ERROR_FILE_NOT_FOUND && attr != INVALID_FILE_ATTRIBUTES &&
           (attr & FILE_ATTRIBUTE_DIRECTORY);
  }
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    if (!fn(data)) return true;
  } while (FindNextFileW(find.get(), &data));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// An entry with its name and what the listing said, without its paths.
TLSDirEntry BareEntry(const WIN32_FIND_DATAW& data) {
  TLSDirEntry entry;
  entry.name = data.cFileName;
  entry.attributes = data.dwFileAttributes;
  entry.reparseTag = entry.IsLink() ? data.dwReserved0 : 0;
  if (!entry.IsFolder()) entry.size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  entry.creationTime = data.ftCreationTime;
  entry.lastWriteTime = data.ftLastWriteTime;
  return entry;
}

// Gives a bare entry its paths below folder.
void PlaceIn(const TLSDirEntry& folder, TLSDirEntry* entry) {
  entry->path = LSJoinPath(folder.path, entry->name);
  entry->longPath = LSJoinPath(folder.longPath, entry->name);
  entry->relative = LSJoinPath(folder.relative, entry->name);
}

// The steps of a depth-first walk.
class TVisitor {
 public:
  // A sub-folder: false ends the walk; descend says whether to go into it.
  virtual bool Enter(const TLSDirEntry& folder, bool* descend) = 0;
  // After the content of a sub-folder that was entered.
  virtual bool Leave(const TLSDirEntry& folder) = 0;
  virtual bool File(const TLSDirEntry& file) = 0;
  // A folder that could not be listed (GetLastError says why): true goes on
  // as if it were empty.
  virtual bool ListFailed(const TLSDirEntry& folder) = 0;

 protected:
  ~TVisitor() = default;
};

// Walks the tree below root. Each folder is read whole before anything of it is
// visited, so that callbacks that add or remove entries never change a listing
// that is still being read. Folders wait on a heap stack, not in recursion.
bool Walk(const TLSDirEntry& root, TVisitor& visitor, const std::atomic<bool>* cancelled) {
  struct TFrame {
    TLSDirEntry folder;
    std::vector<TLSDirEntry> entries;  // bare
    size_t next = 0;
    // Held while the folder's entries are visited, so that its name cannot be
    // turned into a link meanwhile; let go before the folder is left.
    TLSHandle held;
  };
  std::vector<TFrame> stack;
  auto open = [&](const TLSDirEntry& folder) {
    // A folder that only its handle shows as a link is not entered either: to
    // the visitor it is a folder that could not be listed.
    TFrame frame{folder, {}, 0, LSOpenRealFolder(folder.longPath)};
    const bool listed = frame.held && ListFolder(folder.longPath, [&](const WIN32_FIND_DATAW& data) {
                          frame.entries.push_back(BareEntry(data));
                          return true;
                        });
    if (!listed && !visitor.ListFailed(folder)) return false;
    stack.push_back(std::move(frame));
    return true;
  };
  if (root.IsLink()) return true;  // a linked root is not entered either
  if (!open(root)) return false;
  while (!stack.empty()) {
    if (cancelled && *cancelled) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    TFrame& top = stack.back();
    if (top.next == top.entries.size()) {
      const TLSDirEntry folder = std::move(top.folder);
      stack.pop_back();
      if (!stack.empty() && !visitor.Leave(folder)) return false;
      continue;
    }
    TLSDirEntry entry = std::move(top.entries[top.next++]);
    PlaceIn(top.folder, &entry);
    if (!entry.IsFolder()) {
      if (!visitor.File(entry)) return false;
      continue;
    }
    bool descend = false;
    if (!visitor.Enter(entry, &descend)) return false;
    if (descend && !open(entry)) return false;
  }
  return true;
}

// The root of a walk: an existing folder.
bool RootFolder(const std::wstring& folder, TLSDirEntry* root) {
  if (!LSGetDirEntry(folder, root)) return false;
  if (!root->IsFolder()) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

// Removes an empty folder or a folder link, read-only or not.
bool RemoveFolder(const TLSDirEntry& folder) {
  return (!(folder.attributes & FILE_ATTRIBUTE_READONLY) ||
          SetFileAttributesW(folder.longPath.c_str(), folder.attributes & ~FILE_ATTRIBUTE_READONLY)) &&
         RemoveDirectoryW(folder.longPath.c_str());
}

}  // namespace

bool LSGetDirEntry(const std::wstring& path, TLSDirEntry* entry) {
  const std::wstring longPath = path.empty() ? std::wstring() : LSRemoveTrailingSeparator(LSLongPath(path));
  WIN32_FILE_ATTRIBUTE_DATA attr;
  if (longPath.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (!GetFileAttributesExW(longPath.c_str(), GetFileExInfoStandard, &attr)) return false;
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = attr.dwFileAttributes;
  data.nFileSizeHigh = attr.nFileSizeHigh;
  data.nFileSizeLow = attr.nFileSizeLow;
  data.ftCreationTime = attr.ftCreationTime;
  data.ftLastWriteTime = attr.ftLastWriteTime;
  TLSDirEntry found = BareEntry(data);
  found.path = LSRemoveTrailingSeparator(path);
  const TLSPathParts parts = LSSplitPath(found.path);
  found.name = parts.name + parts.extension;
  found.longPath = longPath;
  if (entry) *entry = std::move(found);
  return true;
}

bool LSForEachEntry(const TLSDirEntry& folder, const TLSEntryFn& fn) {
  return ListFolder(folder.longPath, [&](const WIN32_FIND_DATAW& data) {
    TLSDirEntry entry = BareEntry(data);
    PlaceIn(folder, &entry);
    return fn(entry);
  });
}

bool LSForEachEntry(const std::wstring& folder, const TLSEntryFn& fn) {
  TLSDirEntry root;
  root.path = LSRemoveTrailingSeparator(folder);
  root.longPath = folder.empty() ? std::wstring() : LSRemoveTrailingSeparator(LSLongPath(folder));
  return LSForEachEntry(root, fn);
}

// ---- TLSDirX1, TLSDirX2 ----

class TLSDirWalkVisitor final : public TVisitor {
 public:
  TLSDirWalkVisitor(TLSDirWalker* walker, const std::wstring& mask) : walker_(walker), mask_(mask) {}
  bool Enter(const TLSDirEntry& folder, bool* descend) override {
    *descend = !folder.IsLink();
    return walker_->EnterFolder(folder) && (*descend || walker_->LeaveFolder(folder));
  }
  bool Leave(const TLSDirEntry& folder) override { return walker_->LeaveFolder(folder); }
  bool File(const TLSDirEntry& file) override {
    return !LSMatchesMask(file.name, mask_) || walker_->VisitFile(file);
  }
  bool ListFailed(const TLSDirEntry&) override {
    LS_FAIL(LSErr(walker_->Owner()), kSource, L"TLSDirX::DoDirWalk failed!");
    return false;
  }

 private:
  TLSDirWalker* walker_;
  const std::wstring& mask_;
};

bool TLSDirWalker::DoDirWalk(const std::wstring& folder, const std::wstring& mask) {
  TLSTraceScope scope(LSLog(owner_), "TLSDirX::DoDirWalk", "pFolder = %s, pMask = %s", LSU8(folder).c_str(),
                      LSU8(mask).c_str());
  TLSDirEntry root;
  if (!RootFolder(folder, &root)) {
    LS_FAIL(LSErr(owner_), kSource, L"TLSDirX::DoDirWalk failed!");
    return false;
  }
  TLSDirWalkVisitor visitor(this, mask);
  return scope.Result(Walk(root, visitor, &cancelled_));
}

bool TLSDirX1::OnDirIn(const std::wstring&) { return true; }
bool TLSDirX1::OnDirOut(const std::wstring&) { return true; }
bool TLSDirX1::OnFile(const std::wstring&) { return true; }
bool TLSDirX2::OnDirIn(const TLSDirEntry&) { return true; }
bool TLSDirX2::OnDirOut(const TLSDirEntry&) { return true; }
bool TLSDirX2::OnFile(const TLSDirEntry&) { return true; }

// ---- TLSDirFile ----

namespace {

class TCountVisitor final : public TVisitor {
 public:
  using TFileFn = std::function<bool(const TLSDirEntry&)>;
  TCountVisitor(TLSOwner* owner, const wchar_t* summary, bool subFolders, TLSDirCount* total, TFileFn file)
      : owner_(owner), summary_(summary), subFolders_(subFolders), total_(total), file_(std::move(file)) {}
  bool Enter(const TLSDirEntry& folder, bool* descend) override {
    ++total_->folders;
    *descend = subFolders_ && !folder.IsLink();
    return true;
  }
  bool Leave(const TLSDirEntry&) override { return true; }
  bool File(const TLSDirEntry& file) override { return file_(file); }
  bool ListFailed(const TLSDirEntry&) override {
    LS_FAIL(LSErr(owner_), kSource, summary_);
    return false;
  }

 private:
  TLSOwner* owner_;
  const wchar_t* summary_;
  bool subFolders_;
  TLSDirCount* total_;
  TFileFn file_;
};

}  // namespace

TLSDirFile::TLSDirFile(TLSOwner* owner, THandler handler) : owner_(owner), handler_(std::move(handler)) {}

bool TLSDirFile::OnCountFile(const std::wstring& path, uint64_t number) {
  return !handler_ || handler_(path, number);
}

bool TLSDirFile::Count(const TLSDirEntry& root, const std::wstring& mask, bool subFolders, TLSDirCount* total,
                       const wchar_t* summary) {
  auto file = [&](const TLSDirEntry& entry) {
    if (!LSMatchesMask(entry.name, mask)) return true;
    ++total->files;
    total->bytes += entry.size;
    return OnCountFile(entry.path, total->files);
  };
  if (!root.IsFolder()) return file(root);
  ++total->folders;
  TCountVisitor visitor(owner_.get(), summary, subFolders, total, file);
  return Walk(root, visitor, nullptr);
}

bool TLSDirFile::CountFiles(const std::wstring& folder, uint64_t* count, const std::wstring& mask,
                            bool subFolders) {
  constexpr wchar_t kSummary[] = L"TLSDirFile::CountFiles failed!";
  TLSTraceScope scope(LSLog(owner_), "TLSDirFile::CountFiles", "pFolder = %s, pMask = %s",
                      LSU8(folder).c_str(), LSU8(mask).c_str());
  TLSDirEntry root;
  TLSDirCount total;
  bool ok = RootFolder(folder, &root);
  if (!ok) {
    LS_FAIL(LSErr(owner_), kSource, kSummary);
  } else {
    ok = Count(root, mask, subFolders, &total, kSummary);
  }
  if (count) *count = total.files;
  return scope.Result(ok);
}

bool TLSDirFile::CountDirsAndFiles(const std::wstring& path, const std::wstring& mask, TLSDirCount* total) {
  constexpr wchar_t kSummary[] = L"TLSDirFile::CountDirsAndFiles failed!";
  TLSTraceScope scope(LSLog(owner_), "TLSDirFile::CountDirsAndFiles", "pPath = %s, pMask = %s",
                      LSU8(path).c_str(), LSU8(mask).c_str());
  TLSDirEntry root;
  if (!LSGetDirEntry(path, &root)) {
    LS_FAIL(LSErr(owner_), kSource, kSummary);
    return false;
  }
  TLSDirCount mine;
  return scope.Result(Count(root, mask, true, total ? total : &mine, kSummary));
}

// ---- TLSTree ----

// One DoRemoveDirs call. Each folder entered has a flag on a stack that says
// whether anything below it stays; a folder is removed only when nothing does.
class TLSTreeRemoval final : public TVisitor {
 public:
  static constexpr wchar_t kSummary[] = L"TLSTree::DoRemoveDirs failed!";

  TLSTreeRemoval(TLSTree* tree, int level)
      : tree_(tree),
        level_(level),
        wipes_(LSErr(tree->Owner()), level, kSummary,
               [this](const std::wstring& path, size_t folder, bool removed) {
                 Removed(path, folder, removed);
               }) {}

  bool Enter(const TLSDirEntry& folder, bool* descend) override {
    *descend = false;
    if (!tree_->OnAskShouldDelete(folder.path)) {
      Stays();
      return Pump();
    }
    if (folder.IsLink()) {  // the link goes, what it points to is never entered
      Done(RemoveFolder(folder));
      return Pump();
    }
    *descend = true;
    remaining_.push_back(false);
    return true;
  }
  bool Leave(const TLSDirEntry& folder) override {
    wipes_.Finish();  // the folder's files are gone before the folder goes
    const bool below = remaining_.back();
    remaining_.pop_back();
    if (below) {
      Stays();
    } else {
      Done(RemoveFolder(folder));
    }
    return Pump();
  }
  bool File(const TLSDirEntry& file) override {
    if (!tree_->OnAskShouldDelete(file.path)) {
      Stays();
      return Pump();
    }
    switch (tree_->OnAskDeleteFile(file.path)) {
      case TLSDeleteAnswer::Keep:
        Stays();
        return Pump();
      case TLSDeleteAnswer::Stop:
        return Stop();
      case TLSDeleteAnswer::Delete:
        break;
    }
    if (!tree_->OnRemoveDirs(file.path, ++index_)) return Stop();
    wipes_.Add(file.longPath, remaining_.size() - 1);
    return Pump();
  }
  bool ListFailed(const TLSDirEntry&) override {
    LS_FAIL(LSErr(tree_->Owner()), kSource, kSummary);
    ok_ = false;
    remaining_.back() = true;
    return true;
  }

  // Removes the tree below root (and root when removeRoot).
  bool Run(const TLSDirEntry& root, bool removeRoot) {
    if (!tree_->OnAskShouldDelete(root.path)) return true;
    remaining_.push_back(false);
    if (root.IsLink()) {
      // A linked root: the link goes when asked for, what it points to stays.
      if (removeRoot) Done(RemoveFolder(root));
      return ok_;
    }
    const bool walked = Walk(root, *this, nullptr);
    wipes_.Finish();
    if (!walked) return false;
    if (removeRoot && !remaining_.back()) Done(RemoveFolder(root));
    return ok_;
  }

 private:
  // Something stays in the folder being walked, so the folder stays too.
  void Stays() { remaining_.back() = true; }
  // The end of a file's removal; folder is its folder's place on the stack.
  void Removed(const std::wstring& path, size_t folder, bool removed) {
    LS_TRACE_LOG(LSLog(tree_->Owner()), 4, "TLSTree::DoRemoveDirs: file %s, level %d: %d", LSU8(path).c_str(),
                 level_, removed);
    if (!removed) remaining_[folder] = true;
    ok_ = removed && ok_;
  }
  // The result of a removal; a failure is recorded and keeps the parent.
  void Done(bool removed) {
    if (!removed) {
      LS_FAIL(LSErr(tree_->Owner()), kSource, kSummary);
      Stays();
    }
    ok_ = removed && ok_;
  }
  bool Stop() {
    wipes_.Finish();  // what was overwritten is finished
    tree_->stopped_ = true;
    SetLastError(ERROR_CANCELLED);
    return false;
  }
  // Keeps a window of the calling thread responsive during long removals.
  bool Pump() {
    if (pump_) TLSTools::ProcessMsg();
    return true;
  }

  TLSTree* tree_;
  const int level_;
  const bool pump_ = IsGUIThread(FALSE) != FALSE;
  std::vector<bool> remaining_;
  int index_ = 0;
  bool ok_ = true;
  TLSWipeBatch wipes_;  // last: its results go to the members above
};

TLSTree::TLSTree(TLSOwner* owner) : owner_(owner) {}

bool TLSTree::OnAskShouldDelete(const std::wstring&) { return true; }
TLSDeleteAnswer TLSTree::OnAskDeleteFile(const std::wstring&) { return TLSDeleteAnswer::Delete; }
bool TLSTree::OnRemoveDirs(const std::wstring&, int) { return true; }

bool TLSTree::DoRemoveDirs(const std::wstring& folder, int level, bool removeRoot) {
  TLSTraceScope scope(LSLog(owner_), "TLSTree::DoRemoveDirs", "pFolder = %s, nLevel = %d, bRoot = %d",
                      LSU8(folder).c_str(), level, removeRoot);
  stopped_ = false;
  TLSDirEntry root;
  if (!RootFolder(folder, &root)) {
    LS_FAIL(LSErr(owner_), kSource, TLSTreeRemoval::kSummary);
    return false;
  }
  TLSTreeRemoval removal(this, level);
  const bool ok = removal.Run(root, removeRoot) && !stopped_;
  if (stopped_) SetLastError(ERROR_CANCELLED);
  return scope.Result(ok);
}
