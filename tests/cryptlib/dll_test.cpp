// The library file as a caller loads it: its export table with the fixed
// ordinals, the reference count, the version, and the null arguments every
// export refuses without doing anything.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <string>

#include "library.h"
#include "dlgload/dyn.h"
#include "ls/owner.h"

namespace {

// The expected export table, ordinal to name, used three ways below: against the name table,
// against the function slots, and through GetProcAddress. Ordinals 5 to 10 are left out on purpose
// and must stay empty.
const std::map<WORD, std::string> kOrdinals = {
    {1, "DllCanUnloadNow"},
    {2, "DllAddRef"},
    {3, "DllRelease"},
    {4, "FLS_KVR_VERSION"},
    {11, "LSDoCryptOperation"},
    {12, "LSDoCleanUpOperation"},
    {13, "LSDoSymmCrypt"},
    {14, "OpenLSStatus"},
    {15, "UpdateLSStatus"},
    {16, "CloseLSStatus"},
    {17, "LSAskYesNoAllReadOnly"},
    {18, "LSAskYesNoAllFileExist"},
    {19, "LSAskFileSaveAs"},
    {20, "LSAskSelectDir"},
    {21, "ShowSigInfo"},
    {22, "LSGetCryptMenu"},
};

TEST(CryptLibraryFile, ExportsItsFunctionsUnderTheirFixedOrdinalsAndPlainNames) {
  const TCryptLibrary library;
  ASSERT_NE(library.Module(), nullptr) << GetLastError();
  auto base = reinterpret_cast<const BYTE*>(library.Module());
  // A loaded module is mapped section by section, so each RVA in its headers is an offset from the
  // module base. e_lfanew leads to the NT headers, and the data directory leads to the export
  // directory.
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  auto dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  // The export directory records the file's own name, so its bitness must match this test's build.
  const std::string fileName = sizeof(void*) == 8 ? "KVRPCryptx64.dll" : "KVRPCryptx86.dll";
  EXPECT_STRCASEEQ(reinterpret_cast<const char*>(base + dir->Name), fileName.c_str());
  auto functions = reinterpret_cast<const DWORD*>(base + dir->AddressOfFunctions);
  auto names = reinterpret_cast<const DWORD*>(base + dir->AddressOfNames);
  auto nameOrdinals = reinterpret_cast<const WORD*>(base + dir->AddressOfNameOrdinals);
  std::map<WORD, std::string> exported;
  for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
    // AddressOfNameOrdinals holds indexes into the function table, not ordinals. Adding Base gives
    // the ordinal: with Base 1, index 10 becomes ordinal 11.
    exported[static_cast<WORD>(dir->Base + nameOrdinals[i])] = reinterpret_cast<const char*>(base + names[i]);
  }
  EXPECT_EQ(exported, kOrdinals);
  // The reserved ordinals carry nothing; every other one reaches its function.
  for (DWORD i = 0; i < dir->NumberOfFunctions; ++i) {
    const WORD ordinal = static_cast<WORD>(dir->Base + i);
    EXPECT_EQ(functions[i] != 0, kOrdinals.count(ordinal) == 1) << ordinal;
  }
  // Looking up by ordinal and by name must reach the same function. A renumbered export would fail
  // here even if its name stayed the same.
  for (const auto& [ordinal, name] : kOrdinals) {
    EXPECT_EQ(GetProcAddress(library.Module(), MAKEINTRESOURCEA(ordinal)),
              GetProcAddress(library.Module(), name.c_str()))
        << name;
  }
  // The gap 5 to 10 must not resolve, even though the table spans it.
  for (WORD reserved = 5; reserved <= 10; ++reserved) {
    EXPECT_EQ(GetProcAddress(library.Module(), MAKEINTRESOURCEA(reserved)), nullptr) << reserved;
  }
}

TEST(CryptLibrary, TheReferenceCountNeverGoesBelowZeroAndTellsWhenToUnload) {
  const TCryptLibrary library;
  auto canUnload = library.Get<DllCanUnloadNowFn>("DllCanUnloadNow");
  auto addRef = library.Get<DllAddRefFn>("DllAddRef");
  auto release = library.Get<DllReleaseFn>("DllRelease");
  auto version = library.Get<FLS_KVR_VERSIONFn>("FLS_KVR_VERSION");
  ASSERT_TRUE(canUnload && addRef && release && version);
  // No caller holds the library yet, so the count starts at zero and unloading is allowed.
  EXPECT_EQ(canUnload(), S_OK);
  // Releasing at zero returns 0 and does not wrap around to a large count.
  EXPECT_EQ(release(), 0u);  // at zero it stays there
  EXPECT_EQ(release(), 0u);
  EXPECT_EQ(canUnload(), S_OK);
  EXPECT_EQ(addRef(), 1u);
  EXPECT_EQ(addRef(), 2u);
  // Any count above zero makes DllCanUnloadNow answer S_FALSE.
  EXPECT_EQ(canUnload(), S_FALSE);
  EXPECT_EQ(release(), 1u);
  EXPECT_EQ(canUnload(), S_FALSE);
  EXPECT_EQ(release(), 0u);
  EXPECT_EQ(canUnload(), S_OK);
  EXPECT_STREQ(version(), L"9.50");
}

TEST(CryptLibrary, NullArgumentsAreRefusedWithoutSideEffects) {
  const TCryptLibrary library;
  ASSERT_NE(library.Module(), nullptr);
  const KVRCryptPath selection[1] = {{L"C:\\does-not-matter.txt"}};
  // 7 is neither TRUE nor FALSE, so any write by a refused call shows up in the checks below.
  BOOL cancel = 7;  // untouched when the call is refused
  auto crypt = library.Get<LSDoCryptOperationFn>("LSDoCryptOperation");
  // The first call passes a count of one with a null selection. The second passes a count of two
  // certificates with a null certificate list.
  EXPECT_FALSE(crypt(nullptr, 22, 1, nullptr, nullptr, 0, nullptr, &cancel, FALSE, nullptr, nullptr));
  EXPECT_FALSE(crypt(nullptr, 7, 1, selection, nullptr, 2, nullptr, &cancel, FALSE, nullptr,
                     nullptr));  // certificates missing
  EXPECT_EQ(cancel, 7);
  EXPECT_FALSE(library.Get<LSDoCleanUpOperationFn>("LSDoCleanUpOperation")(nullptr, nullptr, FALSE, &cancel));
  EXPECT_EQ(cancel, 7);

  auto symm = library.Get<LSDoSymmCryptFn>("LSDoSymmCrypt");
  const BYTE key[32] = {};
  // The same call three ways: without an out pointer, with an out pointer to null, and with a
  // pointer the library never handed out. The last must come back unchanged.
  EXPECT_FALSE(symm(nullptr, 111, 107, 1, L"a", L"b", 1, 1, key, 32, FALSE, nullptr, nullptr, nullptr));
  void* object = nullptr;
  EXPECT_FALSE(symm(nullptr, 111, 107, 2, L"a", L"b", 1, 1, key, 32, FALSE, nullptr, &object, nullptr));
  void* stranger = &object;  // not an object of the library: refused, never used
  EXPECT_FALSE(symm(nullptr, 111, 107, 4, L"a", L"b", 1, 1, key, 32, FALSE, nullptr, &stranger, nullptr));
  EXPECT_EQ(stranger, &object);

  EXPECT_FALSE(library.Get<OpenLSStatusFn>("OpenLSStatus")(nullptr, nullptr));
  TLSUpdateData data{};
  EXPECT_FALSE(library.Get<UpdateLSStatusFn>("UpdateLSStatus")(nullptr, nullptr, &data, nullptr));
  // Closing with no status handle is accepted. It is the one call here that returns TRUE.
  EXPECT_TRUE(library.Get<CloseLSStatusFn>("CloseLSStatus")(nullptr, nullptr, nullptr));
  EXPECT_EQ(library.Get<LSAskYesNoAllReadOnlyFn>("LSAskYesNoAllReadOnly")(nullptr, nullptr, L"a.txt", L"m"),
            KVRCRYPT_EVENT_CANCEL);
  EXPECT_EQ(library.Get<LSAskYesNoAllFileExistFn>("LSAskYesNoAllFileExist")(nullptr, nullptr, L"a.txt"),
            KVRCRYPT_EVENT_CANCEL);
  // The name is filled in beforehand so the check below can prove the refused save-as call left it
  // alone.
  wchar_t name[KVRCRYPT_PATH_CHARS] = L"C:\\a.txt";
  EXPECT_FALSE(library.Get<LSAskFileSaveAsFn>("LSAskFileSaveAs")(nullptr, nullptr, name, &cancel));
  EXPECT_FALSE(library.Get<LSAskSelectDirFn>("LSAskSelectDir")(nullptr, nullptr, &cancel, nullptr));
  EXPECT_FALSE(library.Get<ShowSigInfoFn>("ShowSigInfo")(nullptr, nullptr, nullptr));
  EXPECT_EQ(cancel, 7);
  EXPECT_STREQ(name, L"C:\\a.txt");
  // Nothing of it is left in use.
  EXPECT_EQ(library.Get<DllCanUnloadNowFn>("DllCanUnloadNow")(), S_OK);
}

// What an answer provider of the dialog library saw of the library's count.
struct CountDuringQuestion {
  DllCanUnloadNowFn canUnload = nullptr;
  HRESULT seen = E_FAIL;
  // Records the count at the moment the question is answered. It gives the folder a value when the
  // request has room for one, and returns OK so the question succeeds.
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* self = static_cast<CountDuringQuestion*>(context);
    self->seen = self->canUnload();
    if (request->folder) wcscpy_s(request->folder, request->capacity, L"C:\\users");
    return KVRDLG_OK;
  }
};

TEST(CryptLibrary, ARunningQuestionOrOperationHoldsTheLibrary) {
  const TCryptLibrary library;
  auto canUnload = library.Get<DllCanUnloadNowFn>("DllCanUnloadNow");
  ASSERT_NE(canUnload, nullptr);
  TLSOwner* owner =
      GetLSOwnerHandle(L"CryptDllTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");

  // A question, asked with no status handle (which would hold a count of its own).
  CountDuringQuestion question{canUnload};
  TOstrelDyn dyn(owner);
  // The provider answers in place of a dialog, so no window is shown. It is removed again before
  // the operation below, which needs a real message box.
  ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&CountDuringQuestion::Provide, &question));
  wchar_t folder[KVRCRYPT_PATH_CHARS] = L"C:\\";
  BOOL cancel = FALSE;
  EXPECT_TRUE(library.Get<LSAskSelectDirFn>("LSAskSelectDir")(owner, folder, &cancel, nullptr));
  dyn.DYN_SetAnswerProvider(nullptr, nullptr);
  // S_FALSE during the question shows the question held a reference; the check after it shows that
  // reference was released.
  EXPECT_EQ(question.seen, S_FALSE);
  EXPECT_EQ(canUnload(), S_OK);

  // An operation, while it waits for the answer to its drive warning.
  const KVRCryptPath drive[1] = {{L"C:\\"}};
  auto run = library.Get<LSDoCryptOperationFn>("LSDoCryptOperation");
  // The drive warning blocks until it is answered, so the operation runs on its own thread while
  // this thread looks for the box.
  std::thread operation(
      [&] { run(owner, 5, 1, drive, nullptr, 0, nullptr, &cancel, FALSE, nullptr, nullptr); });
  HWND box = nullptr;
  // Polls for up to 400 times 25 ms, about 10 seconds, for a standard dialog box titled "Ambrel".
  for (int i = 0; i < 400 && !box; ++i) {
    box = FindWindowW(L"#32770", L"Ambrel");
    if (!box) Sleep(25);
  }
  EXPECT_NE(box, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  // Answers the warning with no. The operation then ends cancelled, and joining cannot hang.
  if (box) PostMessageW(box, WM_COMMAND, IDNO, 0);
  operation.join();
  EXPECT_TRUE(cancel);  // the warning was answered with no
  EXPECT_EQ(canUnload(), S_OK);
  owner->Release();
}

TEST(CryptLibrary, AKeyedCryptObjectHoldsTheLibraryUntilItIsFreed) {
  const TCryptLibrary library;
  auto symm = library.Get<LSDoSymmCryptFn>("LSDoSymmCrypt");
  auto canUnload = library.Get<DllCanUnloadNowFn>("DllCanUnloadNow");
  const BYTE key[32] = {};
  void* object = nullptr;
  // A keyed object that was created holds a reference until it is freed.
  ASSERT_TRUE(symm(nullptr, 100, 107, 1, L"a", L"b", 1, 1, key, 32, FALSE, nullptr, &object, nullptr));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  EXPECT_TRUE(symm(nullptr, 104, 107, 2, L"a", L"b", 1, 1, key, 32, FALSE, nullptr, &object, nullptr));
  EXPECT_TRUE(symm(nullptr, 104, 107, 3, L"a", L"b", 1, 1, key, 32, FALSE, nullptr, &object, nullptr));
  // After the last of these calls the library has set the object pointer to null and dropped its
  // reference.
  EXPECT_TRUE(symm(nullptr, 104, 107, 4, L"a", L"b", 1, 1, key, 32, FALSE, nullptr, &object, nullptr));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
