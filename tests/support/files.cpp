/*
 * Helpers that move whole files in and out through TLSHandle in pieces of at most 1 MiB, list
 * folders through LSForEachEntry into sorted name lists, and make or remove folder links. Folder
 * links are tried as Windows symbolic links first; under Wine they fall back to /bin/ln or
 * /bin/rm, started by RunUnix, and Eventually polls until the change shows. ProgramFolder,
 * TestFolder and TScratchFolder build paths, and a scratch folder is deleted with TLSTree only if
 * its constructor created it.
 */
#include "files.h"

#include <algorithm>

#include "handles/handle.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "ls/walk.h"

namespace testfiles {
namespace {

// Takes the size once from GetFileSizeEx and fills the buffer; a failed or empty read stops the
// loop and the resize drops what was not read, so a file that shrinks meanwhile gives the shorter
// content. The share flags let a file be read while another handle writes or deletes it.
template <class Bytes>
Bytes ReadAll(const std::wstring& path) {
  const TLSHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) return {};
  Bytes content(static_cast<size_t>(size.QuadPart), 0);
  size_t done = 0;
  while (done < content.size()) {
    DWORD got = 0;
    // Caps each call at 1 << 20 = 1048576 bytes so the DWORD cast stays in range: a 3 MiB file
    // takes three reads.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
    if (!::ReadFile(file.get(), content.data() + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  content.resize(done);
  return content;
}

// CREATE_ALWAYS empties an existing file, and share mode 0 keeps others out while writing. A size
// of 0 skips the loop and leaves an empty file. A write reporting 0 bytes returns false instead of
// looping forever.
bool WriteAll(const std::wstring& path, const void* data, size_t size) {
  const TLSHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < size;) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 20));
    if (!::WriteFile(file.get(), bytes + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// leftOut is matched case-insensitively against the leaf name only, so "MARKER" leaves out
// "sub\marker" at any depth. Folders that are links are neither listed nor entered.
void CollectFiles(const TLSDirEntry& folder, const std::vector<std::wstring>& leftOut,
                  std::vector<std::wstring>* files) {
  LSForEachEntry(folder, [&](const TLSDirEntry& entry) {
    if (!entry.IsFolder()) {
      const bool named = std::any_of(leftOut.begin(), leftOut.end(), [&](const std::wstring& name) {
        return LSEqualNoCase(name, entry.name);
      });
      if (!named) files->push_back(entry.relative);
    } else if (!entry.IsLink()) {
      CollectFiles(entry, leftOut, files);
    }
    return true;
  });
}

std::vector<std::wstring> SortedNames(const std::wstring& folder, bool withFolders) {
  std::vector<std::wstring> names;
  LSForEachEntry(folder, [&](const TLSDirEntry& entry) {
    if (withFolders || !entry.IsFolder()) names.push_back(entry.name);
    return true;
  });
  // Ordinal sort by wchar_t value, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string ReadText(const std::wstring& path) { return ReadAll<std::string>(path); }
std::vector<uint8_t> ReadBytes(const std::wstring& path) { return ReadAll<std::vector<uint8_t>>(path); }

bool WriteText(const std::wstring& path, std::string_view content) {
  return WriteAll(path, content.data(), content.size());
}
bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& content) {
  return WriteAll(path, content.data(), content.size());
}

// Reopens the written file only to set its last-write time; creation and access times are left
// alone.
bool WriteAgedFile(const std::wstring& path, size_t size, int daysAgo) {
  if (!WriteAll(path, std::string(size, 'x').data(), size)) return false;
  const TLSHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
  // A FILETIME counts 100 ns ticks, 10,000,000 per second, so one day is 864,000,000,000 ticks. A
  // negative daysAgo wraps in the unsigned arithmetic and lands in the future.
  time.QuadPart -= static_cast<ULONGLONG>(daysAgo) * 24 * 3600 * 10000000ULL;
  const FILETIME changed{time.LowPart, time.HighPart};
  // When the second open failed, the short-circuit keeps SetFileTime from running and the result
  // is false.
  return file && SetFileTime(file.get(), nullptr, nullptr, &changed);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> NamesIn(const std::wstring& folder) { return SortedNames(folder, true); }
std::vector<std::wstring> FilesIn(const std::wstring& folder) { return SortedNames(folder, false); }

std::vector<std::wstring> FilesBelow(const std::wstring& folder, const std::vector<std::wstring>& leftOut) {
  std::vector<std::wstring> files;
  TLSDirEntry root;
  if (LSGetDirEntry(folder, &root)) CollectFiles(root, leftOut, &files);
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

// Both bits are needed: a plain folder or a linked file gives false.
bool IsLinkedFolder(const std::wstring& path) {
  const DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (attr & FILE_ATTRIBUTE_DIRECTORY);
}

// The Unix name of a path under Wine (empty elsewhere). Only the folder is
// converted, so a link at the end is named itself, never what it points to.
std::wstring UnixName(const std::wstring& path) {
  using TUnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<TUnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // A path without a backslash has no folder to convert and gives an empty name.
  const size_t sep = path.find_last_of(L'\\');
  if (!unixName || sep == path.npos) return {};
  char* folder = unixName(path.substr(0, sep).c_str());
  if (!folder) return {};
  const std::wstring name = LSW(folder) + L"/" + path.substr(sep + 1);
  HeapFree(GetProcessHeap(), 0, folder);
  return name;
}

// Runs a program of /bin (with its options: "ln -s") under Wine on the Unix names of paths and waits for it;
// false outside Wine or when it could not start.
bool RunUnix(const std::wstring& program, const std::vector<std::wstring>& paths) {
  std::wstring command = program;
  for (const std::wstring& path : paths) {
    const std::wstring name = UnixName(path);
    if (name.empty()) return false;
    command += L" " + LSQuoteArgument(name);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The executable is the first word of program under Z:\bin, so "ln -s" runs Z:\bin\ln while the
  // command line keeps "-s".
  const std::wstring file = L"Z:\\bin\\" + program.substr(0, program.find(L' '));
  if (!CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  // Waits at most 10 s and ignores the exit code: true means only that it started, and callers
  // check the effect with Eventually.
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Whether done() comes true within a few seconds (Wine may report the end of a
// Unix program before its work is seen).
template <class Done>
bool Eventually(Done done) {
  // At most 250 tries of 20 ms, about 5 s, then one last check.
  for (int i = 0; i < 250 && !done(); ++i) Sleep(20);
  return done();
}

}  // namespace

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // The call's success alone is not trusted; the attributes must show a linked folder.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && IsLinkedFolder(link)) return true;
  return RunUnix(L"ln -s", {target, link}) && Eventually([&] { return IsLinkedFolder(link); });
}

bool RemoveFolderLink(const std::wstring& link) {
  // Nothing linked there: true only when nothing exists at all, so a real folder or file is left
  // in place and gives false.
  if (!IsLinkedFolder(link)) return !Exists(link);
  // Wine removes a Unix link to a folder only together with the folder it
  // points to: there the link goes through /bin/rm.
  if (!UnixName(link).empty()) {
    return RunUnix(L"rm", {link}) && Eventually([&] { return !Exists(link); });
  }
  return RemoveDirectoryW(link.c_str()) != FALSE;
}

// Doubles the buffer while the name fills it (260, 520, 1040...), since a full buffer means it was
// cut.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring BesideProgram(const std::wstring& name) { return ProgramFolder() + L"\\" + name; }

std::wstring TestFolder(const std::wstring& name) {
  // The long form: the paths the code under test builds from it compare equal.
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // Converts in place; a result above MAX_PATH means the long form did not fit, and that case
  // returns empty.
  if (n > 0 && n <= MAX_PATH) n = GetLongPathNameW(temp, temp, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  // The temporary path already ends in a backslash, so "suite" in process 1234 gives
  // "...\Temp\suite 1234".
  return std::wstring(temp, n) + name + L" " + std::to_wstring(GetCurrentProcessId());
}

TScratchFolder::TScratchFolder(const std::wstring& name) {
  static int counter = 0;
  const std::wstring base = TestFolder(name);
  // Process ids come round again: the time keeps a folder of an earlier run apart.
  path_ = base + L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
  // False when no temporary folder was found or CreateDirectoryW failed, which includes a folder
  // already there.
  ready_ = !base.empty() && CreateDirectoryW(path_.c_str(), nullptr);
}

TScratchFolder::~TScratchFolder() {
  // Only a folder this object created is removed, so a failed construction never deletes someone
  // else's folder.
  if (ready_) TLSTree(nullptr).DoRemoveDirs(path_, 0, true);
}

}  // namespace testfiles
