/*
 * Exercises KeyFile from end to end: building a file from a box key and a password, writing it out
 * as flat XML, parsing it back and unlocking it. Most tests create a valid file at kQuick cost,
 * serialize it, rewrite one child through WithField and parse the result, so each check sees one
 * altered field in an otherwise valid file. Unlock's return code carries the result: Ok,
 * WrongPassword once every stored field has passed its checks, Damaged for malformed or
 * inconsistent fields, and TooCostly for derivation costs above the bounds. SetKeyWithSalt takes a
 * fixed salt, so the serialized children can be compared against exact text.
 */
#include "ambrel/keyfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ambrel/flatxml.h"
#include "keyfile_text.h"

namespace {

using ambrel::KeyFile;
using ambrel::KeyFileError;

// The cheapest cost the bounds allow, so that the tests stay quick.
constexpr ambrel::KdfParams kQuick{1, 8192, 1};

// Compares the raw key bytes of two box keys; an invalid key on either side makes the result
// false, so a failed unlock cannot pass a comparison with another empty key.
bool SameKey(const ambrel::BoxKey& a, const ambrel::BoxKey& b) {
  return a.valid() && b.valid() && std::memcmp(a.key(), b.key(), ambrel::BoxKey::kKeySize) == 0;
}

// The key and the salt are fixed, so every child has exact expected text and the test pins the
// whole stored format, including the wrapped key and the id.
TEST(KeyFile, MatchesTheDocumentedVector) {
  uint8_t keyBytes[32], salt[32];
  // For example, keyBytes[5] is 5 and salt[5] is 0x45; K_SALT is expected to be these 32 salt
  // bytes as upper-case hex.
  for (int i = 0; i < 32; ++i) {
    keyBytes[i] = static_cast<uint8_t>(i);
    salt[i] = static_cast<uint8_t>(0x40 + i);
  }
  const ambrel::BoxKey key = ambrel::BoxKey::FromBytes(keyBytes);
  KeyFile file;
  // This detail entry point takes the salt from the caller instead of making one; the true
  // argument is the rest-crypt flag, which appears below as K_REST_CRYPT = 1.
  ASSERT_EQ(ambrel::detail::SetKeyWithSalt(&file, key, "correct horse battery staple", kQuick, true, salt),
            KeyFileError::Ok);
  // The text is read back with the generic flat XML parser, so each child is checked by name
  // without relying on KeyFile's own parser.
  const auto doc = ambrel::ParseFlatXml(file.Serialize());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root, "AmbrelKey");
  EXPECT_EQ(doc->Get("K_FORMAT"), "1");
  EXPECT_EQ(doc->Get("K_KDF"), "argon2id");
  EXPECT_EQ(doc->Get("K_KDF_T"), "1");
  EXPECT_EQ(doc->Get("K_KDF_M"), "8192");
  EXPECT_EQ(doc->Get("K_KDF_P"), "1");
  EXPECT_EQ(doc->Get("K_SALT"), "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F");
  EXPECT_EQ(doc->Get("K_WRAPPED_KEY"),
            "FC5C831CA2906AC22972C6DD6079B95DEEC1FD7CBFBB6BB112069B7DA4FFD3F8D3E94BB06D9A304F");
  EXPECT_EQ(doc->Get("K_KEY_ID"), "C3E7803D85F0C2689BBDAF8C82FDD45C");
  EXPECT_EQ(doc->Get("K_REST_CRYPT"), "1");
  // The id is read without the password, and it is the key's own.
  uint8_t id[ambrel::BoxKey::kIdSize];
  ASSERT_TRUE(file.KeyId(id));
  EXPECT_EQ(std::memcmp(id, key.id(), sizeof id), 0);
  // Cutting the stored id to four hex digits still parses, but KeyId then reports no id, so the
  // id's length is checked rather than a prefix being read.
  EXPECT_FALSE(KeyFile::Parse(WithField(file.Serialize(), "K_KEY_ID", "C3E7"))->KeyId(id));
  // A default-constructed file has no id to report.
  EXPECT_FALSE(KeyFile().KeyId(id));
}

TEST(KeyFile, UnlocksWithItsPasswordOnly) {
  ambrel::BoxKey created;
  // The password is passed as UTF-8 bytes, and false turns rest-crypt off, which must survive the
  // round trip through Serialize and Parse.
  const auto file = KeyFile::Create("p\xC3\xA4ssword", kQuick, false, &created);
  ASSERT_TRUE(file);
  const auto reread = KeyFile::Parse(file->Serialize());
  ASSERT_TRUE(reread);
  EXPECT_TRUE(reread->HasKey());
  EXPECT_FALSE(reread->RestCrypt());

  ambrel::BoxKey opened;
  ASSERT_EQ(reread->Unlock("p\xC3\xA4ssword", &opened), KeyFileError::Ok);
  EXPECT_TRUE(SameKey(opened, created));
  // Passwords are compared as bytes: the empty password, a trailing space, a changed case and the
  // same visible letter written as a plus a combining diaeresis must each give WrongPassword.
  for (const char* wrong : {"", "p\xC3\xA4ssword ", "P\xC3\xA4ssword", "pa\xCC\x88ssword"}) {
    ambrel::BoxKey none;
    EXPECT_EQ(reread->Unlock(wrong, &none), KeyFileError::WrongPassword) << wrong;
    // A refused unlock leaves the output key invalid rather than partly filled.
    EXPECT_FALSE(none.valid());
  }
}

TEST(KeyFile, ChangingThePasswordKeepsTheBoxKeyAndOtherChildren) {
  ambrel::BoxKey created;
  auto file = KeyFile::Create("old", kQuick, true, &created);
  ASSERT_TRUE(file);
  // An extra numeric child set through SetParam, which the password change must carry over.
  file->SetParam("K_ACTIVE_STATUS", 1);
  // An unrelated child whose text holds angle brackets is added through the flat XML writer; it
  // must come back unchanged after the file is rewritten.
  auto withNote = KeyFile::Parse(WithField(file->Serialize(), "Note", "kept <as> is"));
  ASSERT_TRUE(withNote);
  const std::string before = withNote->Serialize();

  // Both refusals, a wrong old password and a memory cost of 4096 (below the 8192 minimum), must
  // leave the serialized text unchanged byte for byte, as checked on the next line but one.
  EXPECT_EQ(withNote->ChangePassword("wrong", "new", kQuick), KeyFileError::WrongPassword);
  EXPECT_EQ(withNote->ChangePassword("old", "new", {1, 4096, 1}), KeyFileError::InvalidParameters);
  EXPECT_EQ(withNote->Serialize(), before);
  // A time cost of 2 differs from the old parameters, so K_KDF_T = 2 below shows that the new
  // parameters were stored.
  ASSERT_EQ(withNote->ChangePassword("old", "new", {2, 8192, 1}), KeyFileError::Ok);

  const auto after = KeyFile::Parse(withNote->Serialize());
  ASSERT_TRUE(after);
  ambrel::BoxKey opened;
  EXPECT_EQ(after->Unlock("old", &opened), KeyFileError::WrongPassword);
  ASSERT_EQ(after->Unlock("new", &opened), KeyFileError::Ok);
  EXPECT_TRUE(SameKey(opened, created));
  EXPECT_EQ(after->GetParam("K_KDF_T"), 2);
  EXPECT_EQ(after->GetParam("K_ACTIVE_STATUS"), 1);
  EXPECT_TRUE(after->RestCrypt());
  const auto doc = ambrel::ParseFlatXml(after->Serialize());
  EXPECT_EQ(doc->Get("Note"), "kept <as> is");
  // The salt is replaced on a password change, so this child differs even though the box key stays
  // the same.
  EXPECT_NE(doc->Get("K_SALT"), ambrel::ParseFlatXml(before)->Get("K_SALT"));
}

// GetParam reads only a plain decimal integer that fits: a missing child, letters, empty text, a
// trailing space, a value too large and hex notation all give -1, while a negative value such as
// -7 is read as it stands.
TEST(KeyFile, ReadsNumericParameters) {
  const auto file = KeyFile::Parse(
      "<AmbrelKey><K_ACTIVE_STATUS>1</K_ACTIVE_STATUS><K_STATUS>-7</K_STATUS><A>x</A><B></B>"
      "<C>12 </C><D>99999999999999999999</D><E>0x10</E></AmbrelKey>");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetParam("K_ACTIVE_STATUS"), 1);
  EXPECT_EQ(file->GetParam("K_STATUS"), -7);
  for (const char* notNumber : {"Missing", "A", "B", "C", "D", "E"})
    EXPECT_EQ(file->GetParam(notNumber), -1) << notNumber;
  // A file with no key children parses but reports no key, and Unlock answers Damaged rather than
  // WrongPassword.
  EXPECT_FALSE(file->HasKey());
  ambrel::BoxKey key;
  EXPECT_EQ(file->Unlock("x", &key), KeyFileError::Damaged);
}

TEST(KeyFile, RefusesDamagedFilesBeforeDerivingAnything) {
  ambrel::BoxKey created;
  const auto file = KeyFile::Create("pw", kQuick, true, &created);
  ASSERT_TRUE(file);
  const std::string good = file->Serialize();
  // Each case rewrites or removes one child; expected defaults to Damaged, so only the cost
  // refusals name TooCostly.
  struct Case {
    const char* name;
    const char* value;  // nullptr: the child is removed
    KeyFileError expected = KeyFileError::Damaged;
  };
  const Case cases[] = {
      {"K_KDF_M", "4294967296000"},                     // would ask for 4 PiB
      {"K_KDF_M", "4194304", KeyFileError::TooCostly},  // 4 GiB
      {"K_KDF_M", "8191"},
      {"K_KDF_M", "-8192"},
      {"K_KDF_T", "0"},
      {"K_KDF_T", "321", KeyFileError::TooCostly},  // 321 x 8 MiB: more time than 4 x 10 x 64 MiB
      {"K_KDF_P", "5", KeyFileError::TooCostly},
      {"K_KDF_P", nullptr},
      {"K_KDF", "argon2i"},
      {"K_FORMAT", "2"},
      {"K_SALT", "4041"},
      {"K_WRAPPED_KEY", "ZZ5C831CA2906AC22972C6DD6079B95DEEC1FD7CBFBB6BB112069B7DA4FFD3F8D3E94BB06D9A304F"},
      {"K_WRAPPED_KEY", nullptr},
      {"K_KEY_ID", "00000000000000000000000000000000"},  // opens, but to another key
      {"K_KEY_ID", nullptr},
      {"K_REST_CRYPT", "2"},
  };
  // Parse accepts every tampered text, so each refusal comes from Unlock's own checks; the right
  // password is used, so any answer other than the expected one means a check was missed.
  for (const Case& c : cases) {
    const auto tampered = KeyFile::Parse(WithField(good, c.name, c.value));
    ASSERT_TRUE(tampered);
    ambrel::BoxKey key;
    EXPECT_EQ(tampered->Unlock("pw", &key), c.expected)
        << c.name << " = " << (c.value ? c.value : "(removed)");
    EXPECT_FALSE(key.valid());
  }
  // These texts fail in Parse itself: empty text, an unclosed root, a root other than AmbrelKey,
  // and text that is not XML.
  for (const char* text : {"", "<AmbrelKey>", "<AmbrelKey><K_SALT>1</K_SALT>",
                           "<Other><K_FORMAT>1</K_FORMAT></Other>", "not xml at all"})
    EXPECT_FALSE(KeyFile::Parse(text)) << text;
}

// Every stored field at the ends of what it may hold and one step past them,
// values that would land inside the bounds if cut to 32 bits, and the field
// missing. An acceptable file answers the empty password with WrongPassword:
// all checks passed and nothing was derived (the largest cost would take
// 256 MiB).
TEST(KeyFile, EveryStoredFieldAtAndPastItsBounds) {
  ambrel::BoxKey created;
  const auto file = KeyFile::Create("pw", kQuick, true, &created);
  ASSERT_TRUE(file);
  const std::string good = file->Serialize();
  // Hex strings one byte short, exact and one byte long for the 32-byte salt, the 40-byte wrapped
  // key and the 16-byte id (64, 80 and 32 hex digits).
  const std::string hex62(62, 'A'), hex64(64, 'A'), hex66(66, 'A');
  const std::string hex78(78, 'A'), hex80(80, 'A'), hex82(82, 'A');
  const std::string hex30(30, 'A'), hex32(32, 'A'), hex34(34, 'A');
  struct Case {
    const char* name;
    const char* value;  // nullptr: the child is removed
    bool accepted;
    bool tooCostly = false;  // refused as asking too much work, not as damaged
  };
  const Case cases[] = {
      {"K_FORMAT", "1", true},
      {"K_FORMAT", "0", false},
      {"K_FORMAT", "2", false},
      {"K_FORMAT", "4294967297", false},  // 2^32 + 1
      {"K_FORMAT", nullptr, false},
      {"K_KDF", nullptr, false},
      {"K_KDF_T", "1", true},
      {"K_KDF_T", "64", true},   // 64 x 8 MiB
      {"K_KDF_T", "320", true},  // 320 x 8 MiB: 4 x the default's time
      {"K_KDF_T", "321", false, true},
      {"K_KDF_T", "0", false},
      {"K_KDF_T", "4294967297", false},
      {"K_KDF_T", "18446744073709551617", false},  // 2^64 + 1
      {"K_KDF_T", nullptr, false},
      {"K_KDF_M", "8192", true},
      {"K_KDF_M", "262144", true},  // 256 MiB
      {"K_KDF_M", "262145", false, true},
      {"K_KDF_M", "2097152", false, true},  // 2 GiB
      {"K_KDF_M", "8191", false},
      {"K_KDF_M", "4294975488", false},  // 2^32 + 8192
      {"K_KDF_M", nullptr, false},
      {"K_KDF_P", "1", true},
      {"K_KDF_P", "4", true},
      {"K_KDF_P", "5", false, true},
      {"K_KDF_P", "16", false, true},
      {"K_KDF_P", "0", false},
      {"K_KDF_P", "4294967297", false},
      {"K_REST_CRYPT", "0", true},
      {"K_REST_CRYPT", "1", true},
      {"K_REST_CRYPT", "-1", false},
      {"K_REST_CRYPT", "2", false},
      {"K_REST_CRYPT", "4294967296", false},  // 2^32
      {"K_REST_CRYPT", "4294967297", false},
      {"K_REST_CRYPT", nullptr, false},
      {"K_SALT", hex64.c_str(), true},
      {"K_SALT", hex62.c_str(), false},
      {"K_SALT", hex66.c_str(), false},
      {"K_SALT", nullptr, false},
      {"K_WRAPPED_KEY", hex80.c_str(), true},
      {"K_WRAPPED_KEY", hex78.c_str(), false},
      {"K_WRAPPED_KEY", hex82.c_str(), false},
      {"K_KEY_ID", hex32.c_str(), true},
      {"K_KEY_ID", hex30.c_str(), false},
      {"K_KEY_ID", hex34.c_str(), false},
  };
  for (const Case& c : cases) {
    const auto changed = KeyFile::Parse(WithField(good, c.name, c.value));
    ASSERT_TRUE(changed);
    ambrel::BoxKey key;
    // TooCostly is expected only for the cases flagged tooCostly; for example, K_KDF_M 262145 is
    // one KiB over 256 MiB and expects TooCostly, while 8191 is below the minimum and expects
    // Damaged.
    const KeyFileError refusal = c.tooCostly ? KeyFileError::TooCostly : KeyFileError::Damaged;
    EXPECT_EQ(changed->Unlock("", &key), c.accepted ? KeyFileError::WrongPassword : refusal)
        << c.name << " = " << (c.value ? c.value : "(removed)");
  }
}

// Which of two children would count is not for a reader to guess: a password
// change would replace one wrapped key and leave the other, still opened by
// the old password.
TEST(KeyFile, AChildGivenTwiceMakesTheFileUnreadable) {
  ambrel::BoxKey created;
  auto file = KeyFile::Create("pw", kQuick, true, &created);
  ASSERT_TRUE(file);
  // K_ACTIVE_STATUS is added so the loop also covers a child outside the key fields.
  file->SetParam("K_ACTIVE_STATUS", 1);
  const std::string good = file->Serialize();
  const auto doc = ambrel::ParseFlatXml(good);
  ASSERT_TRUE(doc);
  // For every child of a valid file, a second copy with the same value is inserted just before the
  // closing root tag; Parse must refuse each one, even though the two copies agree.
  for (const auto& [name, value] : doc->items) {
    const std::string child = "<" + name + ">" + value + "</" + name + ">";
    std::string twice = good;
    twice.insert(twice.find("</AmbrelKey>"), child);
    EXPECT_FALSE(KeyFile::Parse(twice)) << name;
  }
}

TEST(KeyFile, ChangingThePasswordLeavesExactlyOneOfEachChild) {
  ambrel::BoxKey created;
  auto file = KeyFile::Create("one", kQuick, false, &created);
  ASSERT_TRUE(file);
  // Setting the same parameter twice must replace the value rather than add a child; the count
  // below expects one K_ACTIVE_STATUS, holding the later value 2.
  file->SetParam("K_ACTIVE_STATUS", 1);
  file->SetParam("K_ACTIVE_STATUS", 2);
  // Two password changes in a row, the first with other parameters, would expose any child that is
  // appended instead of replaced.
  ASSERT_EQ(file->ChangePassword("one", "two", {2, 8192, 1}), KeyFileError::Ok);
  ASSERT_EQ(file->ChangePassword("two", "three", kQuick), KeyFileError::Ok);
  const std::string text = file->Serialize();
  for (const char* name : {"K_FORMAT", "K_KDF", "K_KDF_T", "K_KDF_M", "K_KDF_P", "K_SALT", "K_WRAPPED_KEY",
                           "K_KEY_ID", "K_REST_CRYPT", "K_ACTIVE_STATUS"}) {
    const std::string open = std::string("<") + name + ">";
    size_t count = 0;
    // Counts opening tags by searching again from one past each match.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << name;
  }
  const auto reread = KeyFile::Parse(text);
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->RestCrypt());
  EXPECT_EQ(reread->GetParam("K_ACTIVE_STATUS"), 2);
  ambrel::BoxKey opened;
  ASSERT_EQ(reread->Unlock("three", &opened), KeyFileError::Ok);
  EXPECT_TRUE(SameKey(opened, created));
}

TEST(KeyFile, CreatesOnlyWithinTheCostBounds) {
  ambrel::BoxKey key;
  // Create refuses an empty password, a parallelism of 0 and a time cost of 321, one past its
  // bound, and leaves the output key invalid.
  EXPECT_FALSE(KeyFile::Create("", kQuick, true, &key));
  EXPECT_FALSE(KeyFile::Create("pw", {1, 8192, 0}, true, &key));
  EXPECT_FALSE(KeyFile::Create("pw", {321, 8192, 1}, true, &key));
  EXPECT_FALSE(key.valid());
  // The built-in defaults must pass the same bounds check.
  EXPECT_TRUE(ambrel::KdfParamsAcceptable(ambrel::kDefaultKdfParams));

  // Refused before any derivation, and the file stays as it was.
  const ambrel::BoxKey some = ambrel::BoxKey::Generate();
  KeyFile file;
  const std::string empty = file.Serialize();
  // SetKey refuses an empty password and each out-of-bounds cost: memory one below 8192 or one
  // above 262144, a parallelism of 5, and 41 passes at 65536 KiB, which stays within each single
  // bound but is over the combined budget: 41 x 64 MiB is more than 320 x 8 MiB = 4 x 10 x 64 MiB.
  EXPECT_EQ(file.SetKey(some, "", kQuick, true), KeyFileError::InvalidParameters);
  EXPECT_EQ(file.SetKey(some, "pw", {1, 8191, 1}, true), KeyFileError::InvalidParameters);
  EXPECT_EQ(file.SetKey(some, "pw", {1, 262145, 1}, true), KeyFileError::InvalidParameters);
  EXPECT_EQ(file.SetKey(some, "pw", {64, 8192, 5}, true), KeyFileError::InvalidParameters);
  EXPECT_EQ(file.SetKey(some, "pw", {41, 65536, 1}, true), KeyFileError::InvalidParameters);
  // Every refusal leaves the file's text as it was, with no key set.
  EXPECT_EQ(file.Serialize(), empty);
  EXPECT_FALSE(file.HasKey());
}

}  // namespace
