// File lists on the clipboard in the shell's own formats.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "kvr/tools.h"
#include "ls/droplist.h"
#include "ls/errors.h"
#include "handles/handle.h"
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

// Puts memory on the open clipboard, which takes it over; it stays ours (and
// is freed) when the clipboard refuses it.
bool SetData(UINT format, TLSGlobal& memory) {
  if (!memory || !SetClipboardData(format, memory.get())) return false;
  memory.release();
  return true;
}

}  // namespace

bool TOstrelTools::DoPutFileListToCliboard(const std::vector<std::wstring>& paths, bool cut) {
  TLSOwner* owner = owner_.get();
  TLSTraceScope trace(LSLog(owner), "TOstrelTools::DoPutFileListToCliboard", "%zu, cut = %d", paths.size(),
                      cut);
  TLSGlobal drop = LSMakeDropList(paths);
  const DWORD effect = cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
  TLSGlobal effectMemory = LSGlobalCopy(&effect, sizeof effect);
  bool ok = false;
  {
    ClipboardLock clipboard;
    ok =
        clipboard && EmptyClipboard() && SetData(CF_HDROP, drop) && SetData(DropEffectFormat(), effectMemory);
  }
  if (!ok) LS_FAIL(LSErr(owner), kSource, L"TOstrelTools::DoPutFileListToCliboard failed!");
  return trace.Result(ok);
}

bool TOstrelTools::DoGetFileListFromCliboard(std::vector<std::wstring>* paths, bool* cut) {
  ClipboardLock clipboard;
  if (!clipboard) return false;
  std::vector<std::wstring> names;
  if (!LSReadDropList(GetClipboardData(CF_HDROP), &names)) return false;
  bool moved = false;
  if (HANDLE effect = GetClipboardData(DropEffectFormat())) {
    TLSGlobalLock value(effect);
    if (value && value.size() >= sizeof(DWORD)) {
      DWORD bits = 0;
      std::memcpy(&bits, value.data(), sizeof bits);
      moved = (bits & DROPEFFECT_MOVE) != 0;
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
