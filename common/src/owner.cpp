/*
 * Implements a reference-counted owner that holds a module name, an optional parent, a settings
 * key, flags, a user config and a dialog position. A child keeps its parent alive by holding a
 * parent reference from construction to destruction. Values guarded by mutex_ are copied in and
 * out under the lock, while flags are atomic bits. GetLSOwnerHandle creates owners, one
 * process-wide owner pointer can be stored and read atomically, and LSFatalDecrement reports a
 * failed release and ends the process.
 */
#include "ls/owner.h"

#include <cstdlib>

#include "ls/trace.h"

TLSOwner::TLSOwner(std::wstring moduleName, TLSOwner* parent, std::wstring settingsRoot)
    : moduleName_(std::move(moduleName)), parent_(parent), settingsKey_(std::move(settingsRoot)) {
  // This reference is given back in the destructor, so a parent outlives every child.
  if (parent_) parent_->AddRef();
}

TLSOwner::~TLSOwner() {
  if (parent_) parent_->Release();
}

unsigned long TLSOwner::AddRef() { return ++refs_; }

unsigned long TLSOwner::Release() {
  // At zero the object deletes itself, so nothing may touch it after that; left is a local copy
  // for this reason.
  const unsigned long left = LSCheckedRelease(refs_, L"TLSOwner");
  if (left == 0) {
    LS_TRACE_CLOSE(this);
    delete this;
  }
  return left;
}

std::wstring TLSOwner::SettingsKey() const {
  std::lock_guard lock(mutex_);
  return settingsKey_;
}

void TLSOwner::SetSettingsKey(const std::wstring& key) {
  std::lock_guard lock(mutex_);
  settingsKey_ = key;
}

void TLSOwner::SetFlag(uint32_t flag, bool on) {
  if (on) {
    // For example, flags 0b101 with SetFlag(0b010, false) runs fetch_and(~0b010), which leaves
    // 0b101 unchanged.
    flags_.fetch_or(flag);
  } else {
    flags_.fetch_and(~flag);
  }
}

TLSUserConfig TLSOwner::UserConfig() const {
  std::lock_guard lock(mutex_);
  return userConfig_;
}

void TLSOwner::SetUserConfig(const TLSUserConfig& config, bool loaded) {
  std::lock_guard lock(mutex_);
  userConfig_ = config;
  // The loaded mark is stored under the same lock as the config it describes.
  userConfigLoaded_.store(loaded);
}

POINT TLSOwner::DialogPos() const {
  std::lock_guard lock(mutex_);
  return dialogPos_;
}

void TLSOwner::SetDialogPos(POINT pos) {
  std::lock_guard lock(mutex_);
  dialogPos_ = pos;
}

TLSOwner* GetLSOwnerHandle(const wchar_t* moduleName, TLSOwner* parent, bool* result, bool portable,
                           const wchar_t* settingsRoot) {
  // Null names and roots become empty strings.
  auto* owner = new TLSOwner(moduleName ? moduleName : L"", parent, settingsRoot ? settingsRoot : L"");
  if (portable) owner->SetFlag(LS_OWNER_PORTABLE, true);
  if (result) *result = true;
  return owner;
}

namespace {
std::atomic<TLSOwner*> g_processOwner{nullptr};
}  // namespace

// Only the pointer is stored; no reference is taken.
void LSSetProcessOwner(TLSOwner* owner) { g_processOwner.store(owner); }
TLSOwner* LSProcessOwner() { return g_processOwner.load(); }

void LSFatalDecrement(const wchar_t* className) {
  std::wstring text = L"FATAL DECREMENT-ERROR IN ";
  text += className;
  text += L"::Release( )";
  MessageBoxW(nullptr, text.c_str(), L"ERROR", MB_OK | MB_ICONSTOP | MB_TOPMOST | MB_SETFOREGROUND);
  // Passing -1 cast to UINT makes the exit code all bits set.
  ExitProcess(static_cast<UINT>(-1));
}
