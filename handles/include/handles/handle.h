// Ownership of system handles: one owner type per kind of handle. An owner
// closes its handle when it goes, moves but never copies, and keeps the last
// error across the close, so that closing never hides why a call failed.
//
// Header-only and built on the system alone, below the common library: the
// dialog library, which sees nothing of the common library, uses it too.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <wincrypt.h>
#include <winsvc.h>

#include <cstddef>
#include <cstring>
#include <utility>

// Kind: struct { using type = ...; static type Normal(type); static void Close(type); }
// Normal maps every "no handle" value of the kind to the default value.
template <class Kind>
class TLSOwned {
 public:
  using type = typename Kind::type;

  TLSOwned() = default;
  explicit TLSOwned(type h) : h_(Kind::Normal(h)) {}
  ~TLSOwned() { reset(); }
  TLSOwned(TLSOwned&& other) noexcept : h_(other.release()) {}
  TLSOwned& operator=(TLSOwned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  TLSOwned(const TLSOwned&) = delete;
  TLSOwned& operator=(const TLSOwned&) = delete;

  type get() const { return h_; }
  explicit operator bool() const { return h_ != type{}; }
  // Gives the handle up without closing it (for example to the clipboard).
  type release() { return std::exchange(h_, type{}); }
  void reset(type h = type{}) {
    if (h_ != type{}) {
      const DWORD code = GetLastError();
      Kind::Close(h_);
      SetLastError(code);
    }
    h_ = Kind::Normal(h);
  }

 private:
  type h_{};
};

namespace lshandle {

template <class T>
struct NullIsNone {
  using type = T;
  static T Normal(T h) { return h; }
};
// Handles whose failure value is INVALID_HANDLE_VALUE; null means none as well.
struct InvalidIsNone {
  using type = HANDLE;
  static HANDLE Normal(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }
};

struct Kernel : InvalidIsNone {
  static void Close(HANDLE h) { CloseHandle(h); }
};
struct Find : InvalidIsNone {
  static void Close(HANDLE h) { FindClose(h); }
};
struct Service : NullIsNone<SC_HANDLE> {
  static void Close(SC_HANDLE h) { CloseServiceHandle(h); }
};
struct View : NullIsNone<void*> {
  static void Close(void* p) { UnmapViewOfFile(p); }
};
struct Global : NullIsNone<HGLOBAL> {
  static void Close(HGLOBAL h) { GlobalFree(h); }
};
struct Local : NullIsNone<HLOCAL> {
  static void Close(HLOCAL h) { LocalFree(h); }
};
struct CoTaskMem : NullIsNone<void*> {
  static void Close(void* p) { CoTaskMemFree(p); }
};
struct Library : NullIsNone<HMODULE> {
  static void Close(HMODULE h) { FreeLibrary(h); }
};
struct EventSource : NullIsNone<HANDLE> {
  static void Close(HANDLE h) { DeregisterEventSource(h); }
};
struct CertStore : NullIsNone<HCERTSTORE> {
  static void Close(HCERTSTORE h) { CertCloseStore(h, 0); }
};
struct CertContext : NullIsNone<PCCERT_CONTEXT> {
  static void Close(PCCERT_CONTEXT c) { CertFreeCertificateContext(c); }
};
struct RegKey : NullIsNone<HKEY> {
  static void Close(HKEY key) { RegCloseKey(key); }
};
struct CryptProv : NullIsNone<HCRYPTPROV> {
  static void Close(HCRYPTPROV h) { CryptReleaseContext(h, 0); }
};
struct CryptKey : NullIsNone<HCRYPTKEY> {
  static void Close(HCRYPTKEY h) { CryptDestroyKey(h); }
};
struct CryptHash : NullIsNone<HCRYPTHASH> {
  static void Close(HCRYPTHASH h) { CryptDestroyHash(h); }
};

}  // namespace lshandle

// Kernel objects: files, events, processes, threads, pipes, tokens, mappings (CloseHandle).
using TLSHandle = TLSOwned<lshandle::Kernel>;
// Folder listings of FindFirstFileW / FindFirstFileExW (FindClose).
using TLSFindHandle = TLSOwned<lshandle::Find>;
// The service control manager and services (CloseServiceHandle).
using TLSServiceHandle = TLSOwned<lshandle::Service>;
// Views of MapViewOfFile (UnmapViewOfFile).
using TLSMappedView = TLSOwned<lshandle::View>;
// Global memory (GlobalFree); release() hands it to the clipboard or a data medium.
using TLSGlobal = TLSOwned<lshandle::Global>;
// Memory the system hands out with LocalAlloc: FormatMessageW texts, security
// descriptors, CryptProtectData output (LocalFree).
using TLSLocalMem = TLSOwned<lshandle::Local>;
// Memory of the COM allocator: known-folder paths, item id lists (CoTaskMemFree).
using TLSCoTaskMem = TLSOwned<lshandle::CoTaskMem>;
// Libraries loaded with LoadLibraryExW (FreeLibrary).
using TLSLibrary = TLSOwned<lshandle::Library>;
// Event log sources of RegisterEventSourceW (DeregisterEventSource).
using TLSEventSource = TLSOwned<lshandle::EventSource>;
// Certificate stores (CertCloseStore) and certificates (CertFreeCertificateContext);
// the programs that use them link crypt32.
using TLSCertStore = TLSOwned<lshandle::CertStore>;
using TLSCertContext = TLSOwned<lshandle::CertContext>;
// Open registry keys (RegCloseKey).
using LSRegKey = TLSOwned<lshandle::RegKey>;
// CryptoAPI key containers (CryptReleaseContext), keys (CryptDestroyKey) and
// hashes (CryptDestroyHash), all of advapi32.
using TLSCryptProv = TLSOwned<lshandle::CryptProv>;
using TLSCryptKey = TLSOwned<lshandle::CryptKey>;
using TLSCryptHash = TLSOwned<lshandle::CryptHash>;

// One reference on a reference-counted object: a COM interface, or one of our
// objects counted the same way (AddRef / Release); released when the owner
// goes. Moves, never copies.
template <class T>
class TLSCom {
 public:
  TLSCom() = default;
  // Takes over a reference the caller holds (from new, or a call that hands one out).
  explicit TLSCom(T* ptr) : ptr_(ptr) {}
  // A reference of its own on an object someone else holds.
  static TLSCom Share(T* ptr) {
    if (ptr) ptr->AddRef();
    return TLSCom(ptr);
  }
  ~TLSCom() { reset(); }
  TLSCom(TLSCom&& other) noexcept : ptr_(other.release()) {}
  TLSCom& operator=(TLSCom&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  TLSCom(const TLSCom&) = delete;
  TLSCom& operator=(const TLSCom&) = delete;

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For calls that hand out a new reference.
  T** put() {
    reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Gives the reference up without releasing it.
  T* release() { return std::exchange(ptr_, nullptr); }
  void reset(T* ptr = nullptr) {
    if (ptr_) ptr_->Release();
    ptr_ = ptr;
  }

 private:
  T* ptr_ = nullptr;
};

// This thread in a COM apartment (single-threaded by default) while the owner
// lives, when the thread was in none of another kind; left when it goes.
class TLSApartment {
 public:
  explicit TLSApartment(DWORD flags = COINIT_APARTMENTTHREADED)
      : joined_(SUCCEEDED(CoInitializeEx(nullptr, flags))) {}
  ~TLSApartment() {
    if (joined_) CoUninitialize();
  }
  TLSApartment(const TLSApartment&) = delete;
  TLSApartment& operator=(const TLSApartment&) = delete;

 private:
  bool joined_;
};

// Global memory locked for access while it lives. data() is null when the
// lock failed; size() is the block's size (GlobalSize).
class TLSGlobalLock {
 public:
  explicit TLSGlobalLock(HGLOBAL memory)
      : memory_(memory),
        data_(memory ? GlobalLock(memory) : nullptr),
        size_(data_ ? GlobalSize(memory) : 0) {}
  ~TLSGlobalLock() {
    if (data_) {
      const DWORD code = GetLastError();
      GlobalUnlock(memory_);
      SetLastError(code);
    }
  }
  TLSGlobalLock(const TLSGlobalLock&) = delete;
  TLSGlobalLock& operator=(const TLSGlobalLock&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  HGLOBAL memory_;
  void* data_;
  size_t size_;
};

// New moveable global memory holding a copy of size bytes, for the clipboard or
// a data medium (hand it over with release()). Empty when there is no memory.
inline TLSGlobal LSGlobalCopy(const void* data, size_t size) {
  TLSGlobal memory(GlobalAlloc(GMEM_MOVEABLE, size ? size : 1));
  {
    TLSGlobalLock lock(memory.get());
    if (!lock) return {};
    if (size) std::memcpy(lock.data(), data, size);
  }
  return memory;
}
