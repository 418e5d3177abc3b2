/*
 * Tests the conversion of path lists to and from global blocks that hold a DROPFILES header
 * followed by zero-terminated names and a closing zero. LSMakeDropList builds such a block, and
 * LSReadDropList reads it back. Each written list is also checked through the shell's own
 * DragQueryFileW. LSParseDropList is fed hand-built blocks with wide and ANSI names, odd offsets
 * and cut-off endings. A final test makes sure the reader stops at the size of the global block
 * rather than at a missing terminator.
 */
#include "ls/droplist.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::wstring>;

// A list as another program may hand it over: header, then raw name bytes.
std::string Block(bool wide, const std::string& names, DWORD pFiles = sizeof(DROPFILES)) {
  // The zeroed string fixes the header's size. pFiles defaults to sizeof(DROPFILES) so the names
  // follow the header directly, and cases pass other offsets to point the names elsewhere.
  std::string bytes(sizeof(DROPFILES), '\0');
  DROPFILES header{};
  header.pFiles = pFiles;
  header.fWide = wide;
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes + names;
}

std::string Wide(const std::wstring& text) {
  // Copies the raw bytes of each wchar_t, two per character on Windows, so L"ab" gives four bytes.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

TEST(DropList, WrittenListsReadBackAndTheShellReadsThemToo) {
  const Paths lists[] = {
      {L"C:\\a.txt"},
      {L"C:\\Grüße Ω\\日本.txt", L"\\\\server\\share\\b", L"D:\\folder"},
      {},
  };
  for (const Paths& paths : lists) {
    SCOPED_TRACE(paths.size());
    TLSGlobal list = LSMakeDropList(paths);
    ASSERT_TRUE(list);
    // Pre-filled so the comparison shows the reader replaces the vector's content instead of
    // appending to it.
    Paths back{L"old"};
    ASSERT_TRUE(LSReadDropList(list.get(), &back));
    EXPECT_EQ(back, paths);

    // (Wine's shell counts an empty list as one empty name.)
    if (paths.empty()) continue;
    auto drop = static_cast<HDROP>(list.get());
    // An index of 0xFFFFFFFF makes DragQueryFileW return the number of names instead of copying
    // one.
    ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), paths.size());
    for (UINT i = 0; i < paths.size(); ++i) {
      // With a null buffer DragQueryFileW returns the length without the terminator. The buffer
      // size passed below adds one so the terminator lands in the string's own trailing zero.
      std::wstring name(DragQueryFileW(drop, i, nullptr, 0), L'\0');
      DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
      EXPECT_EQ(name, paths[i]);
    }
  }
  // Names that cannot be listed: an empty one would end the list early.
  for (const Paths& bad : {Paths{L"C:\\a", L""}, Paths{std::wstring(L"C:\\a\0b", 6)}}) {
    SetLastError(0);
    EXPECT_FALSE(LSMakeDropList(bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(DropList, ReadsWideAndAnsiListsAndRefusesBrokenOnes) {
  // 15 characters: "C:\a.txt" (8) and its zero, "C:\Ω" (4) and its zero, then the closing zero.
  const std::wstring wideNames = std::wstring(L"C:\\a.txt\0C:\\Ω\0\0", 15);
  struct Case {
    const char* what;
    std::string block;
    bool ok;
    Paths paths;
  };
  const Case cases[] = {
      {"wide", Block(true, Wide(wideNames)), true, {L"C:\\a.txt", L"C:\\Ω"}},
      {"ANSI", Block(false, std::string("C:\\a.txt\0C:\\b\0\0", 16)), true, {L"C:\\a.txt", L"C:\\b"}},
      {"wide, odd offset",
       Block(true, std::string(1, 'x').append(Wide(wideNames)), sizeof(DROPFILES) + 1),
       true,
       {L"C:\\a.txt", L"C:\\Ω"}},
      {"empty list", Block(true, Wide(std::wstring(1, L'\0'))), true, {}},
      {"bytes after the list", Block(false, std::string("a\0\0garbage", 10)), true, {L"a"}},
      {"smaller than the header", std::string(sizeof(DROPFILES) - 1, '\0'), false, {}},
      {"names start past the end", Block(true, Wide(wideNames), 4096), false, {}},
      {"names start inside the header", Block(false, std::string("a\0\0", 3), 4), false, {}},
      {"no final zero", Block(true, Wide(std::wstring(L"C:\\a\0C:\\b\0", 10))), false, {}},
      {"a name without its zero", Block(false, "C:\\a"), false, {}},
      {"wide, cut inside a character",
       Block(true, Wide(std::wstring(L"a\0", 2)) + std::string(1, '\0')),
       false,
       {}},
      {"nothing after the header", Block(true, ""), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Pre-filled so a failing parse can be seen to leave the output untouched.
    Paths paths{L"untouched"};
    SetLastError(0);
    EXPECT_EQ(LSParseDropList(c.block.data(), c.block.size(), &paths), c.ok);
    if (c.ok) {
      EXPECT_EQ(paths, c.paths);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
      EXPECT_EQ(paths, Paths{L"untouched"});
    }
  }
}

TEST(DropList, ReadsNoFurtherThanTheGlobalBlock) {
  // A list that fills its block exactly and lacks the final zero: a reader that
  // trusts the names would run past the block.
  const std::string block = Block(true, Wide(std::wstring(L"C:\\a\0C:\\b", 9)));
  // The block is sized exactly to the list, which has no closing zero after "C:\b".
  TLSGlobal memory(GlobalAlloc(GMEM_MOVEABLE, block.size()));
  ASSERT_TRUE(memory);
  const size_t size = GlobalSize(memory.get());
  {
    TLSGlobalLock lock(memory.get());
    ASSERT_TRUE(lock);
    // The system may round the block up: fill the slack with more name characters.
    std::memset(lock.data(), 'x', size);
    std::memcpy(lock.data(), block.data(), block.size());
  }
  Paths paths;
  EXPECT_FALSE(LSReadDropList(memory.get(), &paths));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // A null handle is refused as well.
  EXPECT_FALSE(LSReadDropList(nullptr, &paths));
}

}  // namespace
