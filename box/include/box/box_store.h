// The box on disk and its key session. A box is a folder (the root) holding
//   KEYBOX\{box name}.imk   the key file
//   DATABOX\                the user's folders and stored files ("{name}.amb")
//   DATABOX\AUTOCRYPT\      the watch folder: plain files put here get encrypted
//   TEMPBOX\{OPEN,COPY,DRAG}\  plain copies while files are open, copied or dragged
//                            (one folder per process below each, see temp_area.h)
//   KEPT\                   changed copies that could not be stored back
// The explorer opens the box through TAmbrelBox; the shell-open path takes the
// session the explorer handed over, or asks for the password (LoadKeySession);
// the service reads the hand-over.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/crypto.h"
#include "ambrel/keyrecord.h"
#include "kvr/symmcrypt.h"
#include "ls/errors.h"
#include "ls/owner.h"

inline constexpr wchar_t kBoxKeyFolder[] = L"KEYBOX";
inline constexpr wchar_t kBoxDataFolder[] = L"DATABOX";
inline constexpr wchar_t kBoxWatchFolder[] = L"AUTOCRYPT";
inline constexpr wchar_t kBoxTempFolder[] = L"TEMPBOX";
inline constexpr wchar_t kBoxKeptFolder[] = L"KEPT";
inline constexpr wchar_t kBoxOpenFolder[] = L"OPEN";
inline constexpr wchar_t kBoxCopyFolder[] = L"COPY";
inline constexpr wchar_t kBoxDragFolder[] = L"DRAG";
inline constexpr wchar_t kBoxKeyFileExtension[] = L".imk";
inline constexpr wchar_t kStoredFileExtension[] = L".amb";
inline constexpr wchar_t kKeyActiveStatus[] = L"K_ACTIVE_STATUS";

// Every path of a box that its programs share.
struct TBoxPaths {
  std::wstring root;
  std::wstring keyFile;      // {root}\KEYBOX\{box name}.imk
  std::wstring dataArea;     // {root}\DATABOX
  std::wstring watchFolder;  // {root}\DATABOX\AUTOCRYPT
  std::wstring tempArea;     // {root}\TEMPBOX
  std::wstring keptFolder;   // {root}\KEPT: changed copies that could not be stored back
  // The operation folders of the temporary area, each with one folder per
  // process below it (temp_area.h); anything else in the area is nobody's.
  std::vector<std::wstring> tempOperations{kBoxOpenFolder, kBoxCopyFolder, kBoxDragFolder};
  static TBoxPaths For(const std::wstring& root, const std::wstring& boxName);
  // {root}\TEMPBOX\{operation folder}
  std::wstring TempFolder(const wchar_t* operation) const;
};

// The box name: the product's display name.
std::wstring BoxName(TLSOwner* owner);

// Ensures a folder (and its parents) exists.
bool EnsureFolder(TLSOwner* owner, const std::wstring& path);

// The key session a file is encrypted and decrypted with. Its key material is
// wiped when it goes, so every copy of it (a worker's, an opener's) is wiped
// with its holder.
struct TBoxKeySession {
  ambrel::LS_DEVICE_KEY_TAG record{};
  DWORD method = ambrel::kMethodAmbrelStream;
  DWORD keyLength = ambrel::kBoxKeyLength;
  bool restCrypt = true;

  TBoxKeySession() = default;
  // Copies write into the copy's own storage (nothing lives on the heap), and
  // each holder wipes its own when it goes.
  TBoxKeySession(const TBoxKeySession&) = default;
  TBoxKeySession& operator=(const TBoxKeySession&) = default;
  ~TBoxKeySession() { ambrel::WipeMemory(&record, sizeof record); }
};

// DoSymmCrypt with the session's key: command KVR_CMD_ENCRYPT or
// KVR_CMD_DECRYPT, current and maximum place the call in a batch.
bool DoSessionCrypt(TLSOwner* owner, TLSCryptAPI* context, const TBoxKeySession& session, DWORD command,
                    const std::wstring& source, const std::wstring& target,
                    std::atomic<bool>* cancel = nullptr, int current = 1, int maximum = 1);

// Where LoadKeySession takes the key from.
enum class TKeySessionSource {
  Prompt,            // the password prompt (a new password for a box without a key)
  HandOverOrPrompt,  // the session an open explorer handed over, else the prompt
};

// Opens a key session of the box whose key file is keyFile: marks the key file
// active (K_ACTIVE_STATUS 1 where it is missing), then takes the key from the
// source. On success the session is complete (record with marker, method and
// key length; the rest-crypt flag of the key file). False on failure (recorded
// on the owner) or when the user cancelled the prompt (cancelled says so); the
// record's key material is then left as it was.
bool LoadKeySession(TLSOwner* owner, const std::wstring& keyFile, TKeySessionSource source,
                    TBoxKeySession* session, bool* cancelled);

// The new root when the user picks `chosen` as the box folder: kept as it is when
// its last component contains the box name, else {chosen}\{box name}.
std::wstring BoxRootForChosenFolder(const std::wstring& chosen, const std::wstring& boxName);

// Makes a new folder below parent under the first free name of base,
// "base (2)", "base (3)", ...; created gets its full path. A name taken by a
// file or folder (or by anyone at the same moment) is skipped.
bool CreateNewFolder(const std::wstring& parent, const std::wstring& base, std::wstring* created);

// Whether name can name a file or folder of the box: not empty, no path
// separator or other character Windows refuses, no trailing dot or blank, and
// not a device name such as "CON" or "LPT1.txt".
bool IsValidEntryName(const std::wstring& name);

// Reads the key record handed over by the explorer. True only when the record is
// complete (marker 99999999); the record is zeroed otherwise.
bool ReadHandOver(TLSOwner* owner, ambrel::LS_DEVICE_KEY_TAG* record);

// Holds the system-wide busy lock "~$AMBRLBUSY.LCK" while files of the box are
// deleted or wiped; the service does not encrypt while it is held. Whether the
// lock was obtained does not stop the work, and a lock held elsewhere leaves
// nothing recorded on the owner.
class TBoxBusyLock {
 public:
  explicit TBoxBusyLock(TLSOwner* owner);
  ~TBoxBusyLock();
  TBoxBusyLock(const TBoxBusyLock&) = delete;
  TBoxBusyLock& operator=(const TBoxBusyLock&) = delete;
  bool Held() const { return held_; }

 private:
  TLSOwnerRef owner_;
  bool held_;
};

// The key session of one box, as the explorer keeps it.
class TAmbrelBox {
 public:
  explicit TAmbrelBox(TLSOwner* owner);
  ~TAmbrelBox() = default;
  TAmbrelBox(const TAmbrelBox&) = delete;
  TAmbrelBox& operator=(const TAmbrelBox&) = delete;

  // The stored box root; else the machine's box root for new users
  // (TOstrelReg::KVRGetMachineBoxRoot), else {user folder}\{box name}; a
  // root worked out is stored for the user. Empty when none can be.
  std::wstring ResolveRoot();

  struct OpenResult {
    bool rootReady = false;      // the root folder exists
    bool sessionOpen = false;    // the key session succeeded
    bool cancelled = false;      // the user cancelled the password prompt
    bool dataAreaReady = false;  // DATABOX\AUTOCRYPT exists
  };
  // Opens the box at root: ensures the root, reads and sets K_ACTIVE_STATUS,
  // runs the key session (unless one is open and keepSession), writes the tail
  // of the key record, publishes the hand-over after a successful uncancelled
  // session and ensures the watch folder. With keepSession false (switching
  // boxes) a new session is opened whatever the state.
  OpenResult Open(const std::wstring& root, bool keepSession);

  // Stores text of the record for the other programs; cleared by ClearHandOver.
  bool PublishHandOver();
  void ClearHandOver();

  bool SessionOpen() const { return sessionOpen_; }
  // Why the last key session failed, when it failed without being cancelled
  // (the box stays open, locked); empty otherwise.
  const std::optional<TLSErrorInfo>& SessionFailure() const { return sessionFailure_; }
  // What an operation that needs the key tells while the box is locked.
  std::wstring LockedText() const;
  const TBoxPaths& Paths() const { return paths_; }
  const TBoxKeySession& Session() const { return session_; }
  const ambrel::LS_DEVICE_KEY_TAG& KeyRecord() const { return session_.record; }
  DWORD Method() const { return session_.method; }
  DWORD KeyLength() const { return session_.keyLength; }
  bool RestCrypt() const { return session_.restCrypt; }

 private:
  TLSOwnerRef owner_;
  TBoxPaths paths_;
  TBoxKeySession session_;  // zeroed when the box goes
  bool sessionOpen_ = false;
  std::optional<TLSErrorInfo> sessionFailure_;
};
