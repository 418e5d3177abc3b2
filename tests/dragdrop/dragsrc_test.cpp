// The drag source without a real drag: rendering on demand, the file list a
// receiver gets, the drop window and files dropped on it.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "helpers.h"
#include "ls/dragobjects.h"
#include "ls/file.h"

namespace {

// Each test gets a fresh owner, a recording callback and a drag source that reports to that
// callback; members are built in declaration order, so owner and callback exist before the source
// takes them.
struct DragSource : ::testing::Test {
  TestOwner owner;
  RecordingCallback callback;
  TLSDragSrc source{owner.owner, &callback};
};

TEST_F(DragSource, NothingIsPreparedWhileHoveringAndEveryEntryOnceAfterTheDrop) {
  const std::vector<std::wstring> paths = {L"C:\\Box\\TEMPBOX\\DRAG\\c.txt",
                                           L"C:\\Box\\TEMPBOX\\DRAG\\Grüße Ω.txt",
                                           L"C:\\Box\\TEMPBOX\\DRAG\\a folder"};
  // The origins come from 7 - i, so they are "7", "6" and "5"; the expected lines below pair each
  // path with its own origin and its index.
  for (size_t i = 0; i < paths.size(); ++i) ASSERT_TRUE(source.AddDragFile(paths[i], std::to_wstring(7 - i)));
  auto* data = new TLSFileDataObject(&source);

  HRESULT hr = S_OK;
  // Before the drop is accepted, a receiver asking for CF_HDROP while hovering gets
  // DV_E_FORMATETC, and no PrepareFile call is made.
  EXPECT_TRUE(GetFileNames(data, &hr).empty());
  EXPECT_EQ(hr, DV_E_FORMATETC);
  EXPECT_TRUE(callback.calls.empty());
  EXPECT_FALSE(source.GetPrepared());

  // Accepting the drop unlocks only the file list; CF_TEXT is still refused, because the file data
  // object offers no text.
  source.SetDropAccepted(true);
  FORMATETC text = FormatOf(CF_TEXT);
  STGMEDIUM medium{};
  EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
  EXPECT_TRUE(callback.calls.empty());

  // The second request adds no calls, so the expected list below has exactly one prepare line per
  // entry.
  for (int request = 0; request < 2; ++request) {  // asked twice: prepared once
    EXPECT_EQ(GetFileNames(data, &hr), paths);
    EXPECT_EQ(hr, S_OK);
  }
  EXPECT_TRUE(source.GetPrepared());
  // Line format is "prepare path origin index/count", e.g. the second entry is prepared with
  // origin 6 as index 1 of 3.
  const std::vector<std::wstring> expected = {L"prepare " + paths[0] + L" 7 0/3",
                                              L"prepare " + paths[1] + L" 6 1/3",
                                              L"prepare " + paths[2] + L" 5 2/3"};
  EXPECT_EQ(callback.calls, expected);

  data->Detach();  // the drag is over: a receiver that kept the object gets nothing
  EXPECT_TRUE(GetFileNames(data, &hr).empty());
  EXPECT_EQ(hr, DV_E_FORMATETC);
  data->Release();
}

// Paths are compared without regard to case, so c:\d\a equals C:\D\A, and the list keeps the first
// spelling; before an entry is prepared, OnDuplicateFile is asked once for each later equal path.
TEST_F(DragSource, EqualPathsAreListedOnceAndTheLastPreparedWins) {
  struct Row {
    const char* what;
    std::vector<std::wstring> paths;
    // What OnDuplicateFile answers: true keeps the earlier entry's preparation, false skips it, as
    // the second row shows with no prepare line for C:\D\A.
    bool duplicateAnswer;
    int failAt;  // PrepareFile answers false for this index (-1: never)
    std::vector<std::wstring> names;
    std::vector<std::wstring> calls;
  };
  // Third row traced: entry 0 (X) has two later equals, so two duplicate questions precede its
  // preparation; entry 1 (x) has one later equal, so one question; entry 2 has none. Fourth row: b
  // repeats B and is left out of the names, A.txt is not equal to A, and the failure at index 1
  // stops after preparing B.
  const Row rows[] = {
      {"a later equal path",
       {L"C:\\D\\A", L"C:\\D\\B", L"c:\\d\\a"},
       true,
       -1,
       {L"C:\\D\\A", L"C:\\D\\B"},
       {L"duplicate c:\\d\\a", L"prepare C:\\D\\A 0 0/3", L"prepare C:\\D\\B 1 1/3",
        L"prepare c:\\d\\a 2 2/3"}},
      {"the hook skips the earlier one",
       {L"C:\\D\\A", L"C:\\D\\B", L"c:\\d\\a"},
       false,
       -1,
       {L"C:\\D\\A", L"C:\\D\\B"},
       {L"duplicate c:\\d\\a", L"prepare C:\\D\\B 1 1/3", L"prepare c:\\d\\a 2 2/3"}},
      {"three times the same",
       {L"C:\\D\\X", L"C:\\D\\x", L"C:\\D\\X"},
       true,
       -1,
       {L"C:\\D\\X"},
       {L"duplicate C:\\D\\x", L"duplicate C:\\D\\X", L"prepare C:\\D\\X 0 0/3", L"duplicate C:\\D\\X",
        L"prepare C:\\D\\x 1 1/3", L"prepare C:\\D\\X 2 2/3"}},
      {"a failure ends the preparing, not the list",
       {L"C:\\D\\A", L"C:\\D\\B", L"C:\\D\\C", L"C:\\D\\b", L"C:\\D\\A.txt"},
       true,
       1,
       {L"C:\\D\\A", L"C:\\D\\B", L"C:\\D\\C", L"C:\\D\\A.txt"},
       {L"prepare C:\\D\\A 0 0/5", L"duplicate C:\\D\\b", L"prepare C:\\D\\B 1 1/5"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The same source is reused for every row, so its files, its prepared flag and the callback's
    // record are reset first.
    callback.calls.clear();
    callback.duplicateAnswer = row.duplicateAnswer;
    // The lambda holds a reference to this row, which lives for the whole iteration in which the
    // answer is used.
    callback.prepareAnswer = [&](int index) { return index != row.failAt; };
    source.ClearDragFiles();
    source.SetPrepared(false);
    for (size_t i = 0; i < row.paths.size(); ++i)
      ASSERT_TRUE(source.AddDragFile(row.paths[i], std::to_wstring(i)));
    source.SetDropAccepted(true);
    auto* data = new TLSFileDataObject(&source);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(GetFileNames(data, &hr), row.names);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(callback.calls, row.calls);
    data->Release();
  }
}

TEST_F(DragSource, PathsThatDoNotFitASlotAreRefused) {
  // "C:\" is 3 characters plus 507, giving 510: the longest path a slot takes; the rows show the
  // origin text has the same 510 limit.
  const std::wstring fits = L"C:\\" + std::wstring(507, L'x');  // 510 characters
  struct Row {
    std::wstring path, origin;
    bool taken;
  };
  const Row rows[] = {
      {fits, std::wstring(510, L'1'), true},
      {fits + L"x", L"1", false},
      {L"", L"1", false},
      {L"C:\\a", std::wstring(511, L'1'), false},
  };
  for (const Row& row : rows) {
    // A refused path must leave the list unchanged, and a taken one adds exactly one entry.
    const size_t before = source.GetDragFiles().size();
    EXPECT_EQ(source.AddDragFile(row.path, row.origin), row.taken) << row.path.size();
    EXPECT_EQ(source.GetDragFiles().size(), before + (row.taken ? 1 : 0));
  }
  // Only the first row is taken, so the last entry is the 510-character path, and it starts
  // without its skip flag.
  EXPECT_EQ(source.GetDragFiles().back().dragPath, fits);
  EXPECT_FALSE(source.GetDragFiles().back().skip);
  source.ClearDragFiles();
  EXPECT_TRUE(source.GetDragFiles().empty());
}

TEST_F(DragSource, NothingToDragStartsNoDrag) {
  // With no files added and empty text, neither call starts a drag or asks the callback anything.
  EXPECT_EQ(source.DoDragFileList(), LS_DRAG_NONE);
  EXPECT_EQ(source.DoDragText(L""), LS_DRAG_NONE);
  EXPECT_TRUE(callback.calls.empty());
}

// WS_EX_ACCEPTFILES is the extended style a window carries while it accepts WM_DROPFILES, so this
// reads whether the source has made the window a drop window.
bool AcceptsFiles(HWND window) { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0; }

// Two popup windows that are never shown; they exist only to carry the style, and the destructor
// removes them even if a test assertion returns early.
struct Windows {
  HWND first =
      CreateWindowExW(0, L"STATIC", L"first", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND second =
      CreateWindowExW(0, L"STATIC", L"second", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ~Windows() {
    DestroyWindow(first);
    DestroyWindow(second);
  }
};

TEST_F(DragSource, OnlyTheDropWindowAcceptsFiles) {
  Windows windows;
  HWND first = windows.first, second = windows.second;
  struct Step {
    std::function<void()> action;
    bool firstAccepts, secondAccepts;
  };
  // At most one window accepts at a time: choosing a new window withdraws the old one, disabling
  // withdraws without forgetting the window, enabling restores it, and a null window leaves
  // nothing to restore.
  const Step steps[] = {
      {[&] { source.SetDropWindow(first); }, true, false},
      {[&] { source.SetDropWindow(second); }, false, true},
      {[&] { source.DisableDropTarget(); }, false, false},  // while a drag runs
      {[&] { source.EnableDropTarget(); }, false, true},
      {[&] { source.SetDropWindow(nullptr); }, false, false},
      {[&] { source.EnableDropTarget(); }, false, false},  // no window: nothing to enable
      {[&] { source.SetDropWindow(first); }, true, false},
  };
  int i = 0;
  for (const Step& step : steps) {
    step.action();
    EXPECT_EQ(AcceptsFiles(first), step.firstAccepts) << i;
    EXPECT_EQ(AcceptsFiles(second), step.secondAccepts) << i++;
  }
  {
    // A second source without a callback still marks its window; its scope ends at the closing
    // brace, which runs its destructor.
    TLSDragSrc other(owner.owner, nullptr);
    other.SetDropWindow(second);
    EXPECT_TRUE(AcceptsFiles(second));
  }
  EXPECT_FALSE(AcceptsFiles(second));  // withdrawn when the object goes
}

// A drop handle as the shell makes it: DROPFILES and the names, wide or ANSI.
HGLOBAL MakeDrop(const std::vector<std::wstring>& names, bool wide) {
  // The header and names are built in one std::string so they are contiguous; pFiles set to the
  // header size places the first name right after it.
  std::string bytes(sizeof(DROPFILES), '\0');
  auto* header = reinterpret_cast<DROPFILES*>(bytes.data());
  header->pFiles = sizeof(DROPFILES);
  header->fWide = wide;
  for (const auto& name : names) {
    if (wide) {
      // Each wide name is copied with its terminating zero, (size + 1) * sizeof(wchar_t) bytes.
      bytes.append(reinterpret_cast<const char*>(name.c_str()), (name.size() + 1) * sizeof(wchar_t));
    } else {
      const std::string ansi(name.begin(), name.end());  // the tests give ASCII names here
      bytes.append(ansi.c_str(), ansi.size() + 1);
    }
  }
  // The extra zero character after the last name forms the double zero that ends the list; with no
  // names it is the whole list.
  bytes.append(wide ? sizeof(wchar_t) : 1, '\0');
  // The handle goes to whoever receives it as WM_DROPFILES; drops the hook handles are finished
  // there, and the one it leaves is freed with DragFinish at the end.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  return memory;
}

std::wstring TempFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  // GetTempPathW returns the folder with a trailing backslash, so the name is appended directly;
  // an already existing folder makes SHCreateDirectoryExW fail, which is ignored so reruns reuse
  // it.
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + name;
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return folder;
}

void Touch(const std::wstring& path) {
  // CREATE_ALWAYS creates an empty file or truncates an existing one.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path.size();
  CloseHandle(file);
}

TEST(DroppedFiles, ExistingFilesAndFoldersReachDropFiles) {
  TestOwner owner;
  RecordingCallback callback;
  TLSAppMessageHook hook;
  // Passing true makes the factory fill the hook; the second instance below passes false and
  // leaves its hook empty.
  TLSDragSrcIF* source = CreateDragSrcIFInstance(owner.owner, &hook, true, &callback);
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(hook);
  Windows windows;
  source->SetDropWindow(windows.first);

  const std::wstring folder = TempFolder(L"ambrel-dropped");
  const std::wstring file = folder + L"\\Grüße Ω.txt";
  const std::wstring plain = folder + L"\\plain.txt";
  const std::wstring sub = folder + L"\\Ordner";
  CreateDirectoryW(sub.c_str(), nullptr);
  Touch(file);
  Touch(plain);
  // An existing file whose name does not fit a slot: refused, never cut short.
  std::wstring deep = folder;
  // Each pass adds a 61-character level until the path passes 560 characters, and each level is
  // created on its own, since CreateDirectoryW makes only the last folder of a path.
  while (deep.size() < 560) {
    deep += L"\\" + std::wstring(60, L'd');
    CreateDirectoryW(LSLongPath(deep).c_str(), nullptr);
  }
  Touch(LSLongPath(deep + L"\\long.txt"));
  const std::wstring missing = folder + L"\\missing.txt";

  struct Row {
    const char* what;
    std::vector<std::wstring> dropped;
    bool wide;
    std::vector<std::wstring> taken;
  };
  // Missing names are dropped silently, the over-long file is refused, folders count like files,
  // and ANSI names are read too; the last row shows DropFiles is still called with an empty list.
  const Row rows[] = {
      {"wide names", {missing, file, deep + L"\\long.txt", sub}, true, {file, sub}},
      {"ANSI names", {plain, missing}, false, {plain}},
      {"nothing that exists", {missing}, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    callback.calls.clear();
    // The drop handle travels in wParam, as in a real WM_DROPFILES.
    MSG msg{windows.first, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(row.dropped, row.wide)), 0};
    bool handled = false;
    hook(msg, handled);
    EXPECT_TRUE(handled);  // the drop handle is finished: no window may see it again
    EXPECT_EQ(source->GetDroppedFiles(), row.taken);
    std::wstring line = L"drop ";
    // Built the same way RecordingCallback::DropFiles builds its line; an empty list gives "drop "
    // with its trailing space.
    for (size_t i = 0; i < row.taken.size(); ++i) line += (i ? L"|" : L"") + row.taken[i];
    EXPECT_EQ(callback.calls, std::vector<std::wstring>{line});
  }

  // Other messages, and drops on other windows, are left alone.
  callback.calls.clear();
  HGLOBAL other = MakeDrop({file}, true);
  for (MSG msg : {MSG{windows.second, WM_DROPFILES, reinterpret_cast<WPARAM>(other), 0},
                  MSG{windows.first, WM_PAINT, reinterpret_cast<WPARAM>(other), 0}}) {
    // handled starts true, so the hook must set it false itself for messages it leaves alone.
    bool handled = true;
    hook(msg, handled);
    EXPECT_FALSE(handled);
  }
  EXPECT_TRUE(callback.calls.empty());
  // Asking with 0xFFFFFFFF returns the file count; the handle is still valid because the hook did
  // not finish it.
  EXPECT_EQ(DragQueryFileW(static_cast<HDROP>(other), 0xFFFFFFFF, nullptr, 0), 1u);  // still ours
  DragFinish(static_cast<HDROP>(other));

  // Freeing the source withdraws the style from its drop window; a null instance is refused with
  // false.
  EXPECT_TRUE(FreeDragSrcIFInstance(source));
  EXPECT_FALSE(FreeDragSrcIFInstance(nullptr));
  EXPECT_FALSE(AcceptsFiles(windows.first));
  TLSAppMessageHook untouched;
  TLSDragSrcIF* plainSource = CreateDragSrcIFInstance(owner.owner, &untouched, false, nullptr);
  EXPECT_FALSE(untouched);
  FreeDragSrcIFInstance(plainSource);
  // Removes the test folder with the deep tree and the files made above.
  EXPECT_TRUE(TLSTree(owner.owner).DoRemoveDirs(folder, LS_WIPE_DELETE, true));
}

}  // namespace
