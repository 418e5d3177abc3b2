#include "files.h"

#include <algorithm>

#include "ls/handle.h"
#include "ls/walk.h"

namespace testfiles {
namespace {

template <class Bytes>
Bytes ReadAll(const std::wstring& path) {
  const TLSHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) return {};
  Bytes content(static_cast<size_t>(size.QuadPart), 0);
  size_t done = 0;
  while (done < content.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
    if (!::ReadFile(file.get(), content.data() + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  content.resize(done);
  return content;
}

bool WriteAll(const std::wstring& path, const void* data, size_t size) {
  const TLSHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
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

// Calls fn(name, attributes) for each entry of a folder.
template <class Fn>
void List(const std::wstring& folder, Fn fn) {
  WIN32_FIND_DATAW data;
  const TLSFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") fn(name, data.dwFileAttributes);
  } while (FindNextFileW(find.get(), &data));
}

void CollectFiles(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>* files) {
  List(folder, [&](const std::wstring& name, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      files->push_back(prefix + name);
    } else if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CollectFiles(folder + L"\\" + name, prefix + name + L"\\", files);
    }
  });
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

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> NamesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  List(folder, [&](const std::wstring& name, DWORD) { names.push_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  List(folder, [&](const std::wstring& name, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(name);
  });
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::wstring> FilesBelow(const std::wstring& folder) {
  std::vector<std::wstring> files;
  CollectFiles(folder, L"", &files);
  std::sort(files.begin(), files.end());
  return files;
}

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

TScratchFolder::TScratchFolder(const std::wstring& name) {
  static int counter = 0;
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // Process ids come round again: the time keeps a folder of an earlier run apart.
  path_ = std::wstring(temp, n) + name + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
  ready_ = n > 0 && CreateDirectoryW(path_.c_str(), nullptr);
}

TScratchFolder::~TScratchFolder() {
  if (ready_) TLSTree(nullptr).DoRemoveDirs(path_, 0, true);
}

}  // namespace testfiles
