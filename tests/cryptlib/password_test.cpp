// The password paths of the crypt layer: folders encrypted into ".cr2" files
// and back, the password asked once and reused, wrong passwords and damaged
// files leaving no plain output, the older trailer rewritten, empty files.
#include <gtest/gtest.h>
#include <winscard.h>

#include <chrono>
#include <cstddef>
#include <cstring>

#include "ambrel/cr2.h"
#include "ambrel/keyfile.h"
#include "cryptdir.h"
#include "fixture.h"
#include "ls/zone_mark.h"
#include "password_paths.h"
#include "smart_card.h"

namespace {

using namespace cryptlib_test;
using kvrcrypt::TLSCryptIF;
using kvrcrypt::TPasswordAnswer;
using kvrcrypt::TPasswordRequest;
using testfiles::FilesBelow;
using testfiles::ReadBytes;

constexpr wchar_t kPassword[] = L"Grüße aus Köln 2026!";
constexpr uint64_t kPiece = ambrel::kCr2PieceSize;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 12));
  return bytes;
}

struct Passwords : CryptFixture {
  std::vector<TPasswordRequest> asked;
  std::vector<std::wstring> answers;        // given in turn; past the end: cancel
  std::vector<std::wstring> secondAnswers;  // four-eye: the second person's, beside answers
  bool chooseSecure = false;                // the choice a new file's dialog returns

  Passwords() {
    kvrcrypt::SetNewPasswordKeyCost({1, 8 * 1024, 1});
    kvrcrypt::SetPasswordPrompt([this](TLSOwner*, const TPasswordRequest& request, TPasswordAnswer* answer) {
      asked.push_back(request);
      if (asked.size() > answers.size()) return false;
      answer->password = answers[asked.size() - 1];
      if (request.fourEye && asked.size() <= secondAnswers.size())
        answer->second = secondAnswers[asked.size() - 1];
      answer->secure = request.newFile && chooseSecure;
      return true;
    });
  }
  ~Passwords() override {
    kvrcrypt::SetPasswordPrompt(nullptr);
    kvrcrypt::SetNewPasswordKeyCost(ambrel::kDefaultKdfParams);
  }

  // One operation of the crypt layer on an entry; the byte reports it made.
  struct Outcome {
    bool ok = false, cancelled = false;
    uint64_t byteReports = 0;
  };
  Outcome Run(DWORD code, const std::wstring& entry, std::optional<std::wstring> password = std::nullopt,
              TLSCryptOptions* options = nullptr) {
    TLSCryptIF crypt(owner, false, code, 1, options);
    crypt.Layer().SetPassword(password);
    crypt.Layer().Run().options.bOpenOnly = 0;  // as the dispatcher sets it for these commands
    Outcome o;
    o.ok = code == 22 ? crypt.LSEnc(1, 0, entry) : crypt.LSDec(1, 0, entry);
    o.cancelled = crypt.Layer().Run().cancel;
    o.byteReports = crypt.Layer().Progress().ByteReports();
    return o;
  }
  std::wstring Write(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    const std::wstring path = (folder / name).wstring();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(testfiles::WriteBytes(path, bytes));
    return path;
  }
  // A password file of kPassword in the test folder (its source removed).
  std::wstring EncryptedFile(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    const std::wstring plain = Write(name, bytes);
    EXPECT_TRUE(Run(22, plain, kPassword).ok);
    EXPECT_FALSE(testfiles::Exists(plain));
    return plain + L".cr2";
  }
};

TEST_F(Passwords, AFolderGoesIntoPasswordFilesAndBackPieceByPiece) {
  struct Case {
    std::wstring name;
    size_t size;
    uint64_t pieces;
  };
  const Case cases[] = {{L"tree\\one byte.txt", 1, 1},
                        {L"tree\\sub Ω\\exactly ten MiB.bin", kPiece, 1},
                        {L"tree\\sub Ω\\one byte more.bin", kPiece + 1, 2}};
  uint64_t pieces = 0;
  for (size_t i = 0; i < std::size(cases); ++i) Write(cases[i].name, Pattern(cases[i].size, uint8_t(i)));
  for (const Case& c : cases) pieces += c.pieces;

  const std::wstring tree = (folder / L"tree").wstring();
  const Outcome encrypted = Run(22, tree, kPassword);
  ASSERT_TRUE(encrypted.ok);
  EXPECT_EQ(encrypted.byteReports, pieces);
  // Each source went once its password file was complete (the default
  // setting), and nothing else is left beside them.
  EXPECT_EQ(FilesBelow(tree),
            (std::vector<std::wstring>{L"one byte.txt.cr2", L"sub Ω\\exactly ten MiB.bin.cr2",
                                       L"sub Ω\\one byte more.bin.cr2"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(LSU8(c.name));
    EXPECT_EQ(std::filesystem::file_size(folder / (c.name + L".cr2")), c.size + ambrel::kCr2RecordSize);
  }

  const Outcome decrypted = Run(23, tree, kPassword);
  ASSERT_TRUE(decrypted.ok);
  EXPECT_EQ(decrypted.byteReports, pieces);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(LSU8(cases[i].name));
    EXPECT_EQ(ReadBytes((folder / cases[i].name).wstring()), Pattern(cases[i].size, uint8_t(i)));
  }
  EXPECT_TRUE(asked.empty());  // the given password, no question
}

TEST_F(Passwords, TheNextFileWithTheSamePasswordOpensWithoutAQuestion) {
  SetCrypt(L"REMOVE_SOURCEFILE_SYMM", 0);
  Write(L"two\\a.txt", Pattern(100, 1));
  Write(L"two\\b.txt", Pattern(200, 2));
  const std::wstring two = (folder / L"two").wstring();
  answers = {kPassword};
  ASSERT_TRUE(Run(22, two).ok);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].newFile);
  std::filesystem::remove(folder / L"two" / L"a.txt");
  std::filesystem::remove(folder / L"two" / L"b.txt");

  // The crypt layer that encrypted has ended: the password is asked once, for
  // the first file, and the second one opens with it.
  asked.clear();
  ASSERT_TRUE(Run(23, two).ok);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].newFile);
  EXPECT_EQ(ReadBytes((folder / L"two" / L"a.txt").wstring()), Pattern(100, 1));
  EXPECT_EQ(ReadBytes((folder / L"two" / L"b.txt").wstring()), Pattern(200, 2));
}

// A password file goes once its plain file is whole and verified, as the
// password files' removal setting says, for decrypt-any too (whatever the
// certificate files' setting); a decryption that fails never costs it.
TEST_F(Passwords, ADecryptedPasswordFileGoesOnlyAsItsRemovalSettingSays) {
  struct Case {
    const char* what;
    DWORD code;
    int symm;  // REMOVE_SOURCEFILE_SYMM; -1: not stored (true)
    DWORD hybrid;
    const wchar_t* password;
    bool ok, removed;
  } const cases[] = {
      {"setting not stored", 23, -1, 0, kPassword, true, true},
      {"setting on", 23, 1, 0, kPassword, true, true},
      {"setting off", 23, 0, 1, kPassword, true, false},
      {"decrypt-any, setting off", 27, 0, 1, kPassword, true, false},
      {"decrypt-any, setting on", 27, 1, 0, kPassword, true, true},
      {"a wrong password, setting on", 23, 1, 1, L"wrong password", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(folder);
    std::filesystem::create_directories(folder);
    const std::wstring file = EncryptedFile(L"Grüße.txt", Pattern(7000, 4));
    TLSReg(owner).DelRegVal(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT),
                            L"REMOVE_SOURCEFILE_SYMM");
    if (c.symm >= 0) SetCrypt(L"REMOVE_SOURCEFILE_SYMM", static_cast<DWORD>(c.symm));
    SetCrypt(L"REMOVE_SOURCEFILE_HYBRID", c.hybrid);
    asked.clear();
    answers.clear();
    EXPECT_EQ(Run(c.code, file, std::wstring(c.password)).ok, c.ok);
    EXPECT_EQ(!testfiles::Exists(file), c.removed);
    if (c.ok) {
      EXPECT_EQ(ReadBytes((folder / L"Grüße.txt").wstring()), Pattern(7000, 4));
    }
  }
}

TEST_F(Passwords, AWrongPasswordIsAskedAgainAndLeavesNoPlainFile) {
  const std::wstring file = EncryptedFile(L"secret.txt", Pattern(5000, 3));
  const std::wstring plain = (folder / L"secret.txt").wstring();

  answers = {L"wrong password"};
  const Outcome cancelled = Run(23, file);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.cancelled);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].errorText, L"");
  EXPECT_EQ(asked[1].errorText, L"Wrong password. Try again.");
  EXPECT_EQ(FilesBelow(folder.wstring()), std::vector<std::wstring>{L"secret.txt.cr2"});

  asked.clear();
  answers = {L"wrong password", kPassword};
  ASSERT_TRUE(Run(23, file).ok);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(ReadBytes(plain), Pattern(5000, 3));
}

TEST_F(Passwords, ADamagedFileIsRefusedWithItsReasonAndNoPlainFile) {
  const std::wstring file = EncryptedFile(L"data.bin", Pattern(70000, 4));
  const std::vector<uint8_t> good = ReadBytes(file);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::wstring message;  // a part of the one message shown
  };
  std::vector<uint8_t> flipped = good, cut = good, converted = good;
  flipped[40000] ^= 0x20;
  cut.pop_back();
  const Case cases[] = {
      {"a data byte flipped", flipped, LSW(ambrel::Cr2ErrorText(ambrel::Cr2Error::Corrupt))},
      {"cut by one byte", cut,
       L"WRONG FILELENGHT! Size should be: 69999 BYTES | Internalsize is: 70000 BYTES!"},
      {"no record", Pattern(3000, 5),
       L"The current file 'data.bin.cr2' is not a valid SYMM-CRYPT-FILE (CR2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testfiles::WriteBytes(file, c.bytes));
    messages.clear();
    const Outcome o = Run(23, file, kPassword);
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.cancelled);
    const std::vector<std::wstring> shown = MessageTexts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(c.message), std::wstring::npos) << LSU8(shown[0]);
    EXPECT_EQ(FilesBelow(folder.wstring()), std::vector<std::wstring>{L"data.bin.cr2"});
  }
}

// An existing file answered "yes to all" stays until the new one is whole: a
// damaged password file or a failed encryption never costs it.
TEST_F(Passwords, AnExistingTargetIsReplacedOnlyByAWholeNewFile) {
  const std::vector<uint8_t> newer = Pattern(70000, 7), older = Pattern(500, 8);
  const std::wstring file = EncryptedFile(L"data.bin", newer);
  const std::wstring plain = Write(L"data.bin", older);
  const std::vector<uint8_t> good = ReadBytes(file);
  std::vector<uint8_t> damaged = good;
  damaged[100] ^= 0x01;
  TLSCryptOptions options{};
  options.dwExistsAnswer = KVRCRYPT_EVENT_YES_ALL;
  ASSERT_TRUE(testfiles::WriteBytes(file, damaged));
  EXPECT_FALSE(Run(23, file, kPassword, &options).ok);
  EXPECT_EQ(ReadBytes(plain), older);
  ASSERT_TRUE(testfiles::WriteBytes(file, good));
  EXPECT_TRUE(Run(23, file, kPassword, &options).ok);
  EXPECT_EQ(ReadBytes(plain), newer);
}

// A password file from a download (a phishing "invoice.docm.cr2" with its
// password in the same mail) decrypts to a file marked as downloaded, so that
// Office opens it in Protected View; an unmarked one to an unmarked file.
TEST_F(Passwords, ADecryptedFileCarriesTheMarkOfTheWebOfItsPasswordFile) {
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://mail.example/\r\n";
  for (const std::optional<std::string>& given :
       {std::optional<std::string>(mark), std::optional<std::string>()}) {
    SCOPED_TRACE(given ? "marked" : "unmarked");
    const std::wstring file = EncryptedFile(L"invoice.docm", Pattern(5000, 3));
    const std::wstring plain = file.substr(0, file.size() - 4);
    ASSERT_TRUE(LSWriteZoneMark(file, given));
    ASSERT_TRUE(Run(23, file, kPassword).ok);
    EXPECT_EQ(ReadBytes(plain), Pattern(5000, 3));
    EXPECT_EQ(LSReadZoneMark(plain), given);
    for (const std::wstring& path : {plain, file}) {
      LSWriteZoneMark(path, std::nullopt);
      DeleteFileW(path.c_str());
    }
  }
}

// An older file is converted in memory; it is rewritten in the new form only
// once its record opened with the password. A cancel, a wrong password, or a
// foreign or damaged trailer leave it byte for byte as it was.
TEST_F(Passwords, AnOlderTrailerIsRewrittenOnlyAfterItsRecordOpened) {
  SetCrypt(L"REMOVE_SOURCEFILE_SYMM", 0);  // the converted file stays to be read
  const std::vector<uint8_t> plain = Pattern(3000, 6);
  const std::string password = LSU8(kPassword);
  ambrel::Cr2PasswordKey key;
  ASSERT_EQ(ambrel::Cr2PasswordKey::Create({password, {}}, {1, 8 * 1024, 1}, &key), ambrel::Cr2Error::Ok);
  const uint8_t fileKey[ambrel::kCr2KeyLength] = {7};
  ambrel::MemorySource source(plain);
  std::vector<uint8_t> old;
  ambrel::VectorSink sink(&old);
  ASSERT_TRUE(ambrel::detail::EncryptCr2WithFileKey(key, fileKey, {"C:\\old.txt", "01.02.2012 10:11"}, source,
                                                    sink, {}, true)
                  .ok());
  ASSERT_EQ(old.size(), plain.size() + ambrel::kCr2OldRecordSize);
  const size_t trailer = plain.size();
  std::vector<uint8_t> pathChanged = old, reservedSet = old, otherScheme = old;
  pathChanged[trailer + offsetof(ambrel::Cr2OldRecord, path)] ^= 0x01;  // covered by the record tag
  reservedSet[trailer + offsetof(ambrel::Cr2OldRecord, reserved)] = 1;  // another program's field
  // A record tag made for another scheme: the converted record says scheme 1.
  otherScheme[trailer + offsetof(ambrel::Cr2OldRecord, key) + offsetof(ambrel::Cr2KeyBlock, recordTag)] ^=
      0x80;

  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
    std::vector<std::wstring> answers;
    std::optional<std::wstring> preset;
  };
  const Case cases[] = {
      {"cancelled at the question", old, {}, std::nullopt},
      {"a wrong password, then cancelled", old, {L"wrong password"}, std::nullopt},
      {"a changed path field", pathChanged, {}, kPassword},
      {"reserved bytes set", reservedSet, {}, kPassword},
      {"a record tag of another scheme", otherScheme, {}, kPassword},
  };
  const std::wstring file = (folder / L"old.txt.cr2").wstring();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testfiles::WriteBytes(file, c.bytes));
    asked.clear();
    answers = c.answers;
    EXPECT_FALSE(Run(23, file, c.preset).ok);
    EXPECT_EQ(ReadBytes(file), c.bytes);
    EXPECT_EQ(FilesBelow(folder.wstring()), std::vector<std::wstring>{L"old.txt.cr2"});
  }

  ASSERT_TRUE(testfiles::WriteBytes(file, old));
  ASSERT_TRUE(Run(23, file, kPassword).ok);
  const std::vector<uint8_t> now = ReadBytes(file);
  ASSERT_EQ(now.size(), plain.size() + ambrel::kCr2RecordSize);
  EXPECT_TRUE(std::equal(old.begin(), old.begin() + plain.size(), now.begin()));  // data unchanged
  EXPECT_EQ(now[plain.size() + 4] | now[plain.size() + 5] << 8, 1072);
  EXPECT_EQ(ReadBytes((folder / L"old.txt").wstring()), plain);
}

// A record that asks for more work than we give is refused from the record
// alone: no question, no derivation, the user told why.
TEST_F(Passwords, AFileAskingForTooMuchWorkIsRefusedWithoutAQuestion) {
  const std::wstring file = EncryptedFile(L"costly.txt", Pattern(900, 9));
  std::vector<uint8_t> bytes = ReadBytes(file);
  const size_t check = bytes.size() - ambrel::kCr2RecordSize + offsetof(ambrel::Cr2Record, check);
  const uint32_t cost[3] = {64, 2 * 1024 * 1024, 16};  // 2 GiB in 16 lanes, 64 passes
  std::memcpy(bytes.data() + check + offsetof(ambrel::Cr2PasswordCheck, passes), cost, sizeof cost);
  ASSERT_TRUE(testfiles::WriteBytes(file, bytes));
  answers = {kPassword};
  messages.clear();
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = Run(23, file);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(asked.empty());
  const std::vector<std::wstring> shown = MessageTexts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(L"asks for more work to check a password than this program allows"),
            std::wstring::npos)
      << LSU8(shown[0]);
  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_EQ(FilesBelow(folder.wstring()), std::vector<std::wstring>{L"costly.txt.cr2"});
}

TEST_F(Passwords, EmptyFilesLeftWithYesToAllAreNotAskedAboutAgain) {
  Write(L"mixed\\empty 1.txt", {});
  Write(L"mixed\\empty 2.txt", {});
  Write(L"mixed\\full.txt", Pattern(10, 7));
  static int questions = 0;
  questions = 0;
  struct Answer {
    static int WINAPI YesToAll(void*, KVRDlgRequest* request) {
      if (request->kind != KVRDLG_KIND_YES_NO_ALL) return KVRDLG_CANCEL;
      ++questions;
      request->answer = KVRDLG_EVENT_YES_ALL;
      return KVRDLG_OK;
    }
  };
  dyn.DYN_SetAnswerProvider(&Answer::YesToAll, nullptr);
  const std::wstring mixed = (folder / L"mixed").wstring();
  ASSERT_TRUE(Run(22, mixed, kPassword).ok);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(FilesBelow(mixed), (std::vector<std::wstring>{L"empty 1.txt", L"empty 2.txt", L"full.txt.cr2"}));
}

TEST_F(Passwords, AFourEyeFileAsksBothPeopleAndIsNeverOpenedWithTheLastPassword) {
  const std::string first = "Erste Person 2026!", second = "Zweite Person 2026?";
  ambrel::Cr2PasswordKey key;
  ASSERT_EQ(ambrel::Cr2PasswordKey::Create({first, second}, {1, 8 * 1024, 1}, &key), ambrel::Cr2Error::Ok);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(
      ambrel::EncryptCr2Buffer(key, {"C:\\pair.txt", "01.02.2026 10:11"}, Pattern(500, 8), &bytes).ok());
  const std::wstring file = Write(L"pair.txt.cr2", bytes);
  // Neither what one person typed last nor a single given password is enough.
  ambrel::Cr2LastPassword::Set(first);

  answers = {LSW(first)};
  secondAnswers = {LSW(second)};
  ASSERT_TRUE(Run(23, file, LSW(first)).ok);
  ASSERT_EQ(asked.size(), 1u);  // one dialog, both people
  EXPECT_TRUE(asked[0].fourEye);
  EXPECT_EQ(ReadBytes((folder / L"pair.txt").wstring()), Pattern(500, 8));
}

TEST_F(Passwords, TheFourEyeSettingEncryptsForTwoPeopleInAFixedOrder) {
  const std::wstring first = L"Erste Person 2026!", second = L"Zweite Person 2026?";
  SetCrypt(L"ENC_ALG_FILE", 110);
  chooseSecure = true;
  const std::wstring plain = Write(L"pair.txt", Pattern(300, 3));
  answers = {first};
  secondAnswers = {second};
  ASSERT_TRUE(Run(22, plain).ok);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].newFile && asked[0].fourEye);
  ASSERT_FALSE(testfiles::Exists(plain));

  // The same two passwords the other way round are wrong; the file shows the choices made.
  asked.clear();
  answers = {second, first};
  secondAnswers = {first, second};
  ASSERT_TRUE(Run(23, plain + L".cr2").ok);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].fourEye && asked[0].secure && !asked[0].newFile);
  EXPECT_TRUE(asked[0].errorText.empty());
  EXPECT_FALSE(asked[1].errorText.empty());
  EXPECT_EQ(ReadBytes(plain), Pattern(300, 3));
}

TEST_F(Passwords, AFileOnASmartCardIsSearchedInTheReadersHoldingACard) {
  const std::string cardPassword = "Karte 2026 Geheim!";
  ambrel::Cr2PasswordKey key;
  ASSERT_EQ(ambrel::Cr2PasswordKey::Create({cardPassword, ""}, {1, 8 * 1024, 1}, &key), ambrel::Cr2Error::Ok);
  ambrel::Cr2Info info{"C:\\card.txt", "01.02.2026 10:11"};
  info.smartCard = true;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ambrel::EncryptCr2Buffer(key, info, Pattern(700, 4), &bytes).ok());
  const std::wstring right = LSW(cardPassword), wrong = L"not the card's";
  using Readers = std::vector<kvrcrypt::TCardReader>;
  const struct {
    const char* what;
    const wchar_t* setting;  // DEF_SYMM_CARDREADER; null: none yet
    LONG status;
    Readers readers;
    std::vector<std::wstring> answers;  // the dialog's first, then one per reader asked
    std::vector<std::wstring> readersAsked;
    bool ok;
  } cases[] = {
      {"card in the reader",
       nullptr,
       SCARD_S_SUCCESS,
       {{L"Reader A", true}},
       {wrong, right},
       {L"Reader A"},
       true},
      {"no reader", nullptr, SCARD_S_SUCCESS, {}, {wrong}, {}, false},
      {"reader without a card", nullptr, SCARD_S_SUCCESS, {{L"Reader A", false}}, {wrong}, {}, false},
      {"service error",
       nullptr,
       static_cast<LONG>(SCARD_E_NO_SERVICE),
       {{L"Reader A", true}},
       {wrong},
       {},
       false},
      {"wrong on every card",
       kvrcrypt::kAnyCardReader,
       SCARD_S_SUCCESS,
       {{L"Reader A", true}, {L"Reader B", true}},
       {wrong, wrong, wrong},
       {L"Reader A", L"Reader B"},
       false},
      {"the second card, the any-reader entry skipped",
       kvrcrypt::kAnyCardReader,
       SCARD_S_SUCCESS,
       {{kvrcrypt::kAnyCardReader, true}, {L"Reader A", true}, {L"Reader B", true}},
       {wrong, wrong, right},
       {L"Reader A", L"Reader B"},
       true},
      {"only the reader set",
       L"Reader B",
       SCARD_S_SUCCESS,
       {{L"Reader A", true}, {L"Reader B", true}},
       {wrong, right},
       {L"Reader B"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLSReg(owner).DelRegVal(HKEY_CURRENT_USER, TOstrelReg::SectionKey(owner, KVR_SECTION_CRYPT),
                            L"DEF_SYMM_CARDREADER");
    if (c.setting) {
      ASSERT_TRUE(TOstrelReg::KVRSetRegVal(owner, KVR_SECTION_CRYPT, L"DEF_SYMM_CARDREADER", c.setting,
                                           KVR_AREA_USER));
    }
    kvrcrypt::SetCardReaderList([&c](Readers* readers) {
      *readers = c.readers;
      return c.status;
    });
    const std::wstring file = Write(L"card.txt.cr2", bytes);
    asked.clear();
    answers = c.answers;
    const Outcome o = Run(23, file);
    kvrcrypt::SetCardReaderList(nullptr);
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.cancelled, !c.ok);
    ASSERT_EQ(asked.size(), c.answers.size());
    EXPECT_TRUE(asked[0].smartCard && asked[0].reader.empty());
    std::vector<std::wstring> readersAsked;
    for (size_t i = 1; i < asked.size(); ++i) readersAsked.push_back(asked[i].reader);
    EXPECT_EQ(readersAsked, c.readersAsked);
    EXPECT_EQ(testfiles::Exists((folder / L"card.txt").wstring()), c.ok);
    if (c.ok) {
      EXPECT_EQ(ReadBytes((folder / L"card.txt").wstring()), Pattern(700, 4));
    }
    std::wstring setting;
    EXPECT_TRUE(
        TOstrelReg::KVRGetRegVal(owner, KVR_SECTION_CRYPT, L"DEF_SYMM_CARDREADER", &setting, KVR_AREA_USER));
    EXPECT_EQ(setting, c.setting ? c.setting : kvrcrypt::kAnyCardReader);  // stored when missing
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
}

TEST(SmartCardService, UnderThisSystemListsNoReaderWithACard) {
  // Wine's smart-card service knows no reader; whatever it answers, no reader
  // with a card comes out of it.
  std::vector<kvrcrypt::TCardReader> readers;
  const LONG status = kvrcrypt::ListCardReaders(&readers);
  for (const auto& reader : readers) EXPECT_FALSE(reader.cardPresent) << LSU8(reader.name) << " " << status;
}

}  // namespace
