#include "text.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "kvr/cprapi.h"
#include "zlib.h"

namespace kvrcpr {

bool Utf8ToWide(std::string_view utf8, std::wstring* wide) {
  wide->clear();
  // Handled apart because a count of 0 from the conversion means failure.
  if (utf8.empty()) return true;
  // The first call only counts the UTF-16 units needed; with MB_ERR_INVALID_CHARS any invalid
  // sequence makes it return 0, which becomes false.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                             wide->data(), n) == n;
}

bool WideToUtf8(std::wstring_view wide, std::string* utf8) {
  utf8->clear();
  if (wide.empty()) return true;
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  utf8->resize(static_cast<size_t>(n));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                             utf8->data(), n, nullptr, nullptr) == n;
}

bool LongPathOf(const char* utf8Path, std::wstring* longPath) {
  std::wstring path;
  if (!utf8Path || !*utf8Path || !Utf8ToWide(utf8Path, &path)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) {
    *longPath = path;
    return true;
  }
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return false;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  // The first call counted the terminating zero and the second returns the length without it; a
  // result not below need means the buffer did not fit.
  if (got == 0 || got >= need) return false;
  full.resize(got);
  // A UNC result such as \\server\share\f becomes \\?\UNC\server\share\f; a drive path C:\f
  // becomes \\?\C:\f.
  if (full.rfind(L"\\\\", 0) == 0) {
    *longPath = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *longPath = L"\\\\?\\" + full;
  }
  return true;
}

bool IsPlainAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

namespace {

uint32_t Little(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// The UTF-8 name of an Info-ZIP Unicode path field whose checksum matches the
// stored name; empty when there is none.
std::string UnicodePathField(std::string_view stored, std::string_view extra) {
  size_t at = 0;
  // Walks the extra field's records, each a 2-byte tag, a 2-byte data size and the data; a record
  // that runs past the end stops the walk.
  while (at + 4 <= extra.size()) {
    const uint32_t tag = Little(extra, at, 2);
    const size_t size = Little(extra, at + 2, 2);
    if (at + 4 + size > extra.size()) break;
    // The data is a version byte of 1, the CRC-32 of the stored name and then the UTF-8 name; a
    // size of 12 leaves a 7-byte name at at + 9.
    if (tag == 0x7075 && size >= 5 && extra[at + 4] == 1) {
      const uint32_t crc = Little(extra, at + 5, 4);
      const uLong actual =
          crc32(0L, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
      if (crc == actual) return std::string(extra.substr(at + 9, size - 5));
    }
    at += 4 + size;
  }
  return {};
}

std::string FromCodePage(std::string_view stored, UINT codePage) {
  const int n = MultiByteToWideChar(codePage, 0, stored.data(), static_cast<int>(stored.size()), nullptr, 0);
  // Bytes the code page cannot convert come back unchanged.
  if (n <= 0) return std::string(stored);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, stored.data(), static_cast<int>(stored.size()), wide.data(), n);
  std::string utf8;
  return WideToUtf8(wide, &utf8) ? utf8 : std::string(stored);
}

}  // namespace

std::string DecodeEntryName(std::string_view stored, unsigned long flag, std::string_view extra) {
  // Flag bit 11 marks the name as UTF-8, and pure ASCII is taken as it is, so neither needs a
  // lookup.
  if ((flag & 0x800) || IsPlainAscii(stored)) return std::string(stored);
  std::string fromField = UnicodePathField(stored, extra);
  if (!fromField.empty()) return fromField;
  std::wstring probe;
  if (Utf8ToWide(stored, &probe)) return std::string(stored);
  return FromCodePage(stored, CP_OEMCP);
}

std::wstring FoldName(std::string_view utf8) {
  std::wstring wide;
  if (!Utf8ToWide(utf8, &wide)) {
    // Invalid UTF-8 gets a key of a zero character followed by each byte widened, so such a name
    // still compares consistently.
    wide.assign(1, L'\0');
    for (unsigned char c : utf8) wide.push_back(c);
    return wide;
  }
  if (wide.empty()) return wide;
  std::wstring folded(wide.size(), L'\0');
  const int n =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                    folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
  return n == static_cast<int>(wide.size()) ? folded : wide;
}

int CompareNames(std::string_view a, std::string_view b, int caseRule) {
  // Case-sensitive order is the byte order of the UTF-8; otherwise the folded UTF-16 keys are
  // compared, both reduced to -1, 0 or 1.
  if (caseRule == KVRZ_CASE_SENSITIVE) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  const int r = FoldName(a).compare(FoldName(b));
  return r < 0 ? -1 : (r == 0 ? 0 : 1);
}

}  // namespace kvrcpr
