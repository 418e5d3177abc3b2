// File lists on the clipboard in the shell's own formats.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include "kvr/tools.h"
#include "ls/errors.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kSource[] = L"KVRClipboard";
constexpr int kOpenAttempts = 20;
constexpr DWORD kOpenPauseMs = 50;

UINT DropEffectFormat() {
  static const UINT format = RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT);
  return format;
}

// The clipboard, held while it lives. Another program may hold it for a moment:
// opening is tried again for about a second.
class ClipboardLock {
 public:
  ClipboardLock() {
    for (int attempt = 0; attempt < kOpenAttempts && !open_; ++attempt) {
      open_ = OpenClipboard(nullptr) != FALSE;
      if (!open_) Sleep(kOpenPauseMs);
    }
  }
  ~ClipboardLock() {
    if (open_) CloseClipboard();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_ = false;
};

// Moveable global memory filled by fill(pointer); freed unless handed over.
template <class Fill>
HGLOBAL MakeGlobal(size_t size, Fill fill) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!memory) return nullptr;
  void* p = GlobalLock(memory);
  if (!p) {
    GlobalFree(memory);
    return nullptr;
  }
  fill(static_cast<char*>(p));
  GlobalUnlock(memory);
  return memory;
}

bool SetData(UINT format, HGLOBAL memory) {
  if (memory && SetClipboardData(format, memory)) return true;  // the clipboard owns it now
  if (memory) GlobalFree(memory);
  return false;
}

}  // namespace

bool TOstrelTools::DoPutFileListToCliboard(const std::vector<std::wstring>& paths, bool cut) {
  TLSOwner* owner = owner_.get();
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3, "IN: TOstrelTools::DoPutFileListToCliboard: %zu, cut = %d",
               paths.size(), cut);
  // DROPFILES, then the names, each zero-terminated, and one more zero.
  size_t chars = 1;
  for (const auto& path : paths) chars += path.size() + 1;
  const size_t size = sizeof(DROPFILES) + chars * sizeof(wchar_t);
  HGLOBAL drop = MakeGlobal(size, [&](char* p) {
    auto* header = reinterpret_cast<DROPFILES*>(p);
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto* names = reinterpret_cast<wchar_t*>(p + sizeof(DROPFILES));
    for (const auto& path : paths) {
      wmemcpy(names, path.c_str(), path.size() + 1);
      names += path.size() + 1;
    }
  });
  const DWORD effect = cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
  HGLOBAL effectMemory =
      MakeGlobal(sizeof effect, [&](char* p) { memcpy(p, &effect, sizeof effect); });

  bool ok = false;
  {
    ClipboardLock clipboard;
    ok = clipboard && EmptyClipboard() && SetData(CF_HDROP, drop) &&
         SetData(DropEffectFormat(), effectMemory);
    if (!clipboard) {
      if (drop) GlobalFree(drop);
      if (effectMemory) GlobalFree(effectMemory);
    }
  }
  if (!ok && owner) LS_FAIL(owner->ErrHandler(), kSource, L"TOstrelTools::DoPutFileListToCliboard failed!");
  LS_TRACE_LOG(owner ? owner->Trace() : nullptr, 3,
               "OUT: TOstrelTools::DoPutFileListToCliboard: RetVal = %d", ok);
  return ok;
}

bool TOstrelTools::DoGetFileListFromCliboard(std::vector<std::wstring>* paths, bool* cut) {
  ClipboardLock clipboard;
  if (!clipboard) return false;
  HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  if (!drop) return false;
  std::vector<std::wstring> names;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(length, L'\0');
    DragQueryFileW(drop, i, name.data(), length + 1);
    names.push_back(std::move(name));
  }
  bool moved = false;
  if (HANDLE effect = GetClipboardData(DropEffectFormat())) {
    if (const auto* value = static_cast<const DWORD*>(GlobalLock(effect))) {
      moved = (*value & DROPEFFECT_MOVE) != 0;
      GlobalUnlock(effect);
    }
  }
  if (paths) *paths = std::move(names);
  if (cut) *cut = moved;
  return true;
}

bool TOstrelTools::IsFileListInCliboard() { return IsClipboardFormatAvailable(CF_HDROP) != FALSE; }

bool TOstrelTools::DoClearCliboard() {
  ClipboardLock clipboard;
  return clipboard && EmptyClipboard();
}
