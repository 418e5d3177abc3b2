// The tools' dialogs answered through the provider: the duplicate finder
// shows exactly the groups of equal files and never lets a group go whole,
// find files returns the right set from a large tree, and the crypt assistant
// encrypts with a password and decrypts again end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <future>
#include <thread>

#include "files.h"
#include "kvrdlg/cert_store.h"
#include "ls/trace.h"
#include "provider_fixture.h"
#include "screenshot.h"

#include <commctrl.h>

namespace {

using testfiles::TScratchFolder;

// Splits on '\n' only. A final newline adds no empty entry, because the loop stops once start
// reaches the end; "a\nb\n" gives {"a", "b"}, while "a\n\nb" gives {"a", "", "b"}.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Writes a double-null-terminated list into the request's folder buffer. {"C:\\a", "D:\\b"}
// becomes "C:\\a\0D:\\b\0\0", and an empty vector becomes a single '\0', read as an empty list.
void WriteList(const std::vector<std::wstring>& files, KVRDlgRequest* request) {
  std::wstring list;
  for (const std::wstring& file : files) list += file + L'\0';
  list += L'\0';
  std::copy(list.begin(), list.end(), request->folder);
}

struct ToolProvider {
  int result = KVRDLG_OK;
  std::vector<KVRDlgKind> kinds;
  std::wstring report, intro;
  std::vector<std::wstring> tick;  // duplicates: the copies to wipe; crypt assistant: the files
  std::wstring pattern, text;      // find
  int answer = 0;                  // crypt assistant
  std::wstring password;
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* p = static_cast<ToolProvider*>(context);
    p->kinds.push_back(request->kind);
    // report is copied only when present, so a request without one keeps the earlier report. intro
    // is overwritten on every request and ends up holding the last dialog's prompt, such as the
    // closing report in the crypt tests.
    if (request->report) p->report = request->report;
    p->intro = request->prompt;
    // A non-OK result is returned before any output is filled, so a cancelled request is left
    // untouched.
    if (p->result != KVRDLG_OK) return p->result;
    switch (request->kind) {
      case KVRDLG_KIND_DUPLICATES:
        WriteList(p->tick, request);
        break;
      case KVRDLG_KIND_FIND_FILE:
        // Copies size() + 1 characters so that the terminator goes along too.
        std::copy(p->pattern.c_str(), p->pattern.c_str() + p->pattern.size() + 1, request->pattern);
        std::copy(p->text.c_str(), p->text.c_str() + p->text.size() + 1, request->text);
        request->subFolders = 1;
        break;
      case KVRDLG_KIND_CRYPT_ASSISTANT:
        request->answer = p->answer;
        WriteList(p->tick, request);  // empty: the selection
        break;
      case KVRDLG_KIND_NEW_PASSWORD:
      case KVRDLG_KIND_FILE_PASSWORD:
      case KVRDLG_KIND_PASSWORD:
        std::copy(p->password.c_str(), p->password.c_str() + p->password.size() + 1, request->password);
        break;
      default:
        break;
    }
    return KVRDLG_OK;
  }
};

struct ToolDialogs : ProvidedDialogs<ToolProvider> {
  ToolProvider& provider = answer;
};

// Makes deterministic bytes from the index and the seed. The i >> 9 term shifts the sequence every
// 512 bytes; with seed 1, byte 0 is 7 and byte 512 is 8, since 512 * 131 is a multiple of 256.
std::string Pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return out;
}

TEST_F(ToolDialogs, DuplicatesAreTheTrueGroupsAndAGroupNeverGoesWhole) {
  TScratchFolder scratch(L"duplicates");
  ASSERT_TRUE(scratch.Ready());
  const std::string small = "the same few words\n", big = Pattern(100 * 1024, 1);
  std::string bigLast = big, smallLast = small;
  // Flipping only the last bit keeps the size and every earlier byte equal. A comparison by size
  // or by prefix would wrongly group these files with their originals.
  bigLast.back() ^= 1;
  smallLast.back() ^= 1;
  const std::vector<std::pair<std::wstring, std::string>> files = {
      {L"a\\small1.txt", small},
      {L"b\\small2.txt", small},
      {L"a\\big1.bin", big},
      {L"b\\deep\\big2.bin", big},
      {L"a\\empty1", ""},
      {L"c\\empty2", ""},
      {L"a\\Grüße ☃.txt", "names"},
      {L"c\\Grüße ☃ 2.txt", "names"},
      {L"a\\same1.txt", "abcdef"},
      {L"c\\same2.txt", "abcdef"},
      {L"c\\same-size.txt", "ghijkl"},
      {L"c\\big-last-byte.bin", bigLast},
      {L"c\\small-last-byte.txt", smallLast},
  };
  for (const auto& [name, content] : files) {
    // Both folders are created on every pass, with the results unchecked; only the file write must
    // succeed.
    CreateDirectoryW(scratch.Path(name.substr(0, name.find(L'\\'))).c_str(), nullptr);
    CreateDirectoryW(scratch.Path(L"b\\deep").c_str(), nullptr);
    ASSERT_TRUE(testfiles::WriteText(scratch.Path(name), content));
  }
  // Builds the report the dialog must receive: one path per line, with a blank line closing each
  // group.
  const auto groups = [&](std::vector<std::vector<std::wstring>> names) {
    std::wstring text;
    for (const auto& group : names) {
      for (const auto& name : group) text += scratch.Path(name) + L"\n";
      text += L"\n";
    }
    return text;
  };
  // The report must match this exact order. same-size.txt and both last-byte files belong to no
  // group, even though they match a grouped file in size.
  const std::wstring expected = groups({{L"a\\Grüße ☃.txt", L"c\\Grüße ☃ 2.txt"},
                                        {L"a\\big1.bin", L"b\\deep\\big2.bin"},
                                        {L"a\\empty1", L"c\\empty2"},
                                        {L"a\\same1.txt", L"c\\same2.txt"},
                                        {L"a\\small1.txt", L"b\\small2.txt"}});
  // An error of 0 means the error code is not checked for that case.
  struct Case {
    const char* what;
    int result;
    std::vector<std::wstring> tick;
    bool ok, cancelled;
    DWORD error;
  } cases[] = {
      {"nothing ticked", KVRDLG_OK, {}, true, false, 0},
      {"cancelled", KVRDLG_CANCEL, {}, false, true, 0},
      {"a whole group",
       KVRDLG_OK,
       {scratch.Path(L"a\\big1.bin"), scratch.Path(L"b\\deep\\big2.bin")},
       false,
       false,
       ERROR_INVALID_DATA},
      {"a whole group among others",
       KVRDLG_OK,
       {scratch.Path(L"b\\small2.txt"), scratch.Path(L"a\\empty1"), scratch.Path(L"c\\empty2")},
       false,
       false,
       ERROR_INVALID_DATA},
      {"a file without a copy",
       KVRDLG_OK,
       {scratch.Path(L"c\\same-size.txt")},
       false,
       false,
       ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLSError(owner->ErrHandler());
    provider.result = c.result;
    provider.tick = c.tick;
    provider.kinds.clear();
    bool cancelled = false;
    // The selection: the folder, and one of its files again (counted once).
    EXPECT_EQ(
        dyn.DYN_DoInputSchredder(nullptr, {scratch.Path(), scratch.Path(L"a\\small1.txt")}, 12, cancelled),
        c.ok);
    EXPECT_EQ(cancelled, c.cancelled);
    // Exactly one dialog is opened, so a rejected tick never reaches the wipe dialog.
    EXPECT_EQ(provider.kinds, std::vector<KVRDlgKind>{KVRDLG_KIND_DUPLICATES});
    // The groups shown are the same in every case. Counting a.small1.txt once keeps it from
    // appearing twice.
    EXPECT_EQ(provider.report, expected) << LSU8(provider.report);
    if (c.error) {
      EXPECT_EQ(Error().code, c.error);
    }
    // A rejected or cancelled choice deletes nothing.
    for (const auto& [name, content] : files)
      EXPECT_TRUE(testfiles::Exists(scratch.Path(name))) << LSU8(name);
  }
  // Copies ticked in two groups go through the wipe dialog; one file of each
  // group stays, and nothing else is touched.
  ClearLSError(owner->ErrHandler());
  provider.result = KVRDLG_OK;
  provider.tick = {scratch.Path(L"b\\small2.txt"), scratch.Path(L"c\\empty2")};
  provider.kinds.clear();
  bool cancelled = false;
  // Only the folder is selected this time.
  EXPECT_TRUE(dyn.DYN_DoInputSchredder(nullptr, {scratch.Path()}, 12, cancelled)) << LSU8(Error().detail);
  EXPECT_EQ(provider.kinds, (std::vector<KVRDlgKind>{KVRDLG_KIND_DUPLICATES, KVRDLG_KIND_WIPE}));
  for (const auto& [name, content] : files) {
    const bool ticked = name == L"b\\small2.txt" || name == L"c\\empty2";
    EXPECT_EQ(testfiles::Exists(scratch.Path(name)), !ticked) << LSU8(name);
  }
}

// The tree of 10,000 files stays in the prefix's temporary folder for the
// next runs: Wine takes about 2 ms to delete a file, 20 s for the tree.
TEST_F(ToolDialogs, FindReturnsTheMatchesOfATenThousandFileTree) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring tree = std::wstring(temp) + L"ambrel find tree 10000";
  const std::wstring complete = tree + L"\\complete";
  // The marker file is written last. A run stopped before writing it makes the next run write the
  // whole tree again.
  const bool made = testfiles::Exists(complete);
  const auto started = std::chrono::steady_clock::now();
  std::set<std::wstring> expected;
  CreateDirectoryW(tree.c_str(), nullptr);
  for (int folder = 0; folder < 100; ++folder) {
    const std::wstring dir = tree + L"\\folder " + std::to_wstring(folder);
    if (!made) CreateDirectoryW(dir.c_str(), nullptr);
    for (int file = 0; file < 100; ++file) {
      const int n = folder * 100 + file;
      // For example, n = 7 is a .txt file holding the text and is expected, while n = 21 holds the
      // text but is a .log file. Of the 10,000 files, 1429 are multiples of 7 and 477 are
      // multiples of 21, which leaves 952 expected matches.
      const bool txt = n % 3 != 0, holds = n % 7 == 0;
      const std::wstring path = dir + L"\\file " + std::to_wstring(n) + (txt ? L".txt" : L".log");
      if (!made) {
        // The file says "Needle" while the search asks for "needle" with the pattern "*.TXT", so
        // both the name match and the text match must ignore case.
        ASSERT_TRUE(testfiles::WriteText(path, holds ? "a line with the Needle in it\n" : "nothing here\n"));
      }
      // Computed even when the tree already exists, so a reused tree is checked the same way.
      if (txt && holds) expected.insert(path);
    }
  }
  if (!made) {
    ASSERT_TRUE(testfiles::WriteText(complete, ""));
  }
  const auto searched = std::chrono::steady_clock::now();
  provider.pattern = L"*.TXT";
  provider.text = L"needle";
  bool cancelled = false;
  ASSERT_TRUE(dyn.DYN_DoInputFindFile(nullptr, {tree + L"\\folder 0\\file 1.txt"}, tree, cancelled));
  const auto done = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  std::printf("10,000 files: %s in %lld ms, searched in %lld ms\n", made ? "found" : "made",
              static_cast<long long>(std::chrono::duration_cast<ms>(searched - started).count()),
              static_cast<long long>(std::chrono::duration_cast<ms>(done - searched).count()));
  // The search dialog is followed by a results dialog, and the provider records the results
  // dialog's report as lines.
  EXPECT_EQ(provider.kinds, (std::vector<KVRDlgKind>{KVRDLG_KIND_FIND_FILE, KVRDLG_KIND_FIND_RESULTS}));
  const std::vector<std::wstring> lines = Lines(provider.report);
  EXPECT_EQ(std::set<std::wstring>(lines.begin(), lines.end()), expected);
  // The set comparison hides repeats, so comparing the sizes as well shows that each match appears
  // once.
  EXPECT_EQ(lines.size(), expected.size());  // each once
}

TEST_F(ToolDialogs, TheCryptAssistantEncryptsWithAPasswordAndDecryptsAgain) {
  TScratchFolder scratch(L"assistant");
  ASSERT_TRUE(scratch.Ready());
  const std::wstring plain = scratch.Path(L"Plan für Q3.txt");
  ASSERT_TRUE(testfiles::WriteText(plain, "the plan, in plain words\n"));
  provider.password = L"Correct-Horse-Battery-Staple-42";

  provider.answer = 22;
  bool cancelled = false;
  ASSERT_TRUE(dyn.DYN_DoInputCryptOst(nullptr, {plain}, 20, cancelled)) << LSU8(Error().detail);
  // The assistant comes first and the report comes last, with a new-password request somewhere
  // between them. intro holds the report's prompt.
  EXPECT_EQ(provider.kinds.front(), KVRDLG_KIND_CRYPT_ASSISTANT);
  EXPECT_NE(std::find(provider.kinds.begin(), provider.kinds.end(), KVRDLG_KIND_NEW_PASSWORD),
            provider.kinds.end());
  EXPECT_EQ(provider.kinds.back(), KVRDLG_KIND_REPORT);
  EXPECT_EQ(provider.intro, L"Done: Encrypt with a password.");
  const std::wstring encrypted = plain + L".cr2";
  ASSERT_TRUE(testfiles::Exists(encrypted));
  // The encrypted file must not contain the plain words.
  EXPECT_EQ(testfiles::ReadText(encrypted).find("the plan"), std::string::npos);

  // Decrypt, with the file chosen in the assistant (nothing selected).
  DeleteFileW(plain.c_str());
  provider.answer = 27;
  provider.tick = {encrypted};
  provider.kinds.clear();
  // Nothing is selected, so the file comes from the list the provider writes for the assistant.
  ASSERT_TRUE(dyn.DYN_DoInputCryptOst(nullptr, {}, 18, cancelled)) << LSU8(Error().detail);
  EXPECT_EQ(provider.intro, L"Done: Decrypt.");
  EXPECT_EQ(testfiles::ReadText(plain), "the plan, in plain words\n");

  // An operation the assistant does not offer is refused before anything runs.
  provider.answer = 1;
  provider.kinds.clear();
  EXPECT_FALSE(dyn.DYN_DoInputCryptOst(nullptr, {plain}, 20, cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(Error().code, static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(provider.kinds, std::vector<KVRDlgKind>{KVRDLG_KIND_CRYPT_ASSISTANT});
  EXPECT_TRUE(testfiles::Exists(plain));
}

// For certificates: with no recipient chosen, the user's own certificate
// (imported from own.pfx, its private key in the user's store) is the one;
// the file decrypts again through the assistant with that key.
TEST_F(ToolDialogs, TheCryptAssistantEncryptsForTheUsersOwnCertificate) {
  // Imports the certificate with its password and collects the encoded certificate bytes, which
  // must hold exactly one entry. The same bytes remove it from the user's store at the end.
  std::vector<std::vector<BYTE>> imported;
  ASSERT_EQ(kvrdlg::ImportCertificateFile(testfiles::BesideProgram(L"keymgmt_store_certs\\own.pfx"), L"test",
                                          &imported),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(imported.size(), 1u);
  TScratchFolder scratch(L"assistant certificate");
  ASSERT_TRUE(scratch.Ready());
  const std::wstring plain = scratch.Path(L"Vertrag für Anna.txt");
  ASSERT_TRUE(testfiles::WriteText(plain, "for the certificate's owner only\n"));

  provider.answer = 7;
  bool cancelled = false;
  EXPECT_TRUE(dyn.DYN_DoInputCryptOst(nullptr, {plain}, 20, cancelled)) << LSU8(Error().detail);
  EXPECT_EQ(provider.intro, L"Done: Encrypt for certificates (recipients).");
  const std::wstring encrypted = plain + L".crp";
  EXPECT_TRUE(testfiles::Exists(encrypted));
  EXPECT_EQ(testfiles::ReadText(encrypted).find("owner only"), std::string::npos);

  DeleteFileW(plain.c_str());
  provider.answer = 27;
  provider.tick = {encrypted};
  provider.kinds.clear();
  EXPECT_TRUE(dyn.DYN_DoInputCryptOst(nullptr, {}, 18, cancelled)) << LSU8(Error().detail);
  EXPECT_EQ(testfiles::ReadText(plain), "for the certificate's owner only\n");
  EXPECT_EQ(kvrdlg::RemoveUserCertificate(imported[0].data(), imported[0].size(), true),
            static_cast<DWORD>(ERROR_SUCCESS));
}

// The windows themselves, driven by messages as a person would use them; each
// leaves a screenshot beside the test program.
HWND FindShown(const wchar_t* windowClass) {
  for (int i = 0; i < 200; ++i) {
    HWND found = FindWindowW(windowClass, nullptr);
    if (found && IsWindowVisible(found)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// Reads at most 511 characters; the buffer starts empty, so nothing read gives an empty string.
std::wstring TextOf(HWND dialog, int id) {
  wchar_t text[512] = L"";
  GetDlgItemTextW(dialog, id, text, 512);
  return text;
}

// Waits until the status line of a dialog starts with one of the words.
bool WaitForStatus(HWND dialog, int id, const std::vector<std::wstring>& words) {
  // Up to 400 tries at 50 ms, about 20 s. rfind with a position of 0 only tests whether status
  // starts with word.
  for (int i = 0; i < 400; ++i) {
    const std::wstring status = TextOf(dialog, id);
    for (const std::wstring& word : words) {
      if (status.rfind(word, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Each tool runs on its own thread with its own TOstrelDyn, since its window blocks until it
// closes, and this thread drives the window by messages. No answer provider is registered on these
// instances.
TEST(ToolWindows, EachToolShowsItsWorkAndCloses) {
  TTestOwner owner{L"DialogTest.exe", L"software\\ostrel\\AMBRELTEST"};
  TScratchFolder scratch(L"tool windows");
  ASSERT_TRUE(scratch.Ready());
  for (const wchar_t* folder : {L"Reports", L"Reports\\2024", L"Photos", L"Backup Ω"})
    CreateDirectoryW(scratch.Path(folder).c_str(), nullptr);
  // Three groups: the two quarterly reports, the budget and its differently named copy, and the
  // dusk photo with its backup. The dawn photo matches them in size only.
  const std::pair<const wchar_t*, std::string> files[] = {
      {L"Reports\\Quarterly report Q3.docx", std::string(48000, 'q')},
      {L"Backup Ω\\Quarterly report Q3.docx", std::string(48000, 'q')},
      {L"Reports\\2024\\Budget 2024.xlsx", std::string(21000, 'b')},
      {L"Backup Ω\\Budget 2024 (copy).xlsx", std::string(21000, 'b')},
      {L"Photos\\Harbour at dusk.jpg", std::string(350000, 'p')},
      {L"Backup Ω\\Harbour at dusk.jpg", std::string(350000, 'p')},
      {L"Photos\\Harbour at dawn.jpg", std::string(350000, 'd')},
      {L"Reports\\Notes on the merger.txt", "the merger is planned for May\n"},
      {L"Reports\\2024\\Minutes March.txt", "the merger was discussed\n"},
  };
  for (const auto& [name, content] : files) ASSERT_TRUE(testfiles::WriteText(scratch.Path(name), content));

  // Duplicates: the scan fills the list; "Tick copies" leaves one of each group.
  auto shown = std::async(std::launch::async, [&] {
    TOstrelDyn dyn(owner);
    bool cancelled = false;
    return dyn.DYN_DoInputSchredder(nullptr, {scratch.Path()}, 12, cancelled);
  });
  HWND dialog = FindShown(KVRDLG_CLASS_DUPLICATES);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitForStatus(dialog, KVRDLG_ID_DUP_STATUS, {L"3 groups"}))
      << LSU8(TextOf(dialog, KVRDLG_ID_DUP_STATUS));
  HWND list = GetDlgItem(dialog, KVRDLG_ID_DUP_LIST);
  // Six items: three groups of two.
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 6);
  // Ticking the copies leaves one file unticked in each group, so three are ticked.
  SendMessageW(GetDlgItem(dialog, KVRDLG_ID_DUP_TICK), BM_CLICK, 0, 0);
  int ticked = 0;
  for (int i = 0; i < 6; ++i) {
    ticked += ListView_GetCheckState(list, i) ? 1 : 0;
    wchar_t name[MAX_PATH] = L"";
    ListView_GetItemText(list, i, 1, name, MAX_PATH);
    // Of files as old, the one with the shorter name stays: not the copy.
    if (std::wstring(name) == L"Budget 2024.xlsx") {
      EXPECT_FALSE(ListView_GetCheckState(list, i));
    }
  }
  EXPECT_EQ(ticked, 3);
  SaveScreenshot(dialog, "duplicates");
  // Closing with Cancel still makes the call return true, and no file is removed.
  SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  EXPECT_TRUE(shown.get());
  for (const auto& [name, content] : files) EXPECT_TRUE(testfiles::Exists(scratch.Path(name)));

  // Find: a pattern and a text; the results stream in; the status says how many.
  shown = std::async(std::launch::async, [&] {
    TOstrelDyn dyn(owner);
    bool cancelled = false;
    // The start folder is empty, and the dialog shows the selected Reports folder in its folder
    // field.
    return dyn.DYN_DoInputFindFile(nullptr, {scratch.Path(L"Reports")}, L"", cancelled);
  });
  dialog = FindShown(KVRDLG_CLASS_FIND_FILE);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(TextOf(dialog, KVRDLG_ID_FIND_FOLDER), scratch.Path(L"Reports"));
  SetDlgItemTextW(dialog, KVRDLG_ID_FIND_NAME, L"*.txt");
  SetDlgItemTextW(dialog, KVRDLG_ID_FIND_TEXT, L"merger");
  SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitForStatus(dialog, KVRDLG_ID_FIND_STATUS, {L"Found"}));
  // The two .txt files mention the merger, one of them in the 2024 subfolder, so the search
  // includes subfolders.
  EXPECT_EQ(TextOf(dialog, KVRDLG_ID_FIND_STATUS), L"Found 2 files.");
  ListView_SetItemState(GetDlgItem(dialog, KVRDLG_ID_FIND_LIST), 0, LVIS_SELECTED | LVIS_FOCUSED,
                        LVIS_SELECTED | LVIS_FOCUSED);
  SaveScreenshot(dialog, "find-files");
  SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  EXPECT_TRUE(shown.get());

  // The crypt assistant with the selection; closed without running.
  shown = std::async(std::launch::async, [&] {
    TOstrelDyn dyn(owner);
    bool cancelled = false;
    // files[0] and files[2] are the quarterly report and the budget, and the assistant's file list
    // must name the budget.
    dyn.DYN_DoInputCryptOst(nullptr, {scratch.Path(files[0].first), scratch.Path(files[2].first)}, 20,
                            cancelled);
    // Returns cancelled rather than the call's result, and expects it to be true after Cancel.
    return cancelled;
  });
  dialog = FindShown(KVRDLG_CLASS_CRYPT_ASSISTANT);
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(TextOf(dialog, KVRDLG_ID_CA_FILES).find(L"Budget 2024.xlsx"), std::wstring::npos);
  SaveScreenshot(dialog, "crypt-assistant");
  SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  EXPECT_TRUE(shown.get());
}

}  // namespace
