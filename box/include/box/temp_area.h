// The box's temporary area TEMPBOX: plain copies of stored files while they are
// open in a program (OPEN), on the clipboard (COPY) or handed to a drop target
// (DRAG).
//
// Every process keeps its copies in a folder of its own below the operation
// folder, named by its process stamp: TEMPBOX\{operation}\{process id}-{start
// time}. While the process runs it holds the marker "~$AMBRLOWNER.LCK" open in
// that folder; the system removes the marker when the process ends, however it
// ends. A clean-up (the service's at its start, the explorer's when it closes)
// removes only what no running process owns, and never a folder that holds the
// marker "~$AMBRLKEPT.TXT": changed copies that could not be stored back.
//
// Beside each plain copy of an opened file lies a record of what the copy was
// when it was safe elsewhere (just decrypted, stored back, or kept):
// "~$AMBRLOPEN-{hash of its name}.TXT" with its name, last write time and size.
// A program that was ended before it could store a change (killed, logged
// off) leaves a copy that differs from its record: a clean-up moves such a
// copy to KEPT instead of wiping it.
//
// TEMPBOX and KEPT are made for the user and SYSTEM alone, and so is every
// level down to a process's folder; a level that is a link or someone else's
// is refused (TLSFile::CreatePrivateDir). Another temporary area (the crypt
// library's %TEMP%\kvr) uses the same folders with operations of its own
// (TBoxPaths::tempOperations).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "box/box_store.h"

inline constexpr wchar_t kBoxOwnerMarker[] = L"~$AMBRLOWNER.LCK";
inline constexpr wchar_t kBoxKeptMarker[] = L"~$AMBRLKEPT.TXT";
inline constexpr wchar_t kBoxOpenedRecordPrefix[] = L"~$AMBRLOPEN-";

// A folder for plain copies that only the user and SYSTEM may use (see
// TLSFile::CreatePrivateDir). On a volume without access lists (FAT) it is an
// ordinary folder. False (error recorded) when it is missing afterwards or its
// access list could not be set.
bool EnsurePrivateFolder(TLSOwner* owner, const std::wstring& path);

// This process's folder for an operation: made when missing, with its marker
// held from then on. Empty (error recorded) when it cannot be made.
std::wstring OwnTempFolder(TLSOwner* owner, const TBoxPaths& paths, const wchar_t* operation);

// Lets go of this process's marker in its folder for an operation, before the
// process wipes that folder itself. OwnTempFolder takes it up again.
void ReleaseOwnTempFolder(const TBoxPaths& paths, const wchar_t* operation);

// What a clean-up of the temporary area removes, as files and folders to wipe
// whole: the folders of processes that have ended and whatever lies in TEMPBOX
// without an owner, less every folder with kept copies, every copy changed
// since its record (and the folders on the way to them). This process's own
// folders are left out, but for the operations named in own. Nothing when
// TEMPBOX itself is a link.
std::vector<std::wstring> TempLeftovers(const TBoxPaths& paths,
                                        std::initializer_list<const wchar_t*> own = {});

// Moves the copies changed since their records, of the folders a clean-up with
// the same own takes, out of the temporary area (KeepChangedCopy). The places
// they are kept at now. The caller holds the busy lock.
std::vector<std::wstring> KeepChangedLeftovers(TLSOwner* owner, const TBoxPaths& paths,
                                               std::initializer_list<const wchar_t*> own = {});

// Whether any of the paths is or holds a file (the markers and records do not count).
bool HoldsPlainCopies(const std::vector<std::wstring>& paths);

// Keeps the changed copies (KeepChangedLeftovers), then wipes the leftovers
// (TempLeftovers, with this process's folders for the operations named in own,
// whose markers it lets go first) at the wipe level, holding the busy lock.
// True when everything listed went. An area that is a link or someone else's
// (see EnsurePrivateFolder) is neither listed nor wiped: false.
bool WipeTempLeftovers(TLSOwner* owner, const TBoxPaths& paths, int level,
                       std::initializer_list<const wchar_t*> own = {});

// The same without the busy lock, for an area that no service works in (the
// crypt library's, say).
bool WipeAreaLeftovers(TLSOwner* owner, const TBoxPaths& paths, int level,
                       std::initializer_list<const wchar_t*> own = {});

// Marks the folder of a plain copy as holding a changed copy that could not be
// stored back: no clean-up removes it.
bool MarkKeptCopy(const std::wstring& copy);

// Records a copy as it is now, a state that is safe elsewhere; false when it
// could not be recorded (the copy then counts as unchanged). ForgetOpenedCopy
// removes the record, before the copy's folder goes.
bool RecordOpenedCopy(const std::wstring& copy);
void ForgetOpenedCopy(const std::wstring& copy);

// Keeps a changed copy that is in no stored file: moved into keptFolder (made
// private) under its own name, or copied there while a program holds it; when
// neither works it stays where it is, its folder marked kept (MarkKeptCopy).
// The path it is kept at; empty when the copy is gone.
std::wstring KeepChangedCopy(TLSOwner* owner, const std::wstring& copy, const std::wstring& keptFolder);

// The plain copy of a listed entry: {folder}\{shown name}. Empty when the name
// is not one that Windows keeps as it stands (IsValidEntryName: "." and ".."
// from "..amb" and "...amb", "x." or "x " that Windows turns into "x"), or when
// the path would not lie directly in folder.
std::wstring PlainCopyPath(const std::wstring& folder, const std::wstring& shownName);

// Reserves a free plain-copy path for shownName below folder: folder\shownName,
// else folder\2\shownName, folder\3\... An empty placeholder file is created
// there at once, so two opens (in any processes) never share a copy. Empty for
// a name that PlainCopyPath refuses.
std::wstring ReservePlainCopyPath(const std::wstring& folder, const std::wstring& shownName);
