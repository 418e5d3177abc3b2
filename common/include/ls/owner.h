// The per-process context that every library call takes: error handler, trace
// log, settings root, user configuration and process flags.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ls/errors.h"
#include "ls/userconfig.h"

class TLSTrace;

// Process flags of an owner.
enum TLSOwnerFlag : uint32_t {
  LS_OWNER_SILENT = 0x01,          // no windows: commands run without the interface
  LS_OWNER_FULL_SILENT = 0x02,     // not even error messages
  LS_OWNER_CLOSING = 0x04,         // process-wide stop request
  LS_OWNER_QUIET = 0x08,           // no questions; defaults answer them
  LS_OWNER_PORTABLE = 0x10,        // settings and data beside the program, not in the profile
  LS_OWNER_CANCEL_REQUEST = 0x20,  // a library call was cancelled; the running operation takes it over
  LS_OWNER_COMPLETED = 0x40,       // a worker of the crypt operations has done its request
};

class TLSOwner {
 public:
  TLSOwner(std::wstring moduleName, TLSOwner* parent, std::wstring settingsRoot);
  TLSOwner(const TLSOwner&) = delete;
  TLSOwner& operator=(const TLSOwner&) = delete;

  unsigned long AddRef();
  // Drops one reference and deletes the owner at zero. A release without a
  // reference is a fatal programming error (see LSFatalDecrement).
  unsigned long Release();

  const std::wstring& ModuleName() const { return moduleName_; }
  TLSOwner* Parent() const { return parent_; }

  std::wstring SettingsKey() const;
  void SetSettingsKey(const std::wstring& key);

  TLSErrHandler* ErrHandler() { return &errHandler_; }

  TLSTrace* Trace() const { return trace_.load(); }
  void SetTrace(TLSTrace* trace) { trace_.store(trace); }

  bool HasFlag(uint32_t flag) const { return (flags_.load() & flag) != 0; }
  void SetFlag(uint32_t flag, bool on);
  bool IsSilent() const { return HasFlag(LS_OWNER_SILENT | LS_OWNER_FULL_SILENT); }
  bool IsClosing() const { return HasFlag(LS_OWNER_CLOSING); }

  // User configuration, loaded once per owner by DoGetUserConfigXML.
  TLSUserConfig UserConfig() const;
  void SetUserConfig(const TLSUserConfig& config, bool loaded);
  bool IsUserConfigLoaded() const { return userConfigLoaded_.load(); }

  // Window that dialogs of the libraries use as their parent.
  HWND ParentWindow() const { return parentWindow_.load(); }
  void SetParentWindow(HWND hwnd) { parentWindow_.store(hwnd); }
  // The window that receives the progress blocks of the libraries' operations
  // (TLSTools::LSIPCPostMessage); null when none takes them.
  HWND ProgressWindow() const { return progressWindow_.load(); }
  void SetProgressWindow(HWND hwnd) { progressWindow_.store(hwnd); }
  // The form that currently serves as the program's main form.
  HWND MainForm() const { return mainForm_.load(); }
  void SetMainForm(HWND hwnd) { mainForm_.store(hwnd); }
  // Where the libraries place their dialogs (screen coordinates).
  POINT DialogPos() const;
  void SetDialogPos(POINT pos);
  // The priority (THREAD_PRIORITY_*) the programs give their worker threads;
  // 0: each worker keeps its own default.
  int WorkerThreadPriority() const { return workerThreadPriority_.load(); }
  void SetWorkerThreadPriority(int priority) { workerThreadPriority_.store(priority); }

 private:
  ~TLSOwner();

  std::atomic<unsigned long> refs_{1};
  const std::wstring moduleName_;
  TLSOwner* const parent_;
  mutable std::mutex mutex_;  // guards the strings and records below
  std::wstring settingsKey_;
  TLSUserConfig userConfig_;
  POINT dialogPos_{0, 0};
  std::atomic<bool> userConfigLoaded_{false};
  std::atomic<uint32_t> flags_{0};
  std::atomic<TLSTrace*> trace_{nullptr};
  std::atomic<HWND> parentWindow_{nullptr};
  std::atomic<HWND> mainForm_{nullptr};
  std::atomic<HWND> progressWindow_{nullptr};
  std::atomic<int> workerThreadPriority_{0};
  TLSErrHandler errHandler_;
};

// Creates an owner with one reference (the parent, when given, gets one more and
// keeps it until this owner goes). Making an owner cannot fail (no memory
// throws, as everywhere); result, part of the family's signature, is set to
// true when given.
TLSOwner* GetLSOwnerHandle(const wchar_t* moduleName, TLSOwner* parent, bool* result, bool portable,
                           const wchar_t* settingsRoot);

// The owner of the running program, for objects made without one (set by the
// program's entry; null until then). The caller keeps its reference.
void LSSetProcessOwner(TLSOwner* owner);
TLSOwner* LSProcessOwner();

// Shows the fatal reference-count message ("FATAL DECREMENT-ERROR IN {class}::Release( )")
// topmost and ends the process with exit code -1.
[[noreturn]] void LSFatalDecrement(const wchar_t* className);

// Takes one reference from a count shared between threads; taking one that is
// not there is fatal (LSFatalDecrement). Returns the references left: the
// object goes when none are.
template <class Count>
Count LSCheckedRelease(std::atomic<Count>& refs, const wchar_t* className) {
  Count current = refs.load();
  do {
    if (!(current > 0)) LSFatalDecrement(className);
  } while (!refs.compare_exchange_weak(current, current - 1));
  return current - 1;
}

// RAII holder of one owner reference.
class TLSOwnerRef {
 public:
  TLSOwnerRef() = default;
  explicit TLSOwnerRef(TLSOwner* owner, bool addRef = true) : owner_(owner) {
    if (owner_ && addRef) owner_->AddRef();
  }
  TLSOwnerRef(const TLSOwnerRef& other) : TLSOwnerRef(other.owner_) {}
  TLSOwnerRef& operator=(TLSOwnerRef other) {
    std::swap(owner_, other.owner_);
    return *this;
  }
  ~TLSOwnerRef() { reset(); }
  void reset() {
    if (owner_) owner_->Release();
    owner_ = nullptr;
  }
  TLSOwner* get() const { return owner_; }
  TLSOwner* operator->() const { return owner_; }
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  TLSOwner* owner_ = nullptr;
};

// The owner's trace log and error handler, null without an owner: what every
// traced or failing call of a library object hands on.
inline TLSTrace* LSLog(TLSOwner* owner) { return owner ? owner->Trace() : nullptr; }
inline TLSErrHandler* LSErr(TLSOwner* owner) { return owner ? owner->ErrHandler() : nullptr; }
inline TLSTrace* LSLog(const TLSOwnerRef& owner) { return LSLog(owner.get()); }
inline TLSErrHandler* LSErr(const TLSOwnerRef& owner) { return LSErr(owner.get()); }
