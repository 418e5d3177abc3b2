/*
 * Works out where a box keeps its files, loads the key session, takes the busy lock, opens a box
 * and checks entry names. TAmbrelBox::Open sets paths_ through TBoxPaths::For first, then loads a
 * session through LoadKeySession unless the open one is kept. A session that loads is published
 * with PublishHandOver, which is the text ReadHandOver reads back in other processes. A failed
 * session's reason stays in sessionFailure_ for LockedText. TBoxBusyLock holds a named global lock
 * from its construction to its destruction. CreateNewFolder and IsValidEntryName are naming
 * helpers that stand alone.
 */
#include "box/box_store.h"

#include <cstring>
#include <cwctype>
#include <string_view>

#include "box/temp_area.h"
#include "kvr/keymgmt.h"
#include "kvr/settings.h"
#include "ls/file.h"
#include "ls/path.h"
#include "ls/system.h"
#include "ls/texts.h"
#include "ls/tools.h"
#include "ls/trace.h"

namespace {

// How long TBoxBusyLock waits for the lock (the wait passed to SetGlobalSemaLock) before the work
// goes on without it.
constexpr DWORD kBusyLockWait = 250;

}  // namespace

// Every path hangs below root; boxName names only the key file. With boxName "Box" the key file is
// {root}\{kBoxKeyFolder}\Box{kBoxKeyFileExtension}, and the watch folder lies inside the data
// area.
TBoxPaths TBoxPaths::For(const std::wstring& root, const std::wstring& boxName) {
  TBoxPaths paths;
  paths.root = root;
  paths.keyFile = LSJoinPath(LSJoinPath(root, kBoxKeyFolder), boxName + kBoxKeyFileExtension);
  paths.dataArea = LSJoinPath(root, kBoxDataFolder);
  paths.watchFolder = LSJoinPath(paths.dataArea, kBoxWatchFolder);
  paths.tempArea = LSJoinPath(root, kBoxTempFolder);
  paths.keptFolder = LSJoinPath(root, kBoxKeptFolder);
  return paths;
}

std::wstring TBoxPaths::TempFolder(const wchar_t* operation) const { return LSJoinPath(tempArea, operation); }

std::wstring BoxName(TLSOwner* owner) { return XLS_TXT_BZN_AMBREL(owner); }

// False for an empty path; otherwise true when the folder already exists or could be made.
bool EnsureFolder(TLSOwner* owner, const std::wstring& path) {
  if (path.empty()) return false;
  auto file = GetTLSFile(owner);
  return file->DirExist(path) || file->CreateDir(path);
}

// A chosen folder whose last name already contains the box name is the root itself: "D:\MyBox\"
// becomes "D:\MyBox". Otherwise a folder named for the box goes below it: "D:\Data" becomes
// "D:\Data\Box".
std::wstring BoxRootForChosenFolder(const std::wstring& chosen, const std::wstring& boxName) {
  const std::wstring folder = LSRemoveTrailingSeparator(chosen);
  const TLSPathParts parts = LSSplitPath(folder);
  if (TLSTools::IsSubStringInString(parts.name + parts.extension, boxName, false)) return folder;
  return LSJoinPath(folder, boxName);
}

// Runs one encrypt or decrypt with the session's method, key material, key length and rest-crypt
// flag; current and maximum are passed through unchanged.
bool DoSessionCrypt(TLSOwner* owner, TLSCryptAPI* context, const TBoxKeySession& session, DWORD command,
                    const std::wstring& source, const std::wstring& target, std::atomic<bool>* cancel,
                    int current, int maximum) {
  return DoSymmCrypt(owner, context, command, session.method, source, target, current, maximum,
                     session.record.keyMaterial, session.keyLength, session.restCrypt, cancel);
}

bool LoadKeySession(TLSOwner* owner, const std::wstring& keyFile, TKeySessionSource source,
                    TBoxKeySession* session, bool* cancelled) {
  TLSTraceScope scope(LSLog(owner), "LoadKeySession", "%s", LSU8(keyFile).c_str());
  bool cancel = false;
  // A box without a key file (or whose key file never got its status) is set up new.
  bool newKey = !GetTLSFile(owner)->FileExists(keyFile);
  // A status of -1 means the key file has none. The status is set to 1, and newKey keeps the
  // result of the file-existence check. A key file that has a status is never treated as new.
  if (TKeyMgmt::GetParaFromXML(owner, keyFile, kKeyActiveStatus) == -1) {
    TKeyMgmt::SetParaToXML(owner, keyFile, kKeyActiveStatus, 1);
  } else {
    newKey = false;
  }
  // A missing parameter is not an error of the session.
  ClearLSError(LSErr(owner));
  ambrel::LS_DEVICE_KEY_TAG& record = session->record;
  bool ok = false;
  // The hand-over is tried only for HandOverOrPrompt. When nothing usable was handed over, the
  // user is asked, as for Prompt.
  if (source == TKeySessionSource::HandOverOrPrompt && ReadHandOver(owner, &record)) {
    // An open explorer of this user handed its session over.
    session->method = record.method;
    session->keyLength = record.keyLength;
    LS_TRACE_LOG(LSLog(owner), 4, "LoadKeySession: key from the open explorer");
    ok = true;
  } else {
    ClearLSError(LSErr(owner));
    ok = TKeyMgmt::DoGetAmbrelSessionKey(owner, BoxName(owner), keyFile, &record, &session->method,
                                         &session->keyLength, newKey, &cancel);
    // The record is filled in to match the prompted session and given its marker, so that
    // PublishHandOver can pass it on and ReadHandOver accepts it.
    record.keyLength = session->keyLength;
    record.marker = ambrel::kKeyRecordMarker;
    record.method = session->method;
  }
  // The rest-crypt setting is read only for a session that was obtained and not cancelled.
  if (ok && !cancel) {
    session->restCrypt = TKeyMgmt::DoUseRestCrypt(owner, keyFile);
    record.restCrypt = session->restCrypt ? 1 : 0;
  }
  if (cancelled) *cancelled = cancel;
  return scope.Result(ok);
}

// Zeroes the record first, then parses the stored text and requires the marker. Both the narrow
// and the wide text are wiped after use. On failure the record is zeroed again, so no partly
// parsed key stays in it.
bool ReadHandOver(TLSOwner* owner, ambrel::LS_DEVICE_KEY_TAG* record) {
  std::memset(record, 0, sizeof *record);
  std::wstring text;
  if (!TKeyMgmt::GetLogon2SSOMasterPW(owner, &text, true, KVR_SECTION_AMBREL, false)) return false;
  const std::string narrow = LSU8(text);
  const bool ok = ambrel::KeyRecordFromText(narrow, record) && record->marker == ambrel::kKeyRecordMarker;
  ambrel::WipeMemory(const_cast<char*>(narrow.data()), narrow.size());
  ambrel::WipeMemory(text.data(), text.size() * sizeof(wchar_t));
  if (!ok) std::memset(record, 0, sizeof *record);
  return ok;
}

TBoxBusyLock::TBoxBusyLock(TLSOwner* owner) : owner_(owner), held_(false) {
  // The lock only keeps the service from encrypting meanwhile: when someone
  // else holds it the work runs all the same, so its failure is no failure of
  // the work and must not reach the user afterwards.
  TLSErrHandler* errors = LSErr(owner);
  const bool recordedBefore = errors && errors->HasError();
  held_ = TLSSystem::SetGlobalSemaLock(owner, LS_AMBREL_BUSY_LOCK, kBusyLockWait);
  // The error is cleared only if none was recorded before the lock was tried, so an earlier error
  // still reaches the caller.
  if (!held_ && errors && !recordedBefore) errors->Clear();
  LS_TRACE_LOG(LSLog(owner), 4, "Busy lock %s", held_ ? "taken" : "not taken");
}

// The lock is released only when this object took it.
TBoxBusyLock::~TBoxBusyLock() {
  if (held_) TLSSystem::RmvGlobalSemaLock(owner_.get(), LS_AMBREL_BUSY_LOCK);
}

TAmbrelBox::TAmbrelBox(TLSOwner* owner) : owner_(owner) {}

// The root is looked for in this order: the stored box root, then the machine's box root, then the
// user folder joined with the box name. A root found by either of the last two is stored, so the
// next call finds it first. The result is empty when there is no user folder.
std::wstring TAmbrelBox::ResolveRoot() {
  TLSOwner* owner = owner_.get();
  std::wstring root;
  if (TOstrelReg::KVRGetOstrelAmbrel(owner, &root)) return root;
  if (!TOstrelReg::KVRGetMachineBoxRoot(owner, &root)) {
    std::wstring first, userFolder;
    if (!TOstrelReg::KVRGetOstrelUserPath(owner, &first, &userFolder) || userFolder.empty()) return {};
    root = LSJoinPath(userFolder, BoxName(owner));
  }
  TOstrelReg::KVRSetOstrelAmbrel(owner, root);
  return root;
}

TAmbrelBox::OpenResult TAmbrelBox::Open(const std::wstring& root, bool keepSession) {
  TLSOwner* owner = owner_.get();
  TLSTraceScope scope(LSLog(owner), "TAmbrelBox::Open", "%s", LSU8(root).c_str());
  OpenResult result;
  paths_ = TBoxPaths::For(root, BoxName(owner));
  result.rootReady = EnsureFolder(owner, root);
  if (!result.rootReady) {
    LS_TRACE_LOG(LSLog(owner), 3, "TAmbrelBox::Open: root missing");
    return result;
  }

  if (!(keepSession && sessionOpen_)) {
    // A fresh session; switching boxes keeps the record's values.
    if (keepSession) session_ = TBoxKeySession{};
    const bool ok =
        LoadKeySession(owner, paths_.keyFile, TKeySessionSource::Prompt, &session_, &result.cancelled);
    // Only a session that loaded, and was not cancelled, is handed over to other processes.
    if (ok && !result.cancelled) PublishHandOver();
    sessionOpen_ = ok;
    // The reason is kept: the window shows it, and every operation that
    // needs the key repeats it.
    sessionFailure_.reset();
    if (!ok && !result.cancelled) {
      TLSErrorInfo failure;
      GetLSError(LSErr(owner), &failure);
      sessionFailure_ = failure;
    }
  }
  result.sessionOpen = sessionOpen_;
  // Plain files wait in the watch folder: the user and SYSTEM alone may reach it.
  // A folder someone else owns or controls is never used: the box does not open,
  // and the recorded failure names the folder and says why.
  // (A failed session's reason is kept in sessionFailure_: this failure is news.)
  ClearLSError(LSErr(owner));
  result.dataAreaReady = EnsurePrivateFolder(owner, paths_.watchFolder);
  if (!result.dataAreaReady) {
    LS_TRACE_LOG(LSLog(owner), 3, "TAmbrelBox::Open: the watch folder %s is not private (%lu)",
                 LSU8(paths_.watchFolder).c_str(), GetLastError());
  }
  LS_TRACE_LOG(LSLog(owner), 3, "TAmbrelBox::Open: session = %d, cancelled = %d, data area = %d",
               result.sessionOpen, result.cancelled, result.dataAreaReady);
  scope.Result(result.sessionOpen && result.dataAreaReady);
  return result;
}

std::wstring TAmbrelBox::LockedText() const {
  TLSOwner* owner = owner_.get();
  // The failure's detail is preferred, then its summary. With neither, or with no failure at all,
  // the generic no-session text is used.
  const std::wstring reason = !sessionFailure_                  ? std::wstring()
                              : sessionFailure_->detail.empty() ? sessionFailure_->summary
                                                                : sessionFailure_->detail;
  return reason.empty() ? XLS_ERR_NO_SESSION_KEY(owner) : LSFormatText(XLS_ERR_BOX_LOCKED(owner), {reason});
}

// Both the narrow and the wide text of the key record are wiped once stored, whether or not
// storing succeeded.
bool TAmbrelBox::PublishHandOver() {
  std::string text = ambrel::KeyRecordToText(session_.record);
  std::wstring wide = LSW(text);
  const bool ok = TKeyMgmt::SetLogon2SSOMasterPW(owner_.get(), wide.c_str(), true, KVR_SECTION_AMBREL, false);
  ambrel::WipeMemory(text.data(), text.size());
  ambrel::WipeMemory(wide.data(), wide.size() * sizeof(wchar_t));
  return ok;
}

void TAmbrelBox::ClearHandOver() {
  TKeyMgmt::SetLogon2SSOMasterPW(owner_.get(), nullptr, true, KVR_SECTION_AMBREL, false);
}

// Tries base, then "base (2)", "base (3)" and so on up to "base (10000)". It stops at the first
// folder made, or at any error other than already-exists. When all the names are taken,
// ERROR_ALREADY_EXISTS is set as the last error.
bool CreateNewFolder(const std::wstring& parent, const std::wstring& base, std::wstring* created) {
  constexpr int kMaxNumber = 10000;
  for (int n = 1; n <= kMaxNumber; ++n) {
    const std::wstring path =
        LSJoinPath(parent, base + (n == 1 ? std::wstring() : L" (" + std::to_wstring(n) + L")"));
    if (CreateDirectoryW(LSLongPath(path).c_str(), nullptr)) {
      if (created) *created = path;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  SetLastError(ERROR_ALREADY_EXISTS);
  return false;
}

bool IsValidEntryName(const std::wstring& name) {
  // Refuses an empty name, a name longer than 255 characters, a trailing dot or space, control
  // characters and the characters Windows forbids in names.
  if (name.empty() || name.size() > 255 || name.back() == L'.' || name.back() == L' ') return false;
  for (wchar_t c : name) {
    if (c < 32 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
  }
  // Device names, with or without an extension.
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  // Device names are matched on the part before the first dot, without trailing spaces and in
  // upper case: "nul .txt" gives "NUL" and is refused.
  for (wchar_t& c : stem) c = static_cast<wchar_t>(towupper(c));
  static constexpr std::wstring_view kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
  for (std::wstring_view device : kDevices) {
    if (stem == device) return false;
  }
  // Only COM or LPT followed by a single digit is refused: "com1.txt" is refused, "COM10" passes.
  return !(stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && stem[3] >= L'0' &&
           stem[3] <= L'9');
}
