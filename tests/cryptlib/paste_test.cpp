// Paste (menu commands 21, 33 and 34) through the dispatcher, as one table:
// what the folders hold afterwards, which questions came, and whether the
// moved sources went.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "fixture.h"
#include "kvr/tools.h"
#include "cryptdir.h"
#include "ls/file.h"
#include "handles/handle.h"
#include "ls/path.h"
#include "ostrelthread.h"
#include "paste.h"
#include "test_child.h"

namespace {

using namespace cryptlib_test;

// Fixture for the paste commands: it runs each case through the dispatcher thread, records every
// dialog kind in dialogs, and reads the folder back as "relative=content" lines so a whole case is
// checked with one comparison.
struct Paste : CryptFixture {
  Paste() {
    // Moved sources are overwritten before they go, so a move copies first.
    SetCrypt(L"KILLSAVE", 1);
    // GoOn gets this fixture as its context, so every dialog the dispatcher raises during a case
    // is pushed onto this fixture's dialogs list.
    dyn.DYN_SetAnswerProvider(&GoOn, this);
  }

  // Every yes/no/all question is answered "yes" (go on); other dialogs are cancelled.
  static int WINAPI GoOn(void* context, KVRDlgRequest* request) {
    // The kind is recorded before the check below, so cancelled dialogs also count towards a
    // case's questions.
    static_cast<Paste*>(context)->dialogs.push_back(request->kind);
    if (request->kind != KVRDLG_KIND_YES_NO_ALL) return KVRDLG_CANCEL;
    request->answer = KVRDLG_EVENT_YES;
    return KVRDLG_OK;
  }

  // An empty relative path yields the folder unchanged; appending an empty path with operator/
  // would add a trailing separator and break the path comparisons in the probes.
  std::wstring At(const std::wstring& relative) const {
    return relative.empty() ? folder.wstring() : (folder / relative).wstring();
  }
  // Every file below the folder as "relative=content".
  std::vector<std::wstring> Tree() const {
    std::vector<std::wstring> files;
    // The order follows FilesBelow, and each case's after list is written in that same order, so
    // the vectors compare element by element.
    for (const std::wstring& file : testfiles::FilesBelow(folder.wstring())) {
      // For example, a file dst\a.txt holding "A" becomes the line "dst\a.txt=A".
      files.push_back(file + L"=" + LSW(testfiles::ReadText(At(file))));
    }
    return files;
  }
  // The file's identity: a moved file keeps it, a copy gets a new one.
  static uint64_t Identity(const std::wstring& path) {
    // Only FILE_READ_ATTRIBUTES is asked for, with read and delete sharing, so taking the identity
    // neither changes the file nor blocks a later move or removal.
    const TLSHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    // Zero means the file could not be opened; the check at the end of the case rejects a zero
    // identity, so a missing source cannot pass as "same identity".
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return 0;
    // The two halves of the file index form one number, for example high 1 and low 5 give
    // 0x100000005; a rename on the same volume keeps it, while a copy gets a new one.
    return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  // Trailing separators are stripped first, so "…\dst\S\" and "…\dst\S" count as the same place in
  // the link and write-protection probes.
  static bool Same(const std::wstring& a, const std::wstring& b) {
    return LSIsSamePath(LSRemoveTrailingSeparator(a), LSRemoveTrailingSeparator(b));
  }
  // Writes a numeric value under the owner's SETTINGS\PASTE section of the current user; cases use
  // it to switch single options to 1.
  void SetPaste(const wchar_t* name, DWORD value) {
    TLSReg(owner).SetNumber(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, L"SETTINGS\\PASTE"), name,
                            value);
  }
};

// Each case builds a tree, pastes entries into a target with command 21, 33 or 34, then checks the
// tree, the result, the dialog count, file identities and link messages.
TEST_F(Paste, CopyMoveAndMirrorKeepTheUsersFiles) {
  // The defaults let early cases use short positional initializers; the link cases use designated
  // initializers and set only what differs.
  struct Case {
    const char* what;
    DWORD code;
    std::vector<std::wstring> before;   // "relative=content"
    std::vector<std::wstring> entries;  // relative
    std::wstring target;                // relative; empty: the folder itself
    std::vector<std::wstring> after;
    bool ok = true;
    std::vector<const wchar_t*> settings = {};  // "SETTINGS\PASTE" values set to 1
    const wchar_t* locked = nullptr;            // a source held open by another program meanwhile
    bool cutByAnotherProgram = false;           // the entries come from the clipboard
    std::vector<std::pair<const wchar_t*, const wchar_t*>> moved = {};  // source, target: one file
    // The number of dialogs of any kind that GoOn is expected to see.
    size_t questions = 0;
    const wchar_t* writeProtected = nullptr;                            // a folder that cannot be written
    std::vector<std::pair<const wchar_t*, const wchar_t*>> links = {};  // folder links: at, to
    const wchar_t* linkByHandle = nullptr;    // a folder that only its handle shows as a link
    std::vector<const wchar_t*> toldOf = {};  // folders the user hears were left out as links
  } const cases[] = {
      {"a file pasted onto itself", 21, {L"x\\a.txt=A"}, {L"x\\a.txt"}, L"x", {L"x\\a.txt=A"}},
      {"a file moved onto itself stays", 33, {L"x\\a.txt=A"}, {L"x\\a.txt"}, L"x", {L"x\\a.txt=A"}},
      {"a folder moved onto itself stays",
       33,
       {L"x\\F\\a.txt=A", L"x\\F\\s\\b.txt=B"},
       {L"x\\F"},
       L"x",
       {L"x\\F\\a.txt=A", L"x\\F\\s\\b.txt=B"}},
      {"files of several folders land side by side, a folder below the common one",
       21,
       {L"src\\a.txt=A", L"src\\sub\\b.txt=B", L"src\\sub\\F\\c.txt=C"},
       {L"src\\a.txt", L"src\\sub\\b.txt", L"src\\sub\\F"},
       L"dst",
       {L"dst\\a.txt=A", L"dst\\b.txt=B", L"dst\\sub\\F\\c.txt=C", L"src\\a.txt=A", L"src\\sub\\F\\c.txt=C",
        L"src\\sub\\b.txt=B"}},
      {"a backup beside an older one",
       21,
       {L"src\\a.txt=new", L"dst\\a.txt=old", L"dst\\a.txt.bak=older"},
       {L"src\\a.txt"},
       L"dst",
       {L"dst\\a.txt=new", L"dst\\a.txt.001.bak=old", L"dst\\a.txt.bak=older", L"src\\a.txt=new"},
       true,
       {L"PASTE_WITHBACKUP"}},
      {"a folder moved into a folder inside it",
       33,
       {L"A\\f.txt=F", L"A\\s\\g.txt=G", L"A\\in\\old.txt=O"},
       {L"A"},
       L"A\\in",
       {L"A\\in\\A\\f.txt=F", L"A\\in\\A\\s\\g.txt=G", L"A\\in\\old.txt=O"},
       true,
       {},
       nullptr,
       false,
       {{L"A\\f.txt", L"A\\in\\A\\f.txt"}}},
      {"a mirror removes what the source lacks, only in its own folder",
       34,
       {L"src\\S\\keep.txt=new", L"src\\S\\sub\\k.txt=K", L"dst\\S\\keep.txt=old", L"dst\\S\\extra.txt=E",
        L"dst\\S\\sub\\gone.txt=G", L"dst\\other.txt=O"},
       {L"src\\S"},
       L"dst",
       {L"dst\\S\\keep.txt=new", L"dst\\S\\sub\\k.txt=K", L"dst\\other.txt=O", L"src\\S\\keep.txt=new",
        L"src\\S\\sub\\k.txt=K"},
       true,
       {L"DONT_ASK"}},
      {"a mirror never removes its own source",
       34,
       {L"M\\M\\a.txt=A", L"M\\b.txt=B"},
       {L"M\\M"},
       L"",
       {L"M\\M\\a.txt=A", L"M\\a.txt=A"}},
      {"a mirror of a source folder that is gone removes nothing",
       34,
       {L"dst\\Gone\\x.txt=X"},
       {L"src\\Gone"},
       L"dst",
       {L"dst\\Gone\\x.txt=X"}},
      {"one failing file of a move wipes no source",
       33,
       {L"src\\a.txt=A", L"src\\b.txt=B", L"src\\F\\c.txt=C"},
       {L"src\\a.txt", L"src\\b.txt", L"src\\F"},
       L"dst",
       {L"dst\\F\\c.txt=C", L"dst\\a.txt=A", L"src\\F\\c.txt=C", L"src\\a.txt=A", L"src\\b.txt=B"},
       false,
       {},
       L"src\\b.txt",
       false,
       {},
       1},
      {"a move out of a write-protected folder touches nothing",
       33,
       {L"src\\a.txt=A", L"dst\\a.txt=old"},
       {L"src\\a.txt"},
       L"dst",
       {L"dst\\a.txt=old", L"src\\a.txt=A"},
       false,
       {L"PASTE_WITHBACKUP"},
       nullptr,
       false,
       {},
       0,
       L"src"},
      {"a cut list of another program",
       21,
       {L"src\\a.txt=A", L"src\\F\\b.txt=B"},
       {L"src\\a.txt", L"src\\F"},
       L"dst",
       {L"dst\\F\\b.txt=B", L"dst\\a.txt=A"},
       true,
       {},
       nullptr,
       true},
      // A sub-folder of the target that is a link (planted by someone who can
      // write the target folder): nothing is made, listed or removed through
      // it, the sources stay, and the user hears which folder was left out.
      {.what = "a copy into a target sub-folder that is a link",
       .code = 21,
       .before = {L"src\\S\\a.txt=new", L"src\\S\\sub\\k.txt=K", L"outside\\a.txt=victim",
                  L"outside\\keep.txt=mine"},
       .entries = {L"src\\S"},
       .target = L"dst",
       .after = {L"outside\\a.txt=victim", L"outside\\keep.txt=mine", L"src\\S\\a.txt=new",
                 L"src\\S\\sub\\k.txt=K"},
       .links = {{L"dst\\S", L"outside"}},
       .toldOf = {L"dst\\S"}},
      {.what = "a move into a target sub-folder that is a link",
       .code = 33,
       .before = {L"src\\S\\a.txt=new", L"src\\S\\sub\\k.txt=K", L"outside\\a.txt=victim",
                  L"outside\\keep.txt=mine"},
       .entries = {L"src\\S"},
       .target = L"dst",
       .after = {L"outside\\a.txt=victim", L"outside\\keep.txt=mine", L"src\\S\\a.txt=new",
                 L"src\\S\\sub\\k.txt=K"},
       .links = {{L"dst\\S", L"outside"}},
       .toldOf = {L"dst\\S"}},
      {.what = "a mirror into a target sub-folder that is a link",
       .code = 34,
       .before = {L"src\\S\\a.txt=new", L"src\\S\\sub\\k.txt=K", L"outside\\a.txt=victim",
                  L"outside\\keep.txt=mine"},
       .entries = {L"src\\S"},
       .target = L"dst",
       .after = {L"outside\\a.txt=victim", L"outside\\keep.txt=mine", L"src\\S\\a.txt=new",
                 L"src\\S\\sub\\k.txt=K"},
       .settings = {L"DONT_ASK"},
       .links = {{L"dst\\S", L"outside"}},
       .toldOf = {L"dst\\S"}},
      {.what = "a mirror whose target holds a link deeper down, and one the source lacks",
       .code = 34,
       .before = {L"src\\S\\a.txt=new", L"src\\S\\sub\\k.txt=K", L"dst\\S\\old.txt=O",
                  L"outside\\a.txt=victim", L"outside\\keep.txt=mine"},
       .entries = {L"src\\S"},
       .target = L"dst",
       .after = {L"dst\\S\\a.txt=new", L"outside\\a.txt=victim", L"outside\\keep.txt=mine",
                 L"src\\S\\a.txt=new", L"src\\S\\sub\\k.txt=K"},
       .settings = {L"DONT_ASK"},
       .links = {{L"dst\\S\\sub", L"outside"}, {L"dst\\S\\extra", L"outside"}},
       .toldOf = {L"dst\\S\\sub", L"dst\\S\\extra"}},
      // The same where only the folder's handle shows the link (a name swapped
      // after it was listed; Windows' own links show in both).
      {.what = "a mirror into a target sub-folder whose handle shows a link",
       .code = 34,
       .before = {L"src\\S\\a.txt=new", L"dst\\S\\a.txt=victim", L"dst\\S\\keep.txt=mine"},
       .entries = {L"src\\S"},
       .target = L"dst",
       .after = {L"dst\\S\\a.txt=victim", L"dst\\S\\keep.txt=mine", L"src\\S\\a.txt=new"},
       .settings = {L"DONT_ASK"},
       .linkByHandle = L"dst\\S",
       .toldOf = {L"dst\\S"}},
      {.what = "a move into a target sub-folder whose handle shows a link",
       .code = 33,
       .before = {L"src\\S\\a.txt=new", L"dst\\S\\a.txt=victim"},
       .entries = {L"src\\S"},
       .target = L"dst",
       .after = {L"dst\\S\\a.txt=victim", L"src\\S\\a.txt=new"},
       .linkByHandle = L"dst\\S",
       .toldOf = {L"dst\\S"}},
      {.what = "a mirror never removes through a folder the source lacks whose handle shows a link",
       .code = 34,
       .before = {L"src\\S\\a.txt=new", L"dst\\S\\extra\\x.txt=X"},
       .entries = {L"src\\S"},
       .target = L"dst",
       .after = {L"dst\\S\\a.txt=new", L"dst\\S\\extra\\x.txt=X", L"src\\S\\a.txt=new"},
       .settings = {L"DONT_ASK"},
       .linkByHandle = L"dst\\S\\extra",
       .toldOf = {L"dst\\S\\extra"}},
  };
  // Every case starts from an empty folder with no paste settings, so nothing left by one case can
  // decide the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(folder);
    std::filesystem::create_directories(folder);
    // Deleting the whole key drops every option an earlier case set; only this case's settings are
    // then written back.
    TLSReg(owner).DelRegKey(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, L"SETTINGS\\PASTE"));
    for (const wchar_t* name : c.settings) SetPaste(name, 1);
    for (const std::wstring& file : c.before) {
      // The split is at the first '=', so a path must not contain '=' while the content may.
      const size_t is = file.find(L'=');
      std::filesystem::create_directories(std::filesystem::path(At(file.substr(0, is))).parent_path());
      ASSERT_TRUE(testfiles::WriteText(At(file.substr(0, is)), LSU8(file.substr(is + 1))));
    }
    // The target is created even when it is the folder itself or has no files in before, so a
    // paste always has an existing destination.
    std::filesystem::create_directories(At(c.target));
    // The && stops at the first failed link; the case is then skipped with a printed note rather
    // than failing on systems that cannot make folder links.
    bool linked = true;
    for (const auto& [at, to] : c.links) {
      std::filesystem::create_directories(std::filesystem::path(At(at)).parent_path());
      linked = linked && testfiles::MakeFolderLink(At(at), At(to));
    }
    if (!linked) {
      std::printf("skipped \"%s\": this system cannot make folder links\n", c.what);
      continue;
    }
    const std::wstring linkByHandle = c.linkByHandle ? At(c.linkByHandle) : std::wstring();
    // The probe reports a link only for the one path named in linkByHandle, so that folder looks
    // like a link only when checked through its handle; the lambda captures a local by reference
    // and is cleared again before the iteration ends.
    SetLSFolderHandleProbe(
        [&](HANDLE, const std::wstring& path) { return !linkByHandle.empty() && Same(path, linkByHandle); });
    {
      // The list is cleared while holding seenMutex, so this clear does not overlap other code
      // that takes the same lock around messages.
      std::lock_guard lock(seenMutex);
      messages.clear();
    }
    std::vector<std::wstring> entries;
    for (const std::wstring& entry : c.entries) entries.push_back(At(entry));
    std::map<std::wstring, uint64_t> identities;
    // Identities are taken before the paste; afterwards the target must carry the same index to
    // prove the file was moved rather than copied.
    for (const auto& [source, target] : c.moved) identities[source] = Identity(At(source));

    std::vector<std::wstring> selection = entries;
    std::optional<std::wstring> target = At(c.target);
    // A helper process puts the entries on the clipboard as a cut; the selection then becomes only
    // the target folder and the explicit target is dropped, so the dispatcher takes its entries
    // from the clipboard.
    if (c.cutByAnotherProgram) {
      std::wstring arguments = L"cut";
      for (const std::wstring& entry : entries) arguments += L" \"" + entry + L"\"";
      TTestChild peer(L"clipboard_peer.exe", arguments);
      ASSERT_TRUE(peer.Started());
      // The helper gets up to 30 seconds and must exit with 0; any other result ends the test
      // before the paste is run.
      ASSERT_EQ(WaitForSingleObject(peer.Process(), 30000), WAIT_OBJECT_0);
      DWORD exitCode = 1;
      ASSERT_TRUE(GetExitCodeProcess(peer.Process(), &exitCode));
      ASSERT_EQ(exitCode, 0u);
      selection = {*target};  // the folder pasted into, as the shell hands it over
      target.reset();
    }
    // With share mode 0 the locked source cannot be read or removed during the paste; without a
    // lock the handle is simply invalid.
    TLSHandle held(
        c.locked ? CreateFileW(At(c.locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                 : INVALID_HANDLE_VALUE);
    const std::wstring writeProtected = c.writeProtected ? At(c.writeProtected) : std::wstring();
    // Only the one named folder reports write protection; an empty name matches no place.
    kvrcrypt::SetWriteProtectionTest(
        [&](const std::wstring& place) { return !writeProtected.empty() && Same(place, writeProtected); });
    dialogs.clear();
    // The flag starts as true, so the later check that it is false passes only if DoExecuteCrypt
    // itself clears it.
    bool cancelled = true;
    kvrcrypt::TOstrelThread thread(owner);
    const bool ok =
        thread.DoExecuteCrypt(c.code, selection, {}, std::nullopt, &cancelled, false, target, nullptr);
    // The lock and both hooks are released before any check: Tree has to read the formerly locked
    // file, and the next case must start with no probe still pointing at this case's locals.
    held.reset();
    kvrcrypt::SetWriteProtectionTest(nullptr);
    SetLSFolderHandleProbe(nullptr);
    EXPECT_EQ(ok, c.ok);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(Tree(), c.after);
    EXPECT_EQ(dialogs.size(), c.questions);
    for (const auto& [source, moved] : c.moved) {
      EXPECT_NE(identities[source], 0u);
      EXPECT_EQ(Identity(At(moved)), identities[source]) << "copied, not moved: " << LSU8(moved);
    }
    // For dst\S a message must contain "\dst\S " and "link"; the trailing space keeps a message
    // that only names dst\S\sub from counting for dst\S.
    for (const wchar_t* folder : c.toldOf) {
      const std::vector<std::wstring> texts = MessageTexts();
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                              [&](const std::wstring& text) {
                                return text.find(std::wstring(L"\\") + folder + L" ") != text.npos &&
                                       text.find(L"link") != text.npos;
                              }))
          << "not told of " << LSU8(folder);
    }
    for (const auto& [at, to] : c.links) {
      // Removing the link must succeed, which shows it is still a link and that the paste did not
      // replace it with a real folder.
      EXPECT_TRUE(testfiles::RemoveFolderLink(At(at))) << "the link stays a link: " << LSU8(at);
    }
    if (c.cutByAnotherProgram) {
      // After a cut has been pasted, the clipboard must no longer hold the file list, so the same
      // cut cannot be pasted a second time.
      EXPECT_FALSE(TOstrelTools(owner, false).IsFileListInCliboard());  // a cut is pasted once
    }
  }
}

// The predicate reports a name as free once it has been called taken times. Taken 2 means
// a.txt.bak and a.txt.001.bak are in use, so the result is a.txt.002.bak. With 100 or 150 names
// taken, the result stays a.txt.099.bak, so counting never goes past 099.
TEST(PasteNames, ABackupOrSideNameCountsOnFromTheFirstFreeOne) {
  const struct {
    int taken;  // how many names are in use already
    const wchar_t* name;
  } cases[] = {{0, L"a.txt.bak"},
               {1, L"a.txt.001.bak"},
               {2, L"a.txt.002.bak"},
               {100, L"a.txt.099.bak"},
               {150, L"a.txt.099.bak"}};
  for (const auto& c : cases) {
    // Post-increment makes the first candidate compare 0 with taken, so taken 0 returns the plain
    // a.txt.bak.
    int asked = 0;
    EXPECT_EQ(
        kvrcrypt::PasteSideName(L"a.txt", L"bak", [&](const std::wstring&) { return asked++ >= c.taken; }),
        c.name);
  }
}

}  // namespace
