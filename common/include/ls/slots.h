// Path slot lists: the fixed-layout file lists that the programs and libraries
// hand to each other (selections, clipboard lists, folder items). Every entry is
// one slot of 511 wide characters holding a zero-terminated path; the list ends
// with an empty slot, so n paths take n * 511 + 511 characters. A path that does
// not fit into a slot (510 characters and the terminator) is refused, never cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t LS_SLOT_CHARS = 511;

struct tag_TLSLngFil {
  wchar_t szFile[LS_SLOT_CHARS];
};
using TLSLngFil = tag_TLSLngFil;
static_assert(sizeof(TLSLngFil) == LS_SLOT_CHARS * sizeof(wchar_t));

// Whether a path can be stored in a slot: not empty (an empty slot ends the list),
// no embedded zero, at most 510 characters.
bool LSSlotFits(std::wstring_view path);

// Adds a path as the last entry: it takes the place of the list's final empty slot
// and a new empty slot follows (an empty list becomes one entry and the final slot).
// Returns false (list unchanged) when the path does not fit.
bool LSAppendSlot(std::vector<wchar_t>* list, std::wstring_view path);

// Entries of a list of `chars` characters, up to the first empty slot (or the end
// of the buffer when it lacks the final slot). A slot without its terminator ends
// the list too.
size_t LSSlotCount(const wchar_t* list, size_t chars);
std::vector<std::wstring> LSReadSlots(const wchar_t* list, size_t chars);
inline std::vector<std::wstring> LSReadSlots(const std::vector<wchar_t>& list) {
  return LSReadSlots(list.data(), list.size());
}
