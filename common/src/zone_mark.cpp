#include "ls/zone_mark.h"

#include <windows.h>

#include "ls/file.h"
#include "handles/handle.h"

namespace {

constexpr wchar_t kStream[] = L":Zone.Identifier";
constexpr DWORD kMaxMark = 64 * 1024;

std::wstring StreamOf(const std::wstring& path) { return LSLongPath(path) + kStream; }

}  // namespace

std::optional<std::string> LSReadZoneMark(const std::wstring& path) {
  TLSHandle stream(CreateFileW(StreamOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!stream) return std::nullopt;
  std::string mark(kMaxMark, '\0');
  DWORD done = 0;
  if (!ReadFile(stream.get(), mark.data(), kMaxMark, &done, nullptr)) return std::nullopt;
  mark.resize(done);
  return mark;
}

bool LSWriteZoneMark(const std::wstring& path, const std::optional<std::string>& mark) {
  const std::wstring name = StreamOf(path);
  if (!mark) return DeleteFileW(name.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  TLSHandle stream(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD done = 0;
  return stream && WriteFile(stream.get(), mark->data(), static_cast<DWORD>(mark->size()), &done, nullptr) &&
         done == mark->size();
}

bool LSCopyZoneMark(const std::wstring& source, const std::wstring& target) {
  return LSWriteZoneMark(target, LSReadZoneMark(source));
}
