// File and folder tests and changes, wiping and folder listings (the tree
// removal TLSTree comes with ls/walk.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handles/handle.h"
#include "ls/owner.h"
#include "ls/slots.h"

// What GetFilAttr reports about a file or folder.
struct TLSFilAttr {
  DWORD dwAttributes = 0;
  uint64_t nFileSize = 0;
  FILETIME ftCreationTime{};
  FILETIME ftLastWriteTime{};
};

// Wipe levels of RmvFile and DoRemoveDirs: 0 deletes; n >= 1 first overwrites the
// content n times (zeros, ones, random, then again in that order), each pass
// flushed to the disk, then truncates the file and renames it to a random name
// before the delete, so that neither content nor name is left behind.
enum TLSWipeLevel : int {
  LS_WIPE_DELETE = 0,
  LS_WIPE_ONCE = 1,
  LS_WIPE_THREE = 3,
};

// An absolute path in the "\\?\" form (UNC paths as "\\?\UNC\server\share\..."),
// which lifts the MAX_PATH limit. Paths already in that form are kept.
std::wstring LSLongPath(const std::wstring& path);
// The "\\?\" form of an entry that a folder listing gave: the folder is made
// absolute, the name is taken as it stands (the system would drop a trailing dot
// or blank and resolve "." and ".."), so the path names exactly that entry.
std::wstring LSLongPathOf(const std::wstring& folder, const std::wstring& name);

// Tests: sees each file a wipe overwrites, open for reading and writing, after
// the last overwrite pass and before the file is cut to nothing.
void SetLSWipeProbe(std::function<void(HANDLE file)> probe);

// A folder opened on its own name (FILE_FLAG_OPEN_REPARSE_POINT: never what a
// link points to) and checked both on that handle and on its attributes, since
// a file system may show a link in only one of them (Wine shows a Unix link in
// the attributes alone). An empty handle when it is a link (junction, symbolic
// link, mount point: ERROR_REPARSE_TAG_INVALID), no folder (ERROR_DIRECTORY),
// or cannot be opened. While the handle is held the folder can be neither
// renamed nor removed, so its name keeps leading to it: a walk that creates,
// lists or removes in a folder holds it meanwhile.
TLSHandle LSOpenRealFolder(const std::wstring& path);
// Makes folder and the missing folders on its way below base, one level at a
// time: base and every level are opened and checked as LSOpenRealFolder does
// before anything is made in them, so nothing is made through a link. The
// handle of folder (held as above), or an empty one; refused (may be null)
// then names the level that is a link or could not be made or opened.
TLSHandle LSMakeRealFolders(const std::wstring& base, const std::wstring& folder,
                            std::wstring* refused = nullptr);
// Whether an opened file or folder is a link (junction, symbolic link, mount
// point), as its handle shows it (attributes and tag; the tests' folder
// probe below) or as its name shows it: under Wine a handle opened on a Unix
// symbolic link shows neither attribute nor tag, only the name does.
bool LSIsLink(HANDLE opened, const std::wstring& path);
// Tests: decides the handle half of LSOpenRealFolder's check (the other half
// are the attributes) for each folder opened: true makes it a link. Stands in
// for a link that only its handle shows, which Wine cannot make.
void SetLSFolderHandleProbe(std::function<bool(HANDLE folder, const std::wstring& path)> probe);

// The access list that TLSFile::CreatePrivateDir gives a folder, in SDDL form:
// protected, full access for the calling user and SYSTEM, passed on to
// everything inside. Empty when the caller's user cannot be read.
std::wstring LSPrivateFolderSddl();

// Tests install a hook that names the owner of a folder in place of the system:
// it gets the folder TLSFile::CreatePrivateDir checks and the owner's SID (text)
// as read from it, and returns the SID that counts. An empty hook ends it.
using TLSFolderOwnerHook = std::function<std::wstring(const std::wstring& folder, const std::wstring& owner)>;
void SetLSFolderOwnerHook(TLSFolderOwnerHook hook);

class TLSFile {
 public:
  explicit TLSFile(TLSOwner* owner);

  // The path names a folder. Both names are in use; they test the same.
  bool DirExist(const std::wstring& path);
  bool IsDirectory(const std::wstring& path) { return DirExist(path); }
  // The path names a file (not a folder).
  bool FileExists(const std::wstring& path);
  // Creates the folder and every missing parent; true when it exists afterwards.
  bool CreateDir(const std::wstring& path);
  // Creates a folder (and its missing parents, as CreateDir does) that only the
  // calling user (the impersonated one while the thread impersonates) and SYSTEM
  // may use: an access list of its own, inherited by everything inside and
  // nothing taken over from the folders above. A folder that exists already
  // (or that someone else made at the same moment) is checked on an open handle
  // first: it is refused (the reason recorded, naming the folder) when it is a
  // link of any kind, or its owner is neither the user nor SYSTEM nor the
  // administrators; otherwise it is given that list when it carries another one
  // (inherited rights, say). False when the folder was refused, is missing
  // afterwards or its list could not be set.
  bool CreatePrivateDir(const std::wstring& path);
  // Removes a file at a wipe level (TLSWipeLevel). A read-only file is removed
  // too; a file that another process keeps open stays untouched and the call
  // fails. A link, or a name that shares its content with another name (a hard
  // link), is removed itself: content that is not this name's alone is never
  // overwritten. What is overwritten is checked on the open file, not the name.
  bool RmvFile(const std::wstring& path, int level);
  bool GetFilAttr(const std::wstring& path, TLSFilAttr* attr);
  // Renames or moves a file or folder on its volume; fails when the target exists.
  bool RenameFile(const std::wstring& from, const std::wstring& to);
  bool FileSize(const std::wstring& path, uint64_t* size);
  // Full paths of the folder's entries (files, and sub-folders when withFolders)
  // as a slot list (see slots.h); count gets the number of entries. With slots
  // null only the count is given. A path that does not fit into a slot fails the
  // whole call. The order is the file system's.
  bool GetFolderItems(const std::wstring& folder, std::vector<wchar_t>* slots, int* count, bool withFolders);

 private:
  TLSOwnerRef owner_;
};

std::unique_ptr<TLSFile> GetTLSFile(TLSOwner* owner);

// TLSTree, the tree removal, lives with the other walkers.
#include "ls/walk.h"
