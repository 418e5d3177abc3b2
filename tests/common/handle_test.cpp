#include "handles/handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != FALSE;
}

TEST(Handles, OwnersCloseOnceKeepTheLastErrorAndHandOver) {
  // Closing keeps the error of the call that failed before it.
  TLSHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const HANDLE raw = event.get();
  TLSHandle moved(std::move(event));
  EXPECT_FALSE(event);
  EXPECT_EQ(moved.get(), raw);
  SetLastError(ERROR_ACCESS_DENIED);
  moved.reset();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(IsOpen(raw));

  // INVALID_HANDLE_VALUE is "none" for the kinds that fail with it.
  EXPECT_FALSE(TLSHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(TLSFindHandle(INVALID_HANDLE_VALUE));
  WIN32_FIND_DATAW data;
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  TLSFindHandle find(FindFirstFileW((std::wstring(windows) + L"\\*").c_str(), &data));
  EXPECT_TRUE(find);
  EXPECT_TRUE(FindNextFileW(find.get(), &data));

  // A view outlives nothing: written through it, unmapped with its owner.
  TLSHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  ASSERT_TRUE(mapping);
  TLSMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  std::memcpy(view.get(), "view", 4);
  view.reset();
  EXPECT_FALSE(view);

  // Global memory handed over (to the clipboard, say) is not freed by its owner.
  TLSGlobal memory(GlobalAlloc(GMEM_MOVEABLE, 16));
  ASSERT_TRUE(memory);
  const HGLOBAL given = memory.release();
  EXPECT_FALSE(memory);
  memory.reset();
  EXPECT_GE(GlobalSize(given), 16u);
  {
    TLSGlobalLock lock(given);
    ASSERT_TRUE(lock);
    EXPECT_GE(lock.size(), 16u);
  }
  EXPECT_EQ(GlobalFree(given), nullptr);

  // A copy in new global memory, of any size (none too).
  for (const std::string& bytes : {std::string("drop effect"), std::string()}) {
    TLSGlobal copy = LSGlobalCopy(bytes.data(), bytes.size());
    ASSERT_TRUE(copy);
    TLSGlobalLock lock(copy.get());
    ASSERT_TRUE(lock);
    EXPECT_EQ(std::string(static_cast<const char*>(lock.data()), bytes.size()), bytes);
  }

  TLSServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  EXPECT_TRUE(manager);
  TLSLibrary library(LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  EXPECT_TRUE(library);
}

// A counted object that says when its last reference went.
struct TCounted {
  long refs = 1;
  bool gone = false;
  long AddRef() { return ++refs; }
  long Release() {
    if (--refs == 0) gone = true;
    return refs;
  }
};

TEST(Handles, ComOwnerReleasesEachReferenceItHoldsOnce) {
  TCounted object;
  {
    TLSCom<TCounted> shared = TLSCom<TCounted>::Share(&object);
    EXPECT_EQ(object.refs, 2);
    TLSCom<TCounted> moved(std::move(shared));
    EXPECT_FALSE(shared);
    EXPECT_EQ(moved.get(), &object);
    EXPECT_EQ(object.refs, 2);
  }
  EXPECT_EQ(object.refs, 1);
  {
    TLSCom<TCounted> taken(&object);  // takes over the first reference
    TLSCom<TCounted> other;
    other = std::move(taken);
    EXPECT_EQ(object.refs, 1);
    TCounted* given = other.release();
    EXPECT_EQ(given, &object);
  }
  EXPECT_EQ(object.refs, 1);
  TLSCom<TCounted>(&object).reset();
  EXPECT_TRUE(object.gone);
  EXPECT_FALSE(TLSCom<TCounted>::Share(nullptr));
}

TEST(Handles, RegistryKeyOwnerClosesItsKey) {
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &raw), ERROR_SUCCESS);
  {
    LSRegKey key(raw);
    DWORD subkeys = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
}

}  // namespace
