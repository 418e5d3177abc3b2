#include "ls/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ls/file.h"
#include "ls/path.h"
#include "ls/strings.h"
#include "ls/trace.h"

namespace {

using Names = std::vector<std::wstring>;

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A small tree in the temporary folder, removed afterwards:
//   a.txt (3)  b.CRP (10)  Grüße Ω.cr2 (5)
//   sub\c.txt (7)  sub\deep\d.crp (70000)
//   empty\ .
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Process ids come round again: the time keeps a folder of an earlier run apart.
    base_ = std::wstring(temp) + L"ambrel-walk-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    ASSERT_TRUE(CreateDirectoryW(base_.c_str(), nullptr));
    root_ = base_ + L"\\root";
    ASSERT_TRUE(file_.CreateDir(root_ + L"\\sub\\deep"));
    ASSERT_TRUE(file_.CreateDir(root_ + L"\\empty"));
    Write(root_ + L"\\a.txt", 3);
    Write(root_ + L"\\b.CRP", 10);
    Write(root_ + L"\\Grüße Ω.cr2", 5);
    Write(root_ + L"\\sub\\c.txt", 7);
    Write(root_ + L"\\sub\\deep\\d.crp", 70000);
  }
  void TearDown() override { TLSTree(owner_.get()).DoRemoveDirs(base_, 0, true); }

  static void Write(const std::wstring& path, size_t size) {
    HANDLE h = CreateFileW(LSLongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    const std::string content(size, 'w');
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(h);
  }

  bool Exists(const std::wstring& path) const {
    return GetFileAttributesW(LSLongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  static bool IsLink(const std::wstring& path) {
    const DWORD attr = GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  // The Unix name of a path under Wine (empty elsewhere). Only the folder is
  // converted, so a link at the end is named itself, never what it points to.
  static std::wstring UnixName(const std::wstring& path) {
    using TUnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<TUnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const TLSPathParts parts = LSSplitPath(path);
    char* folder = unixName ? unixName(parts.folder.c_str()) : nullptr;
    if (!folder) return {};
    const std::wstring name = LSW(folder) + L"/" + parts.name + parts.extension;
    HeapFree(GetProcessHeap(), 0, folder);
    return name;
  }

  // Whether done() comes true within a few seconds.
  template <class Done>
  static bool Eventually(Done done) {
    for (int i = 0; i < 250 && !done(); ++i) Sleep(20);
    return done();
  }

  // Runs a Unix program of /bin under Wine on the Unix names of the given paths;
  // false outside Wine or when it could not start. Wine may report the end of
  // the program before its work is seen: callers wait for its effect.
  static bool RunUnix(const std::wstring& program, const std::vector<std::wstring>& paths) {
    std::wstring command = program;
    for (const std::wstring& path : paths) {
      const std::wstring name = UnixName(path);
      if (name.empty()) return false;
      command += L" " + LSQuoteArgument(name);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring file = L"Z:\\bin\\" + program.substr(0, program.find(L' '));
    if (!CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      return false;
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }

  // A folder link at `link` to `target` where the system lets us make one: a
  // symbolic link of Windows, or under Wine (whose CreateSymbolicLinkW makes
  // nothing) a Unix symbolic link, which Wine lists as a linked folder.
  enum class TLinkKind { None, Windows, Unix };
  static TLinkKind MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && IsLink(link)) {
      return TLinkKind::Windows;
    }
    return RunUnix(L"ln -s", {target, link}) && Eventually([&] { return IsLink(link); }) ? TLinkKind::Unix
                                                                                         : TLinkKind::None;
  }

  TLSOwnerRef owner_{GetLSOwnerHandle(L"walk_test", nullptr, nullptr, false, nullptr), false};
  TLSFile file_{owner_.get()};
  std::wstring base_, root_;
};

TEST_F(WalkTest, ForEachEntryListsOneLevel) {
  std::map<std::wstring, TLSDirEntry> seen;
  ASSERT_TRUE(LSForEachEntry(root_ + L"\\", [&](const TLSDirEntry& entry) {
    seen[entry.name] = entry;
    return true;
  }));
  Names names;
  for (const auto& [name, entry] : seen) names.push_back(name);
  EXPECT_EQ(names, Sorted({L"a.txt", L"b.CRP", L"Grüße Ω.cr2", L"sub", L"empty"}));
  const TLSDirEntry& file = seen[L"Grüße Ω.cr2"];
  EXPECT_EQ(file.path, root_ + L"\\Grüße Ω.cr2");
  EXPECT_EQ(file.longPath, LSLongPath(root_) + L"\\Grüße Ω.cr2");
  EXPECT_EQ(file.relative, L"Grüße Ω.cr2");
  EXPECT_EQ(file.size, 5u);
  EXPECT_FALSE(file.IsFolder());
  EXPECT_NE(file.lastWriteTime.dwLowDateTime | file.lastWriteTime.dwHighDateTime, 0u);
  EXPECT_TRUE(seen[L"sub"].IsFolder());
  EXPECT_FALSE(seen[L"sub"].IsLink());

  // A folder met in a listing is listed through its entry: paths run on.
  Names below;
  ASSERT_TRUE(LSForEachEntry(seen[L"sub"], [&](const TLSDirEntry& entry) {
    below.push_back(entry.relative);
    return true;
  }));
  EXPECT_EQ(Sorted(below), Sorted({L"sub\\c.txt", L"sub\\deep"}));

  int calls = 0;
  EXPECT_TRUE(LSForEachEntry(root_, [&](const TLSDirEntry&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(LSForEachEntry(root_ + L"\\empty", [&](const TLSDirEntry&) { return false; }));

  for (const std::wstring& bad : {root_ + L"\\missing", root_ + L"\\a.txt", std::wstring()}) {
    SetLastError(0);
    EXPECT_FALSE(LSForEachEntry(bad, [](const TLSDirEntry&) { return true; })) << bad;
    EXPECT_NE(GetLastError(), 0u) << bad;
  }
}

TEST_F(WalkTest, CountsFilesByMaskThroughTheWholeTree) {
  struct Case {
    std::wstring mask;
    bool subFolders;
    uint64_t files, bytes;
  };
  const Case cases[] = {
      {L"*", true, 5, 70025},     {L"*.*", true, 5, 70025}, {L"*.crp", true, 2, 70010},
      {L"*.CR*", true, 3, 70015}, {L"?.txt", true, 2, 10},  {L"*.zip", true, 0, 0},
      {L"*", false, 3, 18},       {L"*.crp", false, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mask << (c.subFolders ? " with sub-folders" : ""));
    Names reported;
    std::vector<uint64_t> numbers;
    TLSDirFile counter(owner_.get(), [&](const std::wstring& path, uint64_t number) {
      reported.push_back(path);
      numbers.push_back(number);
      return true;
    });
    uint64_t count = 99;
    ASSERT_TRUE(counter.CountFiles(root_, &count, c.mask, c.subFolders));
    EXPECT_EQ(count, c.files);
    EXPECT_EQ(reported.size(), c.files);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1);

    if (c.subFolders) {
      TLSDirCount total;
      ASSERT_TRUE(counter.CountDirsAndFiles(root_, c.mask, &total));
      EXPECT_EQ(total.files, c.files);
      EXPECT_EQ(total.bytes, c.bytes);
      EXPECT_EQ(total.folders, 4u);  // root, sub, sub\deep, empty
    }
  }

  // A selection: a file and a folder add up; a file that does not match adds nothing.
  TLSDirFile counter(owner_.get());
  TLSDirCount total;
  ASSERT_TRUE(counter.CountDirsAndFiles(root_ + L"\\b.CRP", L"*.crp", &total));
  ASSERT_TRUE(counter.CountDirsAndFiles(root_ + L"\\a.txt", L"*.crp", &total));
  ASSERT_TRUE(counter.CountDirsAndFiles(root_ + L"\\sub", L"*.crp", &total));
  EXPECT_EQ(total.files, 2u);
  EXPECT_EQ(total.bytes, 70010u);
  EXPECT_EQ(total.folders, 2u);

  ClearLSError(owner_->ErrHandler());
  EXPECT_FALSE(counter.CountDirsAndFiles(root_ + L"\\missing", L"*", &total));
  uint64_t count = 7;
  EXPECT_FALSE(counter.CountFiles(root_ + L"\\a.txt", &count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(owner_->ErrHandler()->HasError());

  // The handler ends a count.
  TLSDirFile stopping(owner_.get(), [](const std::wstring&, uint64_t number) { return number < 2; });
  count = 0;
  EXPECT_FALSE(stopping.CountFiles(root_, &count));
  EXPECT_EQ(count, 2u);
}

// Records a walk as lines and checks that folders nest.
class Recorder : public TLSDirX2 {
 public:
  explicit Recorder(TLSOwner* owner) : TLSDirX2(owner) {}
  Names lines;
  size_t cancelAfterFiles = SIZE_MAX;
  size_t stopAfterFiles = SIZE_MAX;

 protected:
  bool OnDirIn(const TLSDirEntry& folder) override {
    lines.push_back(L"in " + folder.relative);
    open_.push_back(folder.relative);
    return true;
  }
  bool OnDirOut(const TLSDirEntry& folder) override {
    EXPECT_FALSE(open_.empty());
    if (!open_.empty()) {
      EXPECT_EQ(open_.back(), folder.relative);
      open_.pop_back();
    }
    lines.push_back(L"out " + folder.relative);
    return true;
  }
  bool OnFile(const TLSDirEntry& file) override {
    // A file lies in the folder entered last.
    EXPECT_EQ(LSSplitPath(file.relative).folder, open_.empty() ? L"" : open_.back());
    lines.push_back(L"file " + file.relative);
    if (++files_ == cancelAfterFiles) Cancel();
    return files_ != stopAfterFiles;
  }

 private:
  Names open_;
  size_t files_ = 0;
};

TEST_F(WalkTest, WalksInAndOutOfEveryFolderAndCanBeEnded) {
  Recorder all(owner_.get());
  ASSERT_TRUE(all.DoDirWalk(root_));
  EXPECT_EQ(Sorted(all.lines), Sorted({L"file a.txt", L"file b.CRP", L"file Grüße Ω.cr2", L"in sub",
                                       L"file sub\\c.txt", L"in sub\\deep", L"file sub\\deep\\d.crp",
                                       L"out sub\\deep", L"out sub", L"in empty", L"out empty"}));

  Recorder masked(owner_.get());
  ASSERT_TRUE(masked.DoDirWalk(root_, L"*.crp"));
  EXPECT_EQ(Sorted(masked.lines), Sorted({L"file b.CRP", L"in sub", L"in sub\\deep", L"file sub\\deep\\d.crp",
                                          L"out sub\\deep", L"out sub", L"in empty", L"out empty"}));

  struct Case {
    const char* what;
    size_t cancelAfter, stopAfter;
  };
  for (const Case& c : {Case{"cancelled", 2, SIZE_MAX}, Case{"a callback says stop", SIZE_MAX, 2}}) {
    SCOPED_TRACE(c.what);
    Recorder ended(owner_.get());
    ended.cancelAfterFiles = c.cancelAfter;
    ended.stopAfterFiles = c.stopAfter;
    SetLastError(0);
    EXPECT_FALSE(ended.DoDirWalk(root_));
    EXPECT_EQ(std::count_if(ended.lines.begin(), ended.lines.end(),
                            [](const std::wstring& line) { return line.starts_with(L"file "); }),
              2);
    EXPECT_EQ(ended.IsCancelled(), c.cancelAfter != SIZE_MAX);
    if (ended.IsCancelled()) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
      ended.lines.clear();
      EXPECT_FALSE(ended.DoDirWalk(root_));  // it stays cancelled
      EXPECT_TRUE(ended.lines.empty());
    }
  }

  // The path form of the same walk.
  struct PathRecorder : TLSDirX1 {
    using TLSDirX1::TLSDirX1;
    Names files;
    bool OnFile(const std::wstring& file) override {
      files.push_back(file);
      return true;
    }
  } paths(owner_.get());
  ASSERT_TRUE(paths.DoDirWalk(root_ + L"\\sub\\"));
  EXPECT_EQ(Sorted(paths.files), Sorted({root_ + L"\\sub\\c.txt", root_ + L"\\sub\\deep\\d.crp"}));

  ClearLSError(owner_->ErrHandler());
  EXPECT_FALSE(paths.DoDirWalk(root_ + L"\\missing"));
  EXPECT_TRUE(owner_->ErrHandler()->HasError());
}

TEST_F(WalkTest, LinksAreReportedButNeverFollowed) {
  const std::wstring outside = base_ + L"\\outside";
  const std::wstring link = root_ + L"\\link";
  ASSERT_TRUE(file_.CreateDir(outside));
  Write(outside + L"\\keep.txt", 4);
  const TLinkKind kind = MakeFolderLink(link, outside);
  if (kind == TLinkKind::None) GTEST_SKIP() << "this system cannot make folder links";
  // A file link only where it is one (Wine shows a Unix file link as a plain file).
  const std::wstring fileLink = root_ + L"\\file-link.txt";
  if (!CreateSymbolicLinkW(fileLink.c_str(), (outside + L"\\keep.txt").c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !IsLink(fileLink)) {
    DeleteFileW(fileLink.c_str());
  }

  bool sawLink = false;
  LSForEachEntry(root_, [&](const TLSDirEntry& entry) {
    if (entry.name == L"link") sawLink = entry.IsLink() && entry.IsFolder();
    return true;
  });
  EXPECT_TRUE(sawLink);

  Recorder walk(owner_.get());
  ASSERT_TRUE(walk.DoDirWalk(root_, L"keep.txt"));
  EXPECT_EQ(Sorted(walk.lines), Sorted({L"in sub", L"in sub\\deep", L"out sub\\deep", L"out sub", L"in empty",
                                        L"out empty", L"in link", L"out link"}));
  uint64_t count = 0;
  ASSERT_TRUE(TLSDirFile(owner_.get()).CountFiles(root_, &count, L"keep.txt"));
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(TLSDirFile(owner_.get()).CountFiles(link, &count));
  EXPECT_EQ(count, 0u);  // a linked folder is not entered, not even as the root

  // Removal takes the link, never what it points to. (Wine removes a Unix link
  // to a folder only by removing the folder it points to, when that is empty:
  // there the removal fails, and only the untouched target can be shown.)
  const bool removed = TLSTree(owner_.get()).DoRemoveDirs(root_, LS_WIPE_THREE, true);
  if (kind == TLinkKind::Windows) {
    EXPECT_TRUE(removed);
    EXPECT_FALSE(Exists(root_));
  } else {
    EXPECT_TRUE(RunUnix(L"rm", {link}));
    EXPECT_TRUE(Eventually([&] { return !Exists(link); }));
  }
  uint64_t size = 0;
  EXPECT_TRUE(file_.FileSize(outside + L"\\keep.txt", &size));
  EXPECT_EQ(size, 4u);
}

TEST_F(WalkTest, NamesTheSystemWouldChangeAndPathsBeyondMaxPath) {
  // A folder "x." next to "x": only reachable through the long-path form.
  const std::wstring dotted = LSLongPath(root_) + L"\\x.";
  const bool madeDotted = CreateDirectoryW(dotted.c_str(), nullptr) != FALSE;
  ASSERT_TRUE(file_.CreateDir(root_ + L"\\x"));
  Write(root_ + L"\\x\\sibling.txt", 1);
  if (madeDotted) Write(dotted + L"\\inner.txt", 1);
  // Deep enough that full paths pass MAX_PATH.
  std::wstring deep = root_ + L"\\long";
  for (int i = 0; i < 30; ++i) deep += L"\\" + std::wstring(12, static_cast<wchar_t>(L'a' + i % 26));
  ASSERT_TRUE(file_.CreateDir(deep));
  ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));
  Write(deep + L"\\bottom.crp", 9);

  uint64_t count = 0;
  ASSERT_TRUE(TLSDirFile(owner_.get()).CountFiles(root_, &count, L"*.crp"));
  EXPECT_EQ(count, 3u);
  Recorder walk(owner_.get());
  ASSERT_TRUE(walk.DoDirWalk(root_, L"inner.txt"));
  EXPECT_EQ(std::count(walk.lines.begin(), walk.lines.end(), L"file x.\\inner.txt"), madeDotted ? 1 : 0);

  if (madeDotted) {
    // Removing "x." leaves "x" alone.
    EXPECT_TRUE(TLSTree(owner_.get()).DoRemoveDirs(dotted, 0, true));
    EXPECT_FALSE(Exists(dotted));
    EXPECT_TRUE(Exists(root_ + L"\\x\\sibling.txt"));
  }
  EXPECT_TRUE(TLSTree(owner_.get()).DoRemoveDirs(root_ + L"\\long", LS_WIPE_ONCE, true));
  EXPECT_FALSE(Exists(root_ + L"\\long"));
}

// A removal that keeps what its policy names and records what it is told.
class KeepingTree : public TLSTree {
 public:
  explicit KeepingTree(TLSOwner* owner) : TLSTree(owner) {}
  std::vector<std::pair<std::wstring, int>> removed;
  std::wstring stopAt;
  bool stopByReport = false;

 protected:
  bool OnAskShouldDelete(const std::wstring& path) override {
    const std::wstring name = LSSplitPath(path).name + LSSplitPath(path).extension;
    return name != L"b.CRP" && name != L"deep";
  }
  TLSDeleteAnswer OnAskDeleteFile(const std::wstring& path) override {
    if (path.ends_with(L"a.txt")) return TLSDeleteAnswer::Keep;
    if (!stopByReport && !stopAt.empty() && path.ends_with(stopAt)) return TLSDeleteAnswer::Stop;
    return TLSDeleteAnswer::Delete;
  }
  bool OnRemoveDirs(const std::wstring& path, int index) override {
    if (stopByReport && !stopAt.empty() && path.ends_with(stopAt)) return false;
    removed.emplace_back(path, index);
    return true;
  }
};

TEST_F(WalkTest, RemovalKeepsWhatTheCallbacksKeepAndStopsWhenTold) {
  KeepingTree tree(owner_.get());
  ClearLSError(owner_->ErrHandler());
  EXPECT_TRUE(tree.DoRemoveDirs(root_, LS_WIPE_ONCE, true));
  EXPECT_FALSE(tree.WasStopped());
  EXPECT_FALSE(owner_->ErrHandler()->HasError());
  // Kept: b.CRP (policy), a.txt (answer), sub\deep with its file (policy), and
  // so sub and the root themselves.
  EXPECT_TRUE(Exists(root_ + L"\\a.txt"));
  EXPECT_TRUE(Exists(root_ + L"\\b.CRP"));
  EXPECT_TRUE(Exists(root_ + L"\\sub\\deep\\d.crp"));
  EXPECT_FALSE(Exists(root_ + L"\\Grüße Ω.cr2"));
  EXPECT_FALSE(Exists(root_ + L"\\sub\\c.txt"));
  EXPECT_FALSE(Exists(root_ + L"\\empty"));
  Names removed;
  for (size_t i = 0; i < tree.removed.size(); ++i) {
    EXPECT_EQ(tree.removed[i].second, static_cast<int>(i + 1));
    removed.push_back(tree.removed[i].first);
  }
  EXPECT_EQ(Sorted(removed), Sorted({root_ + L"\\Grüße Ω.cr2", root_ + L"\\sub\\c.txt"}));

  // A stop, by the question or by the report: what came before it is gone,
  // the rest stays, and it is a cancel, not a failure.
  for (bool byReport : {false, true}) {
    SCOPED_TRACE(byReport ? "report" : "question");
    Write(root_ + L"\\one.txt", 1);
    Write(root_ + L"\\two.txt", 1);
    KeepingTree stopping(owner_.get());
    stopping.stopAt = L"two.txt";
    stopping.stopByReport = byReport;
    ClearLSError(owner_->ErrHandler());
    EXPECT_FALSE(stopping.DoRemoveDirs(root_, 0, true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_TRUE(stopping.WasStopped());
    EXPECT_FALSE(owner_->ErrHandler()->HasError());
    EXPECT_TRUE(Exists(root_ + L"\\two.txt"));
    file_.RmvFile(root_ + L"\\one.txt", 0);
    file_.RmvFile(root_ + L"\\two.txt", 0);
  }
}

}  // namespace
