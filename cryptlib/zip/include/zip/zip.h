// The zip layer of the crypt library: packs files and folders into zip
// archives and unpacks them through the compression library (KVRPCpr32.dll,
// KVRPCpr32X64.DLL in 64-bit processes), which it loads at run time from the
// folder of the module that holds this code (never through the search path).
//
// One binding serves the whole process: the first TLSZip loads the library
// and resolves its calls, the last one lets it go. Every operation returns
// true for success and records a failure on the owner's error handler; with
// the library missing every operation fails with the missing-module text and
// touches no file.
//
// Writing: OpenZipFile, then AddFilesAndDirectorys / AddToZipFile, then
// CloseZipFile puts the finished archive in place in one step (the library
// writes beside it). AbandonZipFile drops what was added since OpenZipFile and
// leaves the archive as it was: what a failed or cancelled zip must do. While
// an existing archive is written to, it carries the read-only attribute, which
// other writers of the family wait for.
//
// Unpacking never writes outside the target folder: an entry whose name is
// absolute, has a drive or UNC prefix, a ".." component, a device or stream
// name (ambrel/zipname.h), or leads through a linked folder, is refused and
// named in the error record, and the other entries are unpacked. An entry that
// inflates beyond its declared size is stopped and removed; an archive whose
// declared sizes exceed the free space of the target is not unpacked at all
// (the sizes are summed without wrapping), and the bytes written are charged
// against that free space: an extraction that would exceed it stops there and
// leaves no part of the entry it was writing. Each file unpacked carries the
// archive's Mark of the Web (ls/zone_mark.h), or none when the archive has none.
#pragma once

#include <windows.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ls/owner.h"

class TLSFile;
class TLSTools;
struct TLSDirEntry;
struct TLSZipApi;

// An entry the last extraction did not unpack, and why (a text of the table).
struct TLSZipRefusal {
  std::wstring name;
  std::wstring reason;
};

// The name of the zip made of a selection, from the name proposed for it: a
// crypt extension at its end (".sgn", ".p7s", ".p7m", ".crp", ".cr2", ".pk7",
// ".asc", ".tbs", ".tbe", ".vsp7", ".sme", each looked for once, in this order,
// case ignored) is cut off, and ".zip" is appended unless the name ends in it.
std::wstring LSZipNameForSelection(std::wstring proposed);

// The folder that holds every path of a selection, the root its entries are
// named from ("C:\a\x.txt", "C:\a\b\y" -> "C:\a"); empty when they share none
// (different drives): each entry is then named from its own folder.
std::wstring LSZipRootOfSelection(const std::vector<std::wstring>& selection);

// The zip proposed for a selection (before LSZipNameForSelection): a single
// entry's own path, or for several their root joined with the root's name
// (with the first entry's name when the root is a drive); in targetFolder
// instead when one is given.
std::wstring LSZipProposalForSelection(const std::vector<std::wstring>& selection,
                                       const std::wstring& targetFolder);

// What zipping a selection into a new archive came to (TLSZip::ZipSelection).
enum class TLSZipOutcome {
  Done,          // the archive is in place
  NothingAdded,  // every file was empty or skipped: no archive was left
  Cancelled,     // a notification stopped it: no archive was left
  Failed,        // recorded on the error handler: no archive was left
};

class TLSZip {
 public:
  static constexpr int kSlotCount = 64;
  // Entries from this size on report their progress in bytes (OnUnZipBytes).
  static constexpr uint64_t kLargeEntry = 10485760;
  // Files are read into an entry and entries written out in pieces of this size.
  static constexpr size_t kPiece = 1 << 20;

  explicit TLSZip(TLSOwner* owner);
  TLSZip(const TLSZip&) = delete;
  TLSZip& operator=(const TLSZip&) = delete;

  unsigned long AddRef();
  // At zero the object deletes itself; a release without a reference is fatal
  // ("FATAL DECREMENT-ERROR IN TLSZip::Release( )", exit code -1).
  unsigned long Release();

  // The library and all its calls are bound.
  bool IsReady() const { return ready_; }
  bool IsModuleMissing() const { return moduleMissing_; }

  // Opens zipPath for writing; names of added files are relative to root.
  // Waits up to 10 s while this object has another zip open and up to 2 s
  // while the zip carries the read-only attribute. append: the zip must exist
  // already (else it is created when missing); an existing zip always keeps its
  // entries. readOnlyOpen: open it although it is read-only. level 0-9 or -1.
  bool OpenZipFile(const std::wstring& root, const std::wstring& zipPath, bool readOnlyOpen, bool append,
                   int level);
  // Adds a file, or a folder with everything below it (empty folders as folder
  // entries), to the open zip. maximum is the count progress is shown against.
  bool AddFilesAndDirectorys(const std::wstring& zipPath, const std::wstring& path,
                             const std::wstring& comment, uint64_t maximum);
  // Adds one file or folder; nameInZip empty: its path relative to the root.
  // An empty file is skipped. An entry of that name already in the zip is
  // replaced when OnZipAskExistFileInZip agrees, else the file is skipped. The
  // file is read in pieces: memory stays small whatever its size.
  bool AddToZipFile(const std::wstring& path, const std::wstring& nameInZip, const std::wstring& comment,
                    uint64_t index, uint64_t maximum);
  // Packs every path of the selection (files, and folders with everything
  // below them) into a new archive zipPath, names relative to root: the zip
  // first of the crypt commands and the compress command. The archive is in
  // place only when the outcome is Done; a failure, a stop or an archive that
  // would hold nothing leave no archive under zipPath (one that was there
  // before stays as it was). maximum is the count progress is shown against.
  TLSZipOutcome ZipSelection(const std::wstring& root, const std::wstring& zipPath,
                             const std::vector<std::wstring>& selection, int level,
                             const std::wstring& comment, uint64_t maximum);
  // Finishes the zip and puts it in place; globalComment null keeps the old one.
  bool CloseZipFile(const wchar_t* globalComment = nullptr);
  // Gives the open zip up: the archive stays as it was before OpenZipFile.
  bool AbandonZipFile();
  // Removes an entry from a zip (this object's open zip included: it is closed,
  // rewritten and opened again).
  bool DeleteInZipFile(const std::wstring& zipPath, const std::wstring& nameInZip);
  // The zip's comment; hasComment tells whether it has one.
  bool GetGlobalComment(const std::wstring& zipPath, std::wstring* comment, bool* hasComment);

  // Unpacks every entry of zipPath into targetFolder (both must exist);
  // withoutPath puts every file straight into the folder.
  bool ExtractAll(const std::wstring& zipPath, const std::wstring& targetFolder, bool withoutPath);
  // What the last extraction did not unpack.
  const std::vector<TLSZipRefusal>& Refused() const { return refused_; }

  // A notification or the thread's message loop stopped the last operation
  // (a cancel, not a failure: nothing is recorded for it).
  bool WasStopped() const { return stop_; }
  // Entries added since OpenZipFile.
  uint64_t AddedCount() const { return added_; }
  const std::wstring& OpenZipPath() const { return zipPath_; }

  // One of the 64 slots for background work on entries: its number, or -1 when
  // all are busy. The destructor waits until every slot is free again.
  int AcquireSlot();
  void ReleaseSlot(int slot);

 protected:
  virtual ~TLSZip();

  TLSOwner* Owner() const { return owner_.get(); }
  // Ends a running walk or extraction after the current entry.
  void StopZip() { stop_ = true; }

  // The notifications, in the order of the table of virtual operations. Each
  // default returns true when the layer is ready and the name is given. The
  // folder walk's steps are named apart from the walkers' own OnDirIn, OnDirOut
  // and OnFile, which classes deriving from a walker as well override.
  virtual bool OnZipDirIn(const TLSDirEntry& folder);
  virtual bool OnZipDirOut(const TLSDirEntry& folder);
  virtual bool OnZipFile(const TLSDirEntry& file);
  virtual bool OnShowZipContent(const std::wstring& name);
  // Before an entry is unpacked to target; false stops the extraction.
  virtual bool OnCurrentToUnZipFile(const std::wstring& target, uint64_t index, uint64_t count);
  // target exists: true replaces it, false skips the entry; set *stop to end
  // the extraction.
  virtual bool OnUnZipAskExistFile(const std::wstring& target, bool* stop);
  // The zip holds an entry of that name: true replaces it, false skips the file.
  virtual bool OnZipAskExistFileInZip(const std::wstring& name);
  virtual bool OnZipAskUpdateFileInZip(const std::wstring& name);
  // Before a file is added; false stops the zip.
  virtual bool OnCurrentToZipFile(const std::wstring& file, uint64_t index, uint64_t maximum);
  virtual bool OnExecuteInZipFile(const std::wstring& name);
  // Progress of an entry of kLargeEntry bytes or more; false stops.
  virtual bool OnUnZipBytes(const std::wstring& target, uint64_t done, uint64_t total);
  // A whole unpacked entry takes the place of the existing target (answered
  // yes before): moveIn() puts it onto the name. False keeps the old file and
  // refuses the entry. Only now may the old one go: a damaged entry never
  // costs it. The default moves the entry in over the old file.
  virtual bool OnUnZipReplaceFile(const std::wstring& target, const std::function<bool()>& moveIn);
  // The bytes free in the target folder; false when that cannot be told. The
  // unpacking neither starts nor goes on beyond it.
  virtual bool OnUnZipFreeSpace(const std::wstring& folder, uint64_t* available);

 private:
  // The steps of ExtractAll: open the zip, unpack its entries, close it.
  void* OpenUnZipFile(const std::wstring& zipPath, const std::wstring& targetFolder);
  bool UnZipExtract(void* unzip, bool withoutPath);
  void CloseUnZipFile(void* unzip);
  class Walker;

  bool FailIfMissing(const char* operation);
  void Fail(int line, const std::wstring& summary, DWORD code);
  bool WaitWhileReadOnly(const std::wstring& zipPath);
  bool WaitForZipToClose();
  bool AddEntry(const std::wstring& path, const std::string& name, bool isFolder, const FILETIME& written,
                DWORD attributes, const std::wstring& comment, uint64_t index, uint64_t maximum);
  bool CopyFileIntoZip(const std::wstring& path);
  std::string EntryNameFor(const std::wstring& path, const std::wstring& nameInZip, bool isFolder) const;
  bool IsOwnArchive(const std::wstring& path) const;
  bool ReadRawComment(const std::wstring& zipPath, std::string* comment);
  void ForgetOpenZip();
  // The object's piece buffer, made once: a fresh mebibyte for each small file
  // would cost more than the file.
  char* Piece();

  bool CheckFreeSpace(void* unzip, const std::wstring& zipPath);
  void FailNoSpace(const std::wstring& zipPath);
  uint64_t RemainingBudget();
  bool ExtractEntry(void* unzip, uint64_t index, uint64_t count, bool withoutPath);
  void Refuse(const std::wstring& name, const std::wstring& reason);
  bool PrepareFolders(const std::vector<std::string>& folders, std::wstring* folder);
  bool WriteEntry(void* unzip, const std::wstring& target, const std::wstring& name, uint64_t declared,
                  unsigned long dosDate);

  std::atomic<unsigned long> refs_{1};
  TLSOwnerRef owner_;
  std::unique_ptr<TLSFile> file_;
  std::unique_ptr<TLSTools> tools_;
  const TLSZipApi* api_ = nullptr;
  bool ready_ = false;
  bool moduleMissing_ = false;

  void* zip_ = nullptr;  // the open zip (library handle)
  bool zipBusy_ = false;
  bool readOnlySetHere_ = false;
  DWORD savedAttributes_ = INVALID_FILE_ATTRIBUTES;
  std::wstring root_;
  std::wstring nameBase_;  // a path added outside the root: its folder, for the names below it
  std::wstring zipPath_;
  uint64_t added_ = 0;
  int level_ = -1;
  uint64_t maximum_ = 0;
  std::wstring comment_;
  std::wstring targetFolder_;
  std::wstring unzipPath_;
  std::atomic<bool> stop_{false};
  bool outOfSpace_ = false;              // the last extraction ran out of its budget
  uint64_t needed_ = 0;                  // the declared sizes of its entries, summed without wrapping
  uint64_t budget_ = UINT64_MAX;         // what was free when it began (UINT64_MAX: unknown)
  uint64_t unpacked_ = 0;                // bytes it has put in place
  std::optional<std::string> zoneMark_;  // the archive's Mark of the Web, given to each file unpacked
  std::vector<TLSZipRefusal> refused_;
  std::unordered_set<std::wstring> preparedFolders_;  // upper-cased, made or checked

  std::unique_ptr<char[]> piece_;

  std::mutex slotsMutex_;
  std::bitset<kSlotCount> busySlots_;
};
