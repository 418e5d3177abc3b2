/*
 * Writes and reads the DROPFILES file list: a header, then zero-terminated names closed by an
 * empty name. Lists are always written wide. Reading checks the name offset, splits wide or ANSI
 * names and converts the ANSI ones, and leaves the output untouched on any refusal.
 */
#include "ls/droplist.h"

#include <shlobj.h>

#include <cstring>

#include "ls/strings.h"

namespace {

// The names from offset `at` on, in characters of type Char; false when the
// list is not closed by an empty name before the end.
template <class Char>
bool SplitNames(const unsigned char* bytes, size_t size, size_t at,
                std::vector<std::basic_string<Char>>* names) {
  std::basic_string<Char> name;
  // Stops once less than one whole character is left; the caller keeps at within size, so size -
  // at cannot wrap.
  for (; size - at >= sizeof(Char); at += sizeof(Char)) {
    Char c;
    std::memcpy(&c, bytes + at, sizeof c);  // the offset need not be aligned
    if (c != 0) {
      name.push_back(c);
    } else if (name.empty()) {
      return true;
    } else {
      names->push_back(std::move(name));
      name.clear();
    }
  }
  return false;
}

bool Refuse() {
  SetLastError(ERROR_INVALID_DATA);
  return false;
}

}  // namespace

TLSGlobal LSMakeDropList(const std::vector<std::wstring>& paths) {
  // Each path adds its length plus its zero, so paths "ab" and "c" need 1 + 3 + 2 = 6 characters.
  size_t chars = 1;  // the final zero
  for (const auto& path : paths) {
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return {};
    }
    chars += path.size() + 1;
  }
  // Zero-filled, so the closing empty name and the header fields not set below are zero; a failed
  // allocation shows up as a failed lock.
  TLSGlobal memory(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t)));
  TLSGlobalLock lock(memory.get());
  if (!lock) return {};
  auto* header = static_cast<DROPFILES*>(lock.data());
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* names = reinterpret_cast<wchar_t*>(header + 1);
  for (const auto& path : paths) {
    std::memcpy(names, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    names += path.size() + 1;
  }
  return memory;
}

bool LSParseDropList(const void* data, size_t size, std::vector<std::wstring>* paths) {
  DROPFILES header;
  if (!data || size < sizeof header) return Refuse();
  std::memcpy(&header, data, sizeof header);
  // pFiles must point past the header and inside the data, which also keeps SplitNames from
  // starting beyond the end.
  if (header.pFiles < sizeof header || header.pFiles > size) return Refuse();
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::vector<std::wstring> names;
  if (header.fWide) {
    if (!SplitNames(bytes, size, header.pFiles, &names)) return Refuse();
  } else {
    std::vector<std::string> ansi;
    if (!SplitNames(bytes, size, header.pFiles, &ansi)) return Refuse();
    for (const auto& name : ansi) names.push_back(LSFromAnsi(name));
  }
  if (paths) *paths = std::move(names);
  return true;
}

bool LSReadDropList(HGLOBAL block, std::vector<std::wstring>* paths) {
  TLSGlobalLock lock(block);
  if (!lock) return Refuse();
  return LSParseDropList(lock.data(), lock.size(), paths);
}
