// Another program at the clipboard, as Windows Explorer is:
//   clipboard_peer take FOLDER        copies the files of the clipboard's file list
//                                     into FOLDER and writes FOLDER\effect.txt with
//                                     the "Preferred DropEffect" value (none: -1)
//   clipboard_peer move FOLDER        the same, but moves the files into FOLDER
//   clipboard_peer cut PATH...        puts a file list marked as cut
// Exit code 0 on success.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "drop_list.h"

namespace {

bool OpenClipboardRetrying() {
  for (int i = 0; i < 50; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(20);
  }
  return false;
}

int Take(const std::wstring& folder, bool move) {
  if (!OpenClipboardRetrying()) return 3;
  int result = 4;
  if (HANDLE drop = GetClipboardData(CF_HDROP)) {
    result = 0;
    const UINT count = DragQueryFileW(static_cast<HDROP>(drop), 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count && result == 0; ++i) {
      std::wstring path(DragQueryFileW(static_cast<HDROP>(drop), i, nullptr, 0) + 1, L'\0');
      DragQueryFileW(static_cast<HDROP>(drop), i, path.data(), static_cast<UINT>(path.size()));
      path.resize(path.size() - 1);
      const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
      const std::wstring target = folder + L"\\" + name;
      if (!(move
                ? MoveFileExW(path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)
                : CopyFileW(path.c_str(), target.c_str(), FALSE))) {
        result = 5;
      }
    }
  }
  DWORD effect = static_cast<DWORD>(-1);
  if (HANDLE data = GetClipboardData(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT))) {
    if (const auto* value = static_cast<const DWORD*>(GlobalLock(data))) {
      effect = *value;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  const std::string text = std::to_string(static_cast<long>(effect));
  HANDLE file =
      CreateFileW((folder + L"\\effect.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return result;
}

int PutCut(const std::vector<std::wstring>& paths) {
  HGLOBAL list = MakeDropList(paths);
  HGLOBAL effect = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
  *static_cast<DWORD*>(GlobalLock(effect)) = DROPEFFECT_MOVE;
  GlobalUnlock(effect);
  if (!OpenClipboardRetrying()) return 3;
  EmptyClipboard();
  const bool ok = SetClipboardData(CF_HDROP, list) &&
                  SetClipboardData(RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT), effect);
  CloseClipboard();
  return ok ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"take") return Take(argv[2], false);
  if (argc == 3 && std::wstring(argv[1]) == L"move") return Take(argv[2], true);
  if (argc >= 3 && std::wstring(argv[1]) == L"cut") return PutCut({argv + 2, argv + argc});
  return 2;
}
