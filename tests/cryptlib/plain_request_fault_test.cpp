// A plain request ended by force in its middle leaves the user's settings as
// they were: the request's own settings live in memory only.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "files.h"
#include "kvr/settings.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/trace.h"
#include "test_child.h"

namespace {

// Registry root that the child process also opens its owner under, so both see the same crypt
// section; deleting it each round and once more at the end removes whatever the test or the child
// wrote.
constexpr wchar_t kRoot[] = L"software\\ostrel\\AMBRELTEST";

TEST(PlainRequestFault, APlainRequestEndedByForceLeavesTheUsersSettingsAsTheyWere) {
  TLSOwner* owner = GetLSOwnerHandle(L"PlainFaultTest.exe", nullptr, nullptr, false, kRoot);
  const std::wstring key = TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT);
  TLSReg reg(owner);
  const wchar_t* names[] = {
      L"SME_VIA_EMAIL",         L"ZIP_FILE", L"UNZIP_FILE", L"OPEN_FILES_ONLY", L"REMOVE_SOURCEFILE_HYBRID",
      L"REMOVE_SOURCEFILE_SYMM"};
  // Reads each listed setting; an absent value becomes nullopt, so a request that writes
  // OPEN_FILES_ONLY, absent on purpose, or rewrites any value differs from the snapshot.
  auto values = [&] {
    std::map<std::wstring, std::optional<DWORD>> v;
    for (const wchar_t* name : names) {
      DWORD value = 0;
      v[name] =
          reg.GetNumber(HKEY_CURRENT_USER, key, name, &value) ? std::optional<DWORD>(value) : std::nullopt;
    }
    return v;
  };
  // The user wants sources removed, mail hand-off and zips; one setting is not stored.
  const testfiles::TScratchFolder folder(L"plain fault");
  ASSERT_TRUE(folder.Ready());
  // Each moment gets a fresh child process: the first two end it by force with exit code 9, and
  // "none" lets it run to the end.
  for (const wchar_t* moment : {L"worker started", L"file taken on", L"none"}) {
    SCOPED_TRACE(LSU8(moment));
    reg.DelRegKey(HKEY_CURRENT_USER, kRoot);
    for (const wchar_t* name : names) reg.SetNumber(HKEY_CURRENT_USER, key, name, 1);
    reg.DelRegVal(HKEY_CURRENT_USER, key, L"OPEN_FILES_ONLY");
    const auto before = values();
    const std::wstring file = folder.Path(L"Bericht.txt");
    ASSERT_TRUE(testfiles::WriteBytes(file, std::vector<uint8_t>(100, 'x')));
    TTestChild child(L"plain_request_child.exe", L"\"" + file + L"\" \"" + moment + L"\"");
    ASSERT_TRUE(child.Started());
    // Waits at most 60 seconds for the child, so a request that hangs fails here rather than
    // blocking the loop.
    ASSERT_EQ(WaitForSingleObject(child.Process(), 60000), WAIT_OBJECT_0);
    DWORD exit = 0;
    GetExitCodeProcess(child.Process(), &exit);
    // A forced moment that yields 0 means the child finished without ever reaching that moment.
    EXPECT_EQ(exit, std::wstring(moment) == L"none" ? 0u : 9u) << "the moment was not reached";
    EXPECT_EQ(values(), before);
    DeleteFileW(file.c_str());
    // Also removes the encrypted output in case the run got far enough to write it.
    DeleteFileW((file + L".cr2").c_str());
  }
  reg.DelRegKey(HKEY_CURRENT_USER, kRoot);
  owner->Release();
}

}  // namespace
