// The keyed file crypt behind LSDoSymmCrypt: the steps of a caller's
// sequence, folders both ways in the stored-file format, and the steps that
// must not touch any file.
#include <gtest/gtest.h>

#include "ambrel/stream.h"
#include "fixture.h"
#include "ls/zone_mark.h"
#include "symm.h"

namespace {

using namespace cryptlib_test;
using testfiles::FilesBelow;
using testfiles::ReadText;

struct KeyedCrypt : CryptFixture {
  std::vector<BYTE> key = std::vector<BYTE>(32, 0x5A);
  void* object = nullptr;

  KeyedCrypt() { owner->SetFlag(LS_OWNER_QUIET, true); }
  ~KeyedCrypt() override {
    if (object) Step(4, 0, L"", L"");
  }
  bool Step(DWORD status, DWORD command, const std::wstring& source, const std::wstring& target,
            const wchar_t* extension = L".amb") {
    const TSymmRequest request{command,           107,   status,   source.c_str(),
                               target.c_str(),    1,     1,        key.data(),
                               DWORD(key.size()), false, extension};
    bool cancelled = false;
    return TOstrelSymm::DoSymmCryptStep(owner, request, &object, &cancelled);
  }
  // A whole sequence for one source: open, the command, close, free.
  bool Sequence(DWORD command, const std::wstring& source, const std::wstring& target) {
    bool ok = Step(1, command, source, target);
    ok = ok && Step(2, command, source, target);
    ok = Step(3, command, source, target) && ok;
    return Step(4, command, source, target) && ok;
  }
  std::wstring At(const std::wstring& relative) { return (folder / relative).wstring(); }
};

TEST_F(KeyedCrypt, AFolderGoesIntoStoredFilesBelowTheTargetAndBack) {
  MakeFile(L"Grüße.txt", 100, folder / L"plain");
  MakeFile(L"deep Ω\\inner.doc", 70000, folder / L"plain");
  MakeFile(L"deep Ω\\empty.txt", 0, folder / L"plain");

  ASSERT_TRUE(Sequence(111, At(L"plain"), At(L"sealed")));
  EXPECT_EQ(FilesBelow(At(L"sealed")), (std::vector<std::wstring>{L"Grüße.txt.amb", L"deep Ω\\empty.txt.amb",
                                                                  L"deep Ω\\inner.doc.amb"}));
  // The stored-file format: its size follows from the plain size alone.
  EXPECT_EQ(std::filesystem::file_size(folder / L"sealed" / L"deep Ω" / L"inner.doc.amb"),
            ambrel::StoredSizeFromPlain(70000, ambrel::kDefaultChunkExponent));

  ASSERT_TRUE(Sequence(112, At(L"sealed"), At(L"back")));
  EXPECT_EQ(FilesBelow(At(L"back")), FilesBelow(At(L"plain")));
  EXPECT_EQ(ReadText(At(L"back\\deep Ω\\inner.doc")), ReadText(At(L"plain\\deep Ω\\inner.doc")));

  // Another key is told apart and leaves no plain file.
  key[0] ^= 1;
  EXPECT_FALSE(Sequence(112, At(L"sealed\\Grüße.txt.amb"), At(L"wrong.txt")));
  EXPECT_FALSE(testfiles::Exists(At(L"wrong.txt")));
  EXPECT_EQ(testfiles::FilesIn(folder.wstring()), std::vector<std::wstring>{});
}

// A downloaded file stays marked as downloaded through the stored form and
// back; an unmarked one stays unmarked.
TEST_F(KeyedCrypt, TheMarkOfTheWebTravelsThroughTheStoredFormAndBack) {
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
  int round = 0;
  for (const std::optional<std::string>& given :
       {std::optional<std::string>(mark), std::optional<std::string>()}) {
    SCOPED_TRACE(given ? "marked" : "unmarked");
    const std::wstring dir = L"mark" + std::to_wstring(round++);
    MakeFile(L"invoice.docm", 100, folder / dir);
    const std::wstring plain = At(dir + L"\\invoice.docm"), sealed = plain + L".amb", back = plain + L".back";
    ASSERT_TRUE(LSWriteZoneMark(plain, given));
    ASSERT_TRUE(Sequence(111, plain, sealed));
    EXPECT_EQ(LSReadZoneMark(sealed), given);
    ASSERT_TRUE(Sequence(112, sealed, back));
    EXPECT_EQ(ReadText(back), ReadText(plain));
    EXPECT_EQ(LSReadZoneMark(back), given);
  }
}

TEST_F(KeyedCrypt, StepsThatMustNotWriteLeaveEveryFileAlone) {
  const std::wstring source = MakeFile(L"a.txt", 100);
  const std::wstring target = At(L"a.txt.amb");
  ASSERT_TRUE(Step(1, 104, source, target));
  // Deleting is only reported.
  EXPECT_TRUE(Step(2, 104, source, target));
  EXPECT_EQ(testfiles::FilesIn(folder.wstring()), std::vector<std::wstring>{L"a.txt"});

  // A step that finds the lock held on its own thread is refused.
  auto* symm = static_cast<TOstrelSymm*>(object);
  ASSERT_TRUE(symm->SymmCritical().Lock(TLSCritical::kNoWait, "test", __LINE__));
  EXPECT_FALSE(Step(2, 111, source, target));
  symm->SymmCritical().Unlock();
  EXPECT_EQ(testfiles::FilesIn(folder.wstring()), std::vector<std::wstring>{L"a.txt"});

  EXPECT_TRUE(Step(2, 111, source, target));
  EXPECT_EQ(testfiles::FilesIn(folder.wstring()), (std::vector<std::wstring>{L"a.txt", L"a.txt.amb"}));
}

}  // namespace
