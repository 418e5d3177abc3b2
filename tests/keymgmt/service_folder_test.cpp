// Where the service program may be installed from: only a place that nobody
// but the administrators, SYSTEM and TrustedInstaller can change. The access
// lists are stood in (Wine gives every file and folder to its one user).
#include <gtest/gtest.h>

#include <map>

#include "admin_only_security.h"
#include "kvr/service_control.h"
#include "dlgload/dyn.h"
#include "ls/trace.h"

namespace {

constexpr wchar_t kProgram[] = L"C:\\Program Files\\Ambrel\\AmbrelSerx64.exe";
constexpr wchar_t kFolder[] = L"C:\\Program Files\\Ambrel";
constexpr wchar_t kParent[] = L"C:\\Program Files";
constexpr wchar_t kDrive[] = L"C:\\";

// As Windows gives them: the program and its folder inherit Program Files'
// list; the drive's root lets users make folders of their own.
constexpr wchar_t kProgramSddl[] = L"O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";
constexpr wchar_t kParentSddl[] =
    L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    L"D:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
    L"(A;OICIIO;GA;;;CO)(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
    L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)";
constexpr wchar_t kDriveSddl[] =
    L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)";

std::map<std::wstring, std::wstring> g_lists;

bool StoodIn(const std::wstring& path, std::vector<uint8_t>* descriptor) {
  const auto it = g_lists.find(path);
  return it != g_lists.end() && SecurityFromSddl(it->second.c_str(), descriptor);
}

TEST(ServiceFolder, OnlyAPlaceOfTheAdministratorsTakesTheService) {
  const struct {
    const char* what;
    const wchar_t* path;  // whose list differs from Program Files'
    const wchar_t* sddl;
    bool safe;
  } cases[] = {
      {"Program Files", kProgram, kProgramSddl, true},
      {"users may write the program", kProgram, L"O:BAD:(A;;FA;;;BA)(A;;0x1201bf;;;BU)", false},
      {"everyone may write the program (generic right)", kProgram, L"O:BAD:(A;;FA;;;BA)(A;;GW;;;WD)", false},
      {"the program has no access list", kProgram, L"O:BA", false},
      {"a user owns the program", kProgram, L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)", false},
      {"users may add files beside it", kFolder, L"O:BAD:(A;;FA;;;BA)(A;;0x1200ab;;;BU)", false},
      {"users may only create inside, for themselves", kFolder,
       L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;FA;;;BU)", true},
      {"a user owns the folder", kFolder, L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;BA)", false},
      {"users may delete what the folder above holds", kParent, L"O:BAD:(A;;FA;;;BA)(A;;0x1200e9;;;AU)",
       false},
      {"users may change the list of the drive's root", kDrive, L"O:SYD:(A;;FA;;;SY)(A;;0x40000;;;BU)",
       false},
      {"users may make folders in the drive's root", kDrive, kDriveSddl, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_lists = {
        {kProgram, kProgramSddl}, {kFolder, kProgramSddl}, {kParent, kParentSddl}, {kDrive, kDriveSddl}};
    g_lists[c.path] = c.sddl;
    KVRSetSecurityReader(&StoodIn);
    std::wstring unsafe;
    EXPECT_EQ(KVRIsAdminOnlyPath(kProgram, &unsafe), c.safe);
    EXPECT_EQ(unsafe, c.safe ? L"" : c.path);
  }
  // A list that cannot be read, a share or a relative path: never.
  g_lists.erase(kParent);
  EXPECT_FALSE(KVRIsAdminOnlyPath(kProgram, nullptr));
  KVRSetSecurityReader(&AdminOnlySecurity);
  for (const wchar_t* path : {L"\\\\server\\share\\AmbrelSerx64.exe", L"AmbrelSerx64.exe",
                              L"C:\\Program Files\\..\\Users\\x\\AmbrelSerx64.exe"}) {
    EXPECT_FALSE(KVRIsAdminOnlyPath(path, nullptr)) << LSU8(path);
  }
  EXPECT_TRUE(KVRIsAdminOnlyPath(kProgram, nullptr));
  KVRSetSecurityReader(nullptr);
}

// With the system's own answer: this test's folder belongs to the user who
// built it, not to the administrators.
TEST(ServiceFolder, ABuildFolderIsNoPlaceForTheService) {
  std::wstring unsafe;
  EXPECT_FALSE(KVRIsAdminOnlyPath(LSProgramFolder() + L"\\keymgmt_tests.exe", &unsafe));
  EXPECT_FALSE(unsafe.empty());
}

}  // namespace
