#include "ls/slots.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>

namespace {

// Length of the entry in slot i; 0 for an empty or missing slot and for one without
// its terminator, which is not a path of this layout.
size_t EntryLength(const wchar_t* list, size_t chars, size_t i) {
  if (!list || (i + 1) * LS_SLOT_CHARS > chars) return 0;
  const size_t len = wcsnlen(list + i * LS_SLOT_CHARS, LS_SLOT_CHARS);
  return len < LS_SLOT_CHARS ? len : 0;
}

}  // namespace

bool LSSlotFits(std::wstring_view path) {
  return !path.empty() && path.size() < LS_SLOT_CHARS && path.find(L'\0') == path.npos;
}

bool LSAppendSlot(std::vector<wchar_t>* list, std::wstring_view path) {
  if (!list || !LSSlotFits(path)) return false;
  // The entry takes the place of the final empty slot, and a new one follows it.
  size_t at = list->size() - list->size() % LS_SLOT_CHARS;
  if (at > 0 && EntryLength(list->data(), at, at / LS_SLOT_CHARS - 1) == 0) at -= LS_SLOT_CHARS;
  list->resize(at + 2 * LS_SLOT_CHARS);
  std::fill(list->begin() + static_cast<std::ptrdiff_t>(at), list->end(), L'\0');
  path.copy(list->data() + at, path.size());
  return true;
}

size_t LSSlotCount(const wchar_t* list, size_t chars) {
  size_t n = 0;
  while (EntryLength(list, chars, n) != 0) ++n;
  return n;
}

std::vector<std::wstring> LSReadSlots(const wchar_t* list, size_t chars) {
  std::vector<std::wstring> paths;
  for (size_t len; (len = EntryLength(list, chars, paths.size())) != 0;) {
    paths.emplace_back(list + paths.size() * LS_SLOT_CHARS, len);
  }
  return paths;
}
