#include "files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ls/handle.h"
#include "ls/strings.h"
#include "ls/walk.h"

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WriteText(const std::wstring& path, const std::string& text) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadText(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteAgedFile(const std::wstring& path, size_t size, int daysAgo) {
  TLSHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const std::string content(size, 'x');
  DWORD written = 0;
  const bool ok = WriteFile(file.get(), content.data(), static_cast<DWORD>(size), &written, nullptr) &&
                  written == size;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
  time.QuadPart -= static_cast<ULONGLONG>(daysAgo) * 24 * 3600 * 10000000ULL;
  const FILETIME changed{time.LowPart, time.HighPart};
  return SetFileTime(file.get(), nullptr, nullptr, &changed) && ok;
}

std::vector<std::wstring> FilesBelow(const std::wstring& folder, const std::vector<std::wstring>& leftOut) {
  std::vector<std::wstring> files;
  LSForEachEntry(folder, [&](const TLSDirEntry& entry) {
    if (entry.IsFolder()) {
      for (const std::wstring& inner : FilesBelow(entry.path, leftOut)) files.push_back(entry.name + L"\\" + inner);
    } else if (std::none_of(leftOut.begin(), leftOut.end(),
                            [&](const std::wstring& name) { return LSEqualNoCase(name, entry.name); })) {
      files.push_back(entry.name);
    }
    return true;
  });
  return files;
}

std::wstring TestFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  GetLongPathNameW(temp, temp, MAX_PATH);
  return std::wstring(temp) + name + L" " + std::to_wstring(GetCurrentProcessId());
}
