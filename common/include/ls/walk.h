// Folder walks: one listing primitive (LSForEachEntry) and the walkers built on
// it — TLSDirX1 and TLSDirX2 (folder in, folder out and file callbacks),
// TLSDirFile (counting with a mask) and TLSTree (removal at a wipe level with
// ask and report callbacks).
//
// Links are never followed: an entry that is a reparse point (symbolic link,
// junction, mount point) is reported as what it is, and a linked folder is
// never entered, not even as the root of a walk. A folder is entered only
// after LSOpenRealFolder (ls/file.h) found it no link on its handle too, and it
// stays held (neither renamed nor removed) while its entries are visited; one
// that only its handle shows as a link counts as a folder that could not be
// listed. Paths of any length work:
// listings go through the long-path form, built from the listed names as they
// are (never normalised again, so "x." stays "x." and never becomes "x").
// Walks keep no listing open while their callbacks run deeper down, and a deep
// tree costs heap, not stack.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ls/owner.h"

// One entry of a folder.
struct TLSDirEntry {
  std::wstring name;      // as listed
  std::wstring path;      // the walked folder as the caller gave it, joined with the name
  std::wstring longPath;  // the same in the long-path form: for calls on the entry
  std::wstring relative;  // the path below the folder the walk started at
  DWORD attributes = 0;
  DWORD reparseTag = 0;  // for reparse points met in a listing: which kind
  uint64_t size = 0;     // files only
  FILETIME creationTime{};
  FILETIME lastWriteTime{};

  bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// The entry for a path itself (a file or folder; trailing separators are
// dropped), as the root of a walk: its relative path is empty. False when it
// does not exist (GetLastError says why).
bool LSGetDirEntry(const std::wstring& path, TLSDirEntry* entry);

// Calls fn for each entry of a folder (not "." and "..") in the file system's
// order, until fn returns false. Sub-folders are not entered; the folder given
// is listed even when it is a link (the caller chose it). False only when
// the folder cannot be listed (GetLastError says why); an empty folder and a
// listing that fn ended are success. The second form lists a folder met in an
// earlier listing through its longPath, and extends its relative path.
using TLSEntryFn = std::function<bool(const TLSDirEntry&)>;
bool LSForEachEntry(const std::wstring& folder, const TLSEntryFn& fn);
bool LSForEachEntry(const TLSDirEntry& folder, const TLSEntryFn& fn);

// The depth-first walk shared by TLSDirX1 and TLSDirX2.
class TLSDirWalker {
 public:
  // Walks the tree below folder: each file whose name matches mask (see
  // LSMatchesMask) is handed to the file callback; each sub-folder to the
  // folder-in callback, then its content, then the folder-out callback. A linked
  // sub-folder gets both folder callbacks with nothing between them. True when
  // the whole tree was walked; false when a callback returned false, the walk
  // was cancelled (GetLastError() is ERROR_CANCELLED) or a folder could not be
  // listed (recorded on the owner's error handler).
  bool DoDirWalk(const std::wstring& folder, const std::wstring& mask = L"*");
  // Ends a running walk before its next entry; from any thread. The walker
  // stays cancelled: later walks end at once.
  void Cancel() { cancelled_ = true; }
  bool IsCancelled() const { return cancelled_; }

 protected:
  explicit TLSDirWalker(TLSOwner* owner) : owner_(owner) {}
  virtual ~TLSDirWalker() = default;
  TLSOwner* Owner() const { return owner_.get(); }

 private:
  friend class TLSDirWalkVisitor;
  virtual bool EnterFolder(const TLSDirEntry& folder) = 0;
  virtual bool LeaveFolder(const TLSDirEntry& folder) = 0;
  virtual bool VisitFile(const TLSDirEntry& file) = 0;

  TLSOwnerRef owner_;
  std::atomic<bool> cancelled_{false};
};

// The walk with full paths: what a class needs that keeps its own place in the
// tree (a target path it extends in OnDirIn and cuts in OnDirOut).
class TLSDirX1 : public TLSDirWalker {
 public:
  explicit TLSDirX1(TLSOwner* owner) : TLSDirWalker(owner) {}

 protected:
  // Each returns false to end the walk.
  virtual bool OnDirIn(const std::wstring& folder);
  virtual bool OnDirOut(const std::wstring& folder);
  virtual bool OnFile(const std::wstring& file);

 private:
  bool EnterFolder(const TLSDirEntry& folder) final { return OnDirIn(folder.path); }
  bool LeaveFolder(const TLSDirEntry& folder) final { return OnDirOut(folder.path); }
  bool VisitFile(const TLSDirEntry& file) final { return OnFile(file.path); }
};

// The walk with whole entries: path, path relative to the start, size,
// attributes and times without another call per entry.
class TLSDirX2 : public TLSDirWalker {
 public:
  explicit TLSDirX2(TLSOwner* owner) : TLSDirWalker(owner) {}

 protected:
  // Each returns false to end the walk.
  virtual bool OnDirIn(const TLSDirEntry& folder);
  virtual bool OnDirOut(const TLSDirEntry& folder);
  virtual bool OnFile(const TLSDirEntry& file);

 private:
  bool EnterFolder(const TLSDirEntry& folder) final { return OnDirIn(folder); }
  bool LeaveFolder(const TLSDirEntry& folder) final { return OnDirOut(folder); }
  bool VisitFile(const TLSDirEntry& file) final { return OnFile(file); }
};

// What a count found. The counts add up over several calls (a selection).
struct TLSDirCount {
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;  // of the counted files
};

// Counts files, calling back once per counted file.
class TLSDirFile {
 public:
  // Takes the file's path and its number (1 for the first counted file of the
  // call; running on over a summed count); false ends the count.
  using THandler = std::function<bool(const std::wstring& path, uint64_t number)>;

  explicit TLSDirFile(TLSOwner* owner, THandler handler = {});
  virtual ~TLSDirFile() = default;

  // The files of folder whose names match mask, in its sub-folders too when
  // subFolders. count (may be null) gets the number. False when a callback
  // ended the count (count holds those counted so far) or a folder could not be
  // listed.
  bool CountFiles(const std::wstring& folder, uint64_t* count = nullptr, const std::wstring& mask = L"*",
                  bool subFolders = true);
  // One entry of a selection, added to total: a file counts when its name
  // matches mask; a folder counts itself, its sub-folders and the matching
  // files of the whole tree. bytes sums the counted files' sizes.
  bool CountDirsAndFiles(const std::wstring& path, const std::wstring& mask, TLSDirCount* total);

 protected:
  // Once per counted file; the default calls the handler given at construction.
  virtual bool OnCountFile(const std::wstring& path, uint64_t number);
  TLSOwner* Owner() const { return owner_.get(); }

 private:
  bool Count(const TLSDirEntry& root, const std::wstring& mask, bool subFolders, TLSDirCount* total,
             const wchar_t* summary);

  TLSOwnerRef owner_;
  THandler handler_;
};

// What OnAskDeleteFile decides for one file.
enum class TLSDeleteAnswer {
  Delete,  // remove it
  Keep,    // leave it (and the folders on its way) in place; not a failure
  Stop,    // end the whole removal (a cancel)
};

// Removes folder trees, asking a derived class about each entry.
class TLSTree {
 public:
  explicit TLSTree(TLSOwner* owner);
  virtual ~TLSTree() = default;

  // Removes everything below folder, every file at the wipe level (see
  // TLSWipeLevel in file.h), and the folder itself when removeRoot. Goes on past
  // an item that cannot be removed and then fails. What stays (kept by a
  // callback, or failed) keeps the folders on its way. Links (junctions,
  // symbolic links) are removed themselves and never entered, so nothing
  // outside the tree is touched. False after a stop from a callback too
  // (GetLastError() is ERROR_CANCELLED, nothing recorded; WasStopped() tells).
  bool DoRemoveDirs(const std::wstring& folder, int level, bool removeRoot);
  bool WasStopped() const { return stopped_; }

 protected:
  // Whether an entry (the folder given to DoRemoveDirs, a sub-folder with all it
  // holds, or a file) may be removed at all: false leaves it untouched, and is
  // not a failure.
  virtual bool OnAskShouldDelete(const std::wstring& path);
  // Asked for each file that may be removed, before it is.
  virtual TLSDeleteAnswer OnAskDeleteFile(const std::wstring& path);
  // Told of each file just before it is removed, with its number (1 for the
  // first file of a DoRemoveDirs call); false stops the removal (a cancel).
  virtual bool OnRemoveDirs(const std::wstring& path, int index);
  TLSOwner* Owner() const { return owner_.get(); }

 private:
  friend class TLSTreeRemoval;
  TLSOwnerRef owner_;
  bool stopped_ = false;
};
