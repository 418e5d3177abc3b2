// The context-menu handler through COM, as Explorer drives it: registration,
// CoCreateInstance, IShellExtInit::Initialize with the shell's own data object
// of a selection, QueryContextMenu, GetCommandString and InvokeCommand.
#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dragdrop/clipfiles.h"
#include "files.h"
#include "kvr/cryptapi.h"
#include "kvr/settings.h"
#include "kvr/shell_handler.h"
#include "dlgload/dyn.h"
#include "handles/handle.h"
#include "ls/reg.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "screenshot.h"
#include "test_owner.h"

namespace {

using testfiles::BesideProgram;
using testfiles::Exists;
using testfiles::TScratchFolder;
using testfiles::WriteText;

// The password Answer writes into every password request; the tests only need encryption to run
// with some password, never its value.
constexpr wchar_t kPassword[] = L"Shell-Menu-Test-Passw0rd!";
// Registration is expected to add the handler's class id as a value under this key in
// HKEY_LOCAL_MACHINE, and unregistration to remove it again.
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
// First command id passed to QueryContextMenu. Verbs subtracts it from each item's id to get the
// offset GetCommandString takes; for example, id 101 gives offset 1. Ids up to kFirstId + 50 are
// allowed, so offset 50 lies past every item.
constexpr UINT kFirstId = 100;

// Holds one COM reference and releases it on destruction; it cannot be copied. out() hands the
// slot to a creating call, so each TComPtr is filled once; refilling it would drop the earlier
// pointer without releasing it.
template <class T>
struct TComPtr {
  T* p = nullptr;
  TComPtr() = default;
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  ~TComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// Converts the handler's class id from its string form for CoCreateInstance; the result of the
// conversion is not checked here.
CLSID HandlerClass() {
  CLSID clsid{};
  CLSIDFromString(kShellHandlerClassId, &clsid);
  return clsid;
}

// Looks up an export by name and casts it to the given function type by way of void*. A missing
// export gives a null pointer.
template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The shell's own data object of some entries of one folder, as Explorer hands it over.
HRESULT ShellDataObject(const std::wstring& folder, const std::vector<std::wstring>& names,
                        IDataObject** data) {
  // The desktop folder is the root that binds the folder's absolute ID list to an IShellFolder,
  // which can then parse the entry names.
  TComPtr<IShellFolder> desktop, parent;
  HRESULT hr = SHGetDesktopFolder(desktop.out());
  PIDLIST_ABSOLUTE folderList = nullptr;
  // Each step runs only while every earlier one succeeded, so hr carries the first failure out of
  // the function.
  if (SUCCEEDED(hr)) hr = SHParseDisplayName(folder.c_str(), nullptr, &folderList, 0, nullptr);
  // Keeps the parsed list owned until the function returns, including when parsing failed and it
  // stayed null.
  const TLSCoTaskMem folderOwner(folderList);
  if (SUCCEEDED(hr))
    hr = desktop->BindToObject(folderList, nullptr, IID_IShellFolder, reinterpret_cast<void**>(parent.out()));
  // children own the child ID lists until the function returns; lists holds the same pointers in
  // the const child type GetUIObjectOf takes.
  std::vector<TLSCoTaskMem> children;
  std::vector<PCUITEMID_CHILD> lists;
  for (const std::wstring& name : names) {
    // Stops at the first failed parse. Its null child is still stored, but the failed hr then
    // skips GetUIObjectOf.
    if (FAILED(hr)) break;
    PIDLIST_RELATIVE child = nullptr;
    // ParseDisplayName takes a writable buffer, hence the copy of the name.
    std::wstring text = name;
    hr = parent->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &child, nullptr);
    children.emplace_back(child);
    lists.push_back(static_cast<PCUITEMID_CHILD>(child));
  }
  if (SUCCEEDED(hr)) {
    // One data object over all the children, as the shell hands over a multi-selection; the caller
    // owns the returned reference.
    hr = parent->GetUIObjectOf(nullptr, static_cast<UINT>(lists.size()), lists.data(), IID_IDataObject,
                               nullptr, reinterpret_cast<void**>(data));
  }
  return hr;
}

// Members are built in declaration order, so the library is loaded before the constructor body
// registers it. Registration writes the COM and shell keys through which CoCreateInstance in Make
// finds the handler.
struct Shell : ::testing::Test {
  TTestOwner owner{L"ShellTest.exe", L"software\\ostrel\\AMBREL"};
  TOstrelDyn dialogs{owner};
  TScratchFolder scratch{L"shell menu"};
  // If loading fails, library is false, nothing is registered, and each test's first
  // ASSERT_TRUE(library) stops that test.
  TLSLibrary library{LoadLibraryW(BesideProgram(KVR_SHELL_LIBRARY_NAME).c_str())};
  // Dialog kinds the handler asked for, in order, as recorded by Answer; tests clear it before
  // acting.
  std::vector<KVRDlgKind> asked;
  // OleUninitialize runs in the destructor only when this call succeeded, so initialisation and
  // teardown stay paired.
  bool joined = SUCCEEDED(OleInitialize(nullptr));  // the clipboard needs OLE

  Shell() {
    dialogs.DYN_SetAnswerProvider(&Answer, this);
    if (library) Export<HRESULT(WINAPI*)()>(library.get(), "DllRegisterServer")();
  }
  // Undoes the fixture's and the tests' changes: unregisters the handler, drops the answer
  // provider, empties the clipboard the paste test fills, and deletes the removal setting the
  // encryption test writes. OLE is left last because the clipboard call needs it.
  ~Shell() override {
    if (library) Export<HRESULT(WINAPI*)()>(library.get(), "DllUnregisterServer")();
    dialogs.DYN_SetAnswerProvider(nullptr, nullptr);
    OleSetClipboard(nullptr);
    TLSReg(owner).DelRegVal(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT),
                            L"REMOVE_SOURCEFILE_SYMM");
    if (joined) OleUninitialize();
  }

  // Called for each dialog the handler would show. A request without a password buffer is
  // cancelled. Otherwise kPassword goes into the buffer of the given capacity, any second password
  // field is emptied, and the dialog counts as confirmed.
  static int WINAPI Answer(void* context, KVRDlgRequest* request) {
    static_cast<Shell*>(context)->asked.push_back(request->kind);
    if (!request->password) return KVRDLG_CANCEL;
    wcscpy_s(request->password, request->capacity, kPassword);
    if (request->secondPassword) request->secondPassword[0] = L'\0';
    return KVRDLG_OK;
  }

  std::wstring File(const std::wstring& name) {
    const std::wstring path = scratch.Path(name);
    // A failed write is only a non-fatal expectation, so the test goes on and fails later where
    // the file is missing.
    EXPECT_TRUE(WriteText(path, "content of " + LSU8(name)));
    return path;
  }

  // The handler, initialised as for a selection (data) or a folder background (folder).
  void Make(IDataObject* data, PCIDLIST_ABSOLUTE folder, TComPtr<IContextMenu>* menu) {
    // Created as an in-process server through the registry, as the shell creates it. A failed
    // ASSERT returns from Make early and leaves menu empty, so every caller checks menu.p.
    TComPtr<IShellExtInit> init;
    ASSERT_EQ(CoCreateInstance(HandlerClass(), nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                               reinterpret_cast<void**>(init.out())),
              S_OK);
    ASSERT_EQ(init->Initialize(folder, data, nullptr), S_OK);
    ASSERT_EQ(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(menu->out())), S_OK);
  }
  // Names are relative to the scratch folder.
  void MakeFor(const std::vector<std::wstring>& names, TComPtr<IContextMenu>* menu) {
    TComPtr<IDataObject> data;
    ASSERT_EQ(ShellDataObject(scratch.Path(), names, data.out()), S_OK);
    Make(data.p, nullptr, menu);
  }

  // The verbs of the items QueryContextMenu added, in menu order (texts: their
  // texts); checks that they sit in one "Ambrel" submenu and that the count it
  // returned is theirs.
  std::vector<std::wstring> Verbs(IContextMenu* menu, std::vector<std::wstring>* texts = nullptr) {
    const HMENU popup = CreatePopupMenu();
    // A successful QueryContextMenu puts the number of items it added into the HRESULT code; for
    // example, eight items give 0x00000008.
    const HRESULT added = menu->QueryContextMenu(popup, 0, kFirstId, kFirstId + 50, CMF_NORMAL);
    EXPECT_TRUE(SUCCEEDED(added));
    std::vector<std::wstring> verbs;
    const int count = GetMenuItemCount(popup);
    // Any added items must sit under exactly one top-level entry, the submenu; adding no items
    // means an empty popup.
    EXPECT_EQ(count, HRESULT_CODE(added) == 0 ? 0 : 1);
    if (count == 1) {
      wchar_t title[64] = {};
      GetMenuStringW(popup, 0, title, 64, MF_BYPOSITION);
      EXPECT_EQ(std::wstring(title), XLS_TXT_BZN_AMBREL(nullptr));
      const HMENU submenu = GetSubMenu(popup, 0);
      EXPECT_EQ(GetMenuItemCount(submenu), HRESULT_CODE(added));
      for (int i = 0; i < GetMenuItemCount(submenu); ++i) {
        const UINT offset = GetMenuItemID(submenu, i) - kFirstId;
        wchar_t verb[64] = {};
        // GCS_VERBW writes wide characters into the CHAR* buffer, and its size is counted in
        // characters, here 64.
        EXPECT_EQ(menu->GetCommandString(offset, GCS_VERBW, nullptr, reinterpret_cast<CHAR*>(verb), 64),
                  S_OK);
        verbs.push_back(verb);
        wchar_t text[64] = {};
        GetMenuStringW(submenu, i, text, 64, MF_BYPOSITION);
        if (texts) texts->push_back(text);
      }
    }
    // Destroying the popup also destroys the submenu attached to it.
    DestroyMenu(popup);
    return verbs;
  }

  // Waits until the handler's commands are done (the library may go).
  bool HandlerIdle() {
    // DllCanUnloadNow returns S_OK once nothing holds the library. Polling every 100 ms for 600
    // rounds waits about a minute before giving up with false.
    const auto canUnload = Export<HRESULT(WINAPI*)()>(library.get(), "DllCanUnloadNow");
    for (int i = 0; i < 600; ++i) {
      if (canUnload() == S_OK) return true;
      Sleep(100);
    }
    return false;
  }
};

TEST_F(Shell, RegistrationWritesTheHandlerAndTheLibrarysMenuTableAndRemovesThemAll) {
  ASSERT_TRUE(library) << GetLastError();
  TLSReg reg(owner);
  const std::wstring classKey = std::wstring(L"CLSID\\") + kShellHandlerClassId;
  std::wstring value;
  EXPECT_TRUE(reg.GetText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"", &value));
  // Compared without regard to case, since the same file path may be written in different case.
  EXPECT_EQ(lstrcmpiW(value.c_str(), BesideProgram(KVR_SHELL_LIBRARY_NAME).c_str()), 0) << LSU8(value);
  EXPECT_TRUE(reg.GetText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", &value));
  EXPECT_EQ(value, L"Apartment");
  // Covers all files, folders, a folder's background and drives; each must point at the handler's
  // class id.
  for (const wchar_t* kind : {L"*", L"Directory", L"Directory\\Background", L"Drive"}) {
    EXPECT_TRUE(reg.GetText(HKEY_CLASSES_ROOT, std::wstring(kind) + L"\\shellex\\ContextMenuHandlers\\Ambrel",
                            L"", &value))
        << LSU8(kind);
    EXPECT_EQ(value, kShellHandlerClassId);
  }
  EXPECT_TRUE(reg.GetText(HKEY_LOCAL_MACHINE, kApprovedKey, kShellHandlerClassId, &value));

  // The menu table is the crypt library's, read through its export; the
  // assistant, which takes no selection, has no place in it.
  const TLSLibrary crypt(LoadLibraryW(BesideProgram(KVRPCRYPT_LIBRARY_NAME).c_str()));
  const auto read = Export<LSGetCryptMenuFn>(crypt.get(), "LSGetCryptMenu");
  ASSERT_NE(read, nullptr);
  // Two-call pattern: a null buffer returns the entry count, and the second call fills the buffer
  // and must report the same count.
  std::vector<KVRCryptMenuEntry> entries(read(nullptr, 0));
  ASSERT_EQ(read(entries.data(), static_cast<DWORD>(entries.size())), entries.size());
  std::vector<TShellMenuCode> expected;
  for (const KVRCryptMenuEntry& entry : entries) {
    // Only entries flagged as needing a selection belong in the stored table, in the library's
    // order.
    if (entry.dwFlags & KVRCRYPT_MENU_NEEDS_SELECTION) expected.push_back({entry.dwCode, entry.szMask});
  }
  const std::vector<TShellMenuCode> stored = KVRReadShellMenu(owner);
  ASSERT_EQ(stored.size(), expected.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].code, expected[i].code);
    EXPECT_EQ(stored[i].mask, expected[i].mask) << stored[i].code;
  }

  // Explicit unregistration here; the destructor calls it again, and that second result is not
  // checked.
  ASSERT_EQ(Export<HRESULT(WINAPI*)()>(library.get(), "DllUnregisterServer")(), S_OK);
  for (const std::wstring& key : KVRShellHandlerKeys())
    EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, key)) << LSU8(key);
  EXPECT_FALSE(reg.GetText(HKEY_LOCAL_MACHINE, kApprovedKey, kShellHandlerClassId, &value));
  // The failure of CoCreateInstance shows that the class registration is gone too.
  TComPtr<IShellExtInit> init;
  EXPECT_NE(CoCreateInstance(HandlerClass(), nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit,
                             reinterpret_cast<void**>(init.out())),
            S_OK);
}

TEST_F(Shell, TheSubmenuHoldsTheItemsThatFitTheSelection) {
  ASSERT_TRUE(library) << GetLastError();
  // The handler picks items by name only, so the file contents do not matter.
  for (const wchar_t* name : {L"letter.txt", L"letter.cr2", L"b.cr2", L"c.sgn", L"photos.zip"}) File(name);
  ASSERT_TRUE(CreateDirectoryW(scratch.Path(L"folder").c_str(), nullptr));
  // The crypt library's masks: "*.cr2" decrypts, "*.sgn" verifies, "*.sme"
  // unpacks, "*.crp" decrypts for certificates, "*.zip" unzips.
  const struct {
    const char* what;
    std::vector<std::wstring> names;
    std::vector<std::wstring> verbs;
  } cases[] = {
      {"one .txt",
       {L"letter.txt"},
       {L"encrypt-password", L"sign", L"encrypt-cert", L"pack-mail", L"compress", L"wipe", L"add-to-box"}},
      {"one .cr2",
       {L"letter.cr2"},
       {L"encrypt-password", L"decrypt-password", L"sign", L"encrypt-cert", L"pack-mail", L"compress",
        L"wipe", L"add-to-box"}},
      {"one .zip",
       {L"photos.zip"},
       {L"encrypt-password", L"sign", L"encrypt-cert", L"pack-mail", L"compress", L"unzip", L"wipe",
        L"add-to-box"}},
      {"a folder",
       {L"folder"},
       {L"encrypt-password", L"decrypt-password", L"sign", L"verify", L"encrypt-cert", L"decrypt-cert",
        L"pack-mail", L"unpack-mail", L"compress", L"unzip", L"wipe", L"add-to-box"}},
      {"three mixed files",
       {L"letter.txt", L"b.cr2", L"c.sgn"},
       {L"encrypt-password", L"decrypt-password", L"sign", L"verify", L"encrypt-cert", L"pack-mail",
        L"compress", L"wipe", L"add-to-box"}},
  };
  // Wine's own shell never asks a handler for its items: the list of each
  // case is kept for a person to look at (screenshots/shell_menu_items.txt).
  std::string list;
  // Each case's verbs must match exactly and in order. A selection offers every item that fits at
  // least one entry; for example, the mixed case gains decrypt-password from b.cr2 and verify from
  // c.sgn, but gets no unzip.
  for (const auto& c : cases) {
    TComPtr<IContextMenu> menu;
    MakeFor(c.names, &menu);
    ASSERT_NE(menu.p, nullptr) << c.what;
    std::vector<std::wstring> texts;
    EXPECT_EQ(Verbs(menu.p, &texts), c.verbs) << c.what;
    list += std::string(c.what) + ":";
    for (const std::wstring& text : texts) list += "\n  " + LSU8(text);
    list += "\n";
  }
  // Relative to the working directory; a failure because the folder already exists is ignored.
  CreateDirectoryW(L"screenshots", nullptr);
  WriteText(L"screenshots\\shell_menu_items.txt", list);

  // A default-only query (a double click) adds nothing.
  TComPtr<IContextMenu> menu;
  MakeFor({L"letter.txt"}, &menu);
  ASSERT_NE(menu.p, nullptr);
  const HMENU popup = CreatePopupMenu();
  // CMF_DEFAULTONLY must succeed with a count of zero and leave the popup untouched.
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, kFirstId, kFirstId + 50, CMF_DEFAULTONLY), S_OK);
  EXPECT_EQ(GetMenuItemCount(popup), 0);
  DestroyMenu(popup);
}

// Set by ShootMenu when it found the open menu's window; the test resets it before opening the
// menu.
bool gMenuShot = false;

// Saves the open menu's window and closes the menu.
void CALLBACK ShootMenu(HWND window, UINT, UINT_PTR id, DWORD) {
  // One-shot timer: killed first so the callback runs once.
  KillTimer(window, id);
  // "#32768" is the system's window class for an open menu.
  if (const HWND shown = FindWindowW(L"#32768", nullptr)) {
    SaveScreenshot(shown, "shell_menu");
    gMenuShot = true;
  }
  // Ends the menu's modal loop so TrackPopupMenu returns and the test continues.
  EndMenu();
}

// The submenu as Wine draws it, for a person to look at
// (screenshots/shell_menu.bmp beside the test program): the items of a
// ".cr2" with the skin's icons.
TEST_F(Shell, TheSubmenuAsTheSystemDrawsIt) {
  ASSERT_TRUE(library) << GetLastError();
  File(L"letter.cr2");
  TComPtr<IContextMenu> menu;
  MakeFor({L"letter.cr2"}, &menu);
  ASSERT_NE(menu.p, nullptr);
  const HMENU popup = CreatePopupMenu();
  ASSERT_TRUE(SUCCEEDED(menu->QueryContextMenu(popup, 0, kFirstId, kFirstId + 50, CMF_NORMAL)));
  // A visible 1×1 popup owns the menu; it is brought to the foreground and receives the timer,
  // which the menu's own message loop dispatches 700 ms in.
  const HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 100, 100, 1, 1, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  gMenuShot = false;
  SetTimer(owner, 1, 700, &ShootMenu);
  SetForegroundWindow(owner);
  // TPM_RETURNCMD keeps a chosen command from being posted; after EndMenu, nothing is chosen.
  TrackPopupMenu(GetSubMenu(popup, 0), TPM_LEFTALIGN | TPM_RETURNCMD, 120, 120, 0, owner, nullptr);
  EXPECT_TRUE(gMenuShot);
  DestroyWindow(owner);
  DestroyMenu(popup);
}

TEST_F(Shell, PasteIsOfferedForAFolderOrItsBackgroundWhileTheClipboardHoldsFiles) {
  ASSERT_TRUE(library) << GetLastError();
  const std::wstring source = File(L"copied.txt");
  ASSERT_TRUE(CreateDirectoryW(scratch.Path(L"folder").c_str(), nullptr));
  PIDLIST_ABSOLUTE folderList = nullptr;
  ASSERT_EQ(SHParseDisplayName(scratch.Path().c_str(), nullptr, &folderList, 0, nullptr), S_OK);
  const TLSCoTaskMem folderOwner(folderList);

  // Each pass starts from an empty clipboard, so the first pass sees no files.
  for (const bool filesOnClipboard : {false, true}) {
    OleSetClipboard(nullptr);
    if (filesOnClipboard) {
      // Puts the one file on the clipboard; the returned reference is released as soon as the list
      // is placed.
      TLSClipboardFileList* list = LSPutClipboardFileList({source}, false, nullptr);
      ASSERT_NE(list, nullptr);
      list->Release();
    }
    TComPtr<IContextMenu> background;
    // A folder background: only the folder's ID list, no data object.
    Make(nullptr, folderList, &background);
    ASSERT_NE(background.p, nullptr);
    EXPECT_EQ(Verbs(background.p),
              filesOnClipboard ? std::vector<std::wstring>{L"paste"} : std::vector<std::wstring>{});
    TComPtr<IContextMenu> folder;
    MakeFor({L"folder"}, &folder);
    ASSERT_NE(folder.p, nullptr);
    const std::vector<std::wstring> verbs = Verbs(folder.p);
    EXPECT_EQ(std::count(verbs.begin(), verbs.end(), L"paste"), filesOnClipboard ? 1 : 0);
    // Two folders are no one place to paste into.
    ASSERT_TRUE(CreateDirectoryW(scratch.Path(L"second").c_str(), nullptr) || filesOnClipboard);
    TComPtr<IContextMenu> two;
    MakeFor({L"folder", L"second"}, &two);
    ASSERT_NE(two.p, nullptr);
    const std::vector<std::wstring> twoVerbs = Verbs(two.p);
    EXPECT_EQ(std::count(twoVerbs.begin(), twoVerbs.end(), L"paste"), 0);
  }
}

TEST_F(Shell, HelpTextsAndVerbsComeInBothCharacterSets) {
  ASSERT_TRUE(library) << GetLastError();
  File(L"letter.cr2");
  TComPtr<IContextMenu> menu;
  MakeFor({L"letter.cr2"}, &menu);
  ASSERT_NE(menu.p, nullptr);
  // For one .cr2, offset 1 is decrypt-password, as in the submenu case above.
  ASSERT_EQ(Verbs(menu.p).at(1), L"decrypt-password");
  wchar_t wide[200] = {};
  EXPECT_EQ(menu->GetCommandString(1, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(wide), 200), S_OK);
  EXPECT_EQ(std::wstring(wide), XLS_SHELL_DECRYPT_PASSWORD_HELP(nullptr));
  char ansi[200] = {};
  EXPECT_EQ(menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, ansi, 200), S_OK);
  EXPECT_EQ(LSFromAnsi(ansi), XLS_SHELL_DECRYPT_PASSWORD_HELP(nullptr));
  EXPECT_EQ(menu->GetCommandString(1, GCS_VERBA, nullptr, ansi, 200), S_OK);
  EXPECT_STREQ(ansi, "decrypt-password");
  // A short buffer gets a cut, terminated text; an offset past the items is refused.
  wchar_t shortBuffer[8];
  // Filled with '#' so that a missing terminator would show in the compared string.
  wmemset(shortBuffer, L'#', 8);
  // A buffer of 5 characters holds 4 characters of the help text plus its terminator.
  EXPECT_EQ(menu->GetCommandString(1, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(shortBuffer), 5), S_OK);
  EXPECT_EQ(std::wstring(shortBuffer), XLS_SHELL_DECRYPT_PASSWORD_HELP(nullptr).substr(0, 4));
  EXPECT_EQ(menu->GetCommandString(50, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(wide), 200),
            E_INVALIDARG);
  // Brace initialisation sets cbSize, the first member, and zeroes the rest.
  CMINVOKECOMMANDINFO unknown{sizeof unknown};
  unknown.lpVerb = "no-such-verb";
  // A verb string that names no item is refused with E_FAIL rather than run.
  EXPECT_EQ(menu->InvokeCommand(&unknown), E_FAIL);
}

TEST_F(Shell, EncryptWithPasswordMakesThePasswordFileAndRemovesTheSourceAsTheSettingsSay) {
  ASSERT_TRUE(library) << GetLastError();
  // Outside the temporary folder, whose plain files always go.
  const std::wstring folder = L"C:\\shell-menu-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring crypt = TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT);
  // Pass 0 must keep the plain file and pass 1 must remove it.
  for (const DWORD removeSource : {0ul, 1ul}) {
    SCOPED_TRACE(removeSource);
    // The handler reads this value from HKEY_CURRENT_USER under the crypt section when it decides
    // whether to remove the source.
    TLSReg(owner).SetNumber(HKEY_CURRENT_USER, crypt, L"REMOVE_SOURCEFILE_SYMM", removeSource);
    const std::wstring name = L"plain " + std::to_wstring(removeSource) + L".txt";
    const std::wstring source = folder + L"\\" + name;
    ASSERT_TRUE(WriteText(source, "plain text"));
    asked.clear();
    {
      TComPtr<IDataObject> data;
      ASSERT_EQ(ShellDataObject(folder, {name}, data.out()), S_OK);
      TComPtr<IContextMenu> menu;
      Make(data.p, nullptr, &menu);
      ASSERT_NE(menu.p, nullptr);
      ASSERT_EQ(Verbs(menu.p).at(0), L"encrypt-password");
      // By verb, as a program names it; the command runs on the handler's own thread.
      CMINVOKECOMMANDINFOEX info{sizeof info};
      info.fMask = CMIC_MASK_UNICODE;
      info.lpVerb = "encrypt-password";
      info.lpVerbW = L"encrypt-password";
      info.nShow = SW_SHOWNORMAL;
      EXPECT_EQ(menu->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info)), S_OK);
    }
    // InvokeCommand returns before the command has finished, so the results are checked only after
    // the handler is idle.
    ASSERT_TRUE(HandlerIdle());
    // Exactly one dialog, the file password request, is asked for on each pass.
    EXPECT_EQ(asked, std::vector<KVRDlgKind>{KVRDLG_KIND_FILE_PASSWORD});
    EXPECT_TRUE(Exists(source + L".cr2")) << LSU8(source);
    EXPECT_EQ(Exists(source), removeSource == 0);
  }
  // The error_code overload keeps a cleanup failure from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
