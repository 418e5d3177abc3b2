// The delay-load hook that every shipped program and library links
// (handles/src/dll_search.cpp), linked into this test program the same
// way, with msimg32 delay-loaded as the shipped ones have it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "handles/dll_search.h"
#include "handles/module.h"

namespace {

std::wstring ModuleFile(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

std::wstring SystemFolder() {
  wchar_t path[MAX_PATH] = {};
  GetSystemDirectoryW(path, MAX_PATH);
  return path;
}

// With a default search order that holds no folder at all, the runtime's own
// fallback (LoadLibraryA by name) finds nothing: a delay-loaded call works only
// when the runtime hands the load to the hook, and the hook takes System32.
TEST(DllSearch, ADelayLoadedSystemLibraryComesFromSystem32ThroughTheHook) {
  ASSERT_EQ(GetModuleHandleW(L"msimg32.dll"), nullptr) << "loaded before its first call";
  ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_USER_DIRS));
  const HMODULE byName = LoadLibraryW(L"msimg32.dll");
  EXPECT_EQ(byName, nullptr) << "the ordinary search still finds libraries";

  TRIVERTEX corners[2] = {};
  GRADIENT_RECT rect{0, 1};
  GradientFill(nullptr, corners, 2, &rect, 1, GRADIENT_FILL_RECT_H);  // no device: fails, but is called

  const HMODULE loaded = GetModuleHandleW(L"msimg32.dll");
  ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  ASSERT_NE(loaded, nullptr);
  const std::wstring system = SystemFolder();
  EXPECT_EQ(CompareStringOrdinal(ModuleFile(loaded).c_str(), static_cast<int>(system.size()), system.c_str(),
                                 static_cast<int>(system.size()), TRUE),
            CSTR_EQUAL)
      << ModuleFile(loaded).c_str();
}

// Programs start with the System32-only search: a library by bare name that
// lies beside the program (here our skin library, as a planted one would) is
// not taken from there any more; System32's still are.
TEST(DllSearch, AProgramsSearchLeavesOutItsFolder) {
  ASSERT_EQ(GetModuleHandleW(L"KVRPSkin.dll"), nullptr);
  ASSERT_TRUE(LSSearchDllsInSystem32Only());
  const HMODULE beside = LoadLibraryW(L"KVRPSkin.dll");
  const HMODULE system = LoadLibraryW(L"wtsapi32.dll");
  ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  EXPECT_EQ(beside, nullptr);
  EXPECT_NE(system, nullptr);
  // The ordinary search would have taken it from the program's folder.
  const HMODULE ordinary = LoadLibraryW(L"KVRPSkin.dll");
  EXPECT_NE(ordinary, nullptr);
  if (ordinary) FreeLibrary(ordinary);
}

// Our own libraries come from the program's folder by full path, with their
// exports as typed calls, and go when their owner does unless it keeps them.
TEST(DllSearch, OwnLibrariesComeFromTheProgramsFolderAlone) {
  ASSERT_TRUE(LSSearchDllsInSystem32Only());
  {
    TLSOwnLibrary skin(L"KVRPSkin.dll");
    ASSERT_TRUE(skin) << skin.LoadError();
    EXPECT_EQ(skin.path(), LSProgramFolder() + L"\\KVRPSkin.dll");
    EXPECT_EQ(ModuleFile(skin.get()), skin.path());
    using VersionFn = int(__stdcall*)();
    const auto version = skin.Proc<VersionFn>("FLS_KVR_VERSION");
    ASSERT_NE(version, nullptr);
    EXPECT_GT(version(), 0);
    EXPECT_EQ(skin.Proc<VersionFn>("NoSuchExport"), nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(L"KVRPSkin.dll"), nullptr) << "freed with its owner";
  {
    TLSOwnLibrary kept(L"KVRPSkin.dll");
    kept.Keep();
    EXPECT_FALSE(kept);
  }
  const HMODULE left = GetModuleHandleW(L"KVRPSkin.dll");
  EXPECT_NE(left, nullptr) << "a kept library stays";
  if (left) FreeLibrary(left);

  // Only a bare name: nothing from another folder, whatever the name says.
  for (const wchar_t* name : {L"", L"..\\bin\\KVRPSkin.dll", L"C:\\windows\\system32\\wtsapi32.dll",
                              L"sub/KVRPSkin.dll", L"C:KVRPSkin.dll"}) {
    TLSOwnLibrary refused(name);
    EXPECT_FALSE(refused) << name;
    EXPECT_EQ(refused.LoadError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
    EXPECT_EQ(refused.Proc<FARPROC>("DllCanUnloadNow"), nullptr) << name;
  }
  // A system library's name is not looked for in System32 either.
  TLSOwnLibrary missing(L"wtsapi32.dll");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.LoadError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
}

}  // namespace
