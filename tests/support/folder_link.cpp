#include "folder_link.h"

#include <windows.h>

#include <vector>

#include "ls/path.h"
#include "ls/strings.h"
#include "ls/trace.h"

namespace testfiles {
namespace {

bool IsLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The Unix name of a path under Wine (empty elsewhere). Only the folder is
// converted, so a link at the end is named itself, never what it points to.
std::wstring UnixName(const std::wstring& path) {
  using TUnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<TUnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  const TLSPathParts parts = LSSplitPath(path);
  char* folder = unixName ? unixName(parts.folder.c_str()) : nullptr;
  if (!folder) return {};
  const std::wstring name = LSW(folder) + L"/" + parts.name + parts.extension;
  HeapFree(GetProcessHeap(), 0, folder);
  return name;
}

// Runs /bin/ln -s on the Unix names; false outside Wine or when it could not start.
bool UnixLink(const std::wstring& target, const std::wstring& link) {
  const std::wstring from = UnixName(target), to = UnixName(link);
  if (from.empty() || to.empty()) return false;
  std::wstring command = L"ln -s " + LSQuoteArgument(from) + L" " + LSQuoteArgument(to);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

TLinkKind MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && IsLink(link)) return TLinkKind::Windows;
  if (!UnixLink(target, link)) return TLinkKind::None;
  // Wine may report the end of the program before its work is seen.
  for (int i = 0; i < 250 && !IsLink(link); ++i) Sleep(20);
  return IsLink(link) ? TLinkKind::Unix : TLinkKind::None;
}

}  // namespace testfiles
