// The key file's slots: the documented vectors, the recovery key's written
// form, and a table of damaged and foreign slots, each refused with its own
// error while the password goes on opening the box.
#include "ambrel/keyslots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ambrel/flatxml.h"
#include "ambrel/keyfile.h"
#include "keyfile_text.h"

namespace {

using ambrel::KeyFile;
using ambrel::KeyFileError;

constexpr ambrel::KdfParams kQuick{1, 8192, 1};
constexpr char kPassword[] = "correct horse battery staple";
// Expected slot lines, with colon-separated fields: kind, slot id, salt, then the wrapped key, and
// for the security key the credential id before the wrapped key.
constexpr char kRecoverySlot[] =
    "recovery:0A1B2C3D:808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F:"
    "E13E80A2954D11EB1402424C43A5D0F3E54EB8B8A53E7F7DA91828719420C9B66C603B95CFE61EAC";
constexpr char kSecurityKeySlot[] =
    "fido2:1F2E3D4C:C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF:"
    "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF:"
    "F2EBBA4100780BF89EF9E3C37D200F57DC6E0CA3B71E41EB466F1DAA10B98E3CB560029623B0314F";

// Counting bytes from first; for example, Bytes(0x60, 16) is 0x60..0x6F.
std::vector<uint8_t> Bytes(int first, int count) {
  std::vector<uint8_t> bytes(count);
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

bool SameKey(const ambrel::BoxKey& a, const ambrel::BoxKey& b) {
  return a.valid() && b.valid() && std::memcmp(a.key(), b.key(), ambrel::BoxKey::kKeySize) == 0;
}

// The documented key file: password slot, then the recovery and the security key slot.
struct Vector {
  ambrel::BoxKey key = ambrel::BoxKey::FromBytes(Bytes(0x00, 32).data());
  std::vector<uint8_t> recovery = Bytes(0x60, 16), secret = Bytes(0xE0, 32);
  KeyFile file;
  // Builds the file in a fixed order, with fixed salts, slot ids and secrets, so the recovery slot
  // becomes K_SLOT_1 and the security key slot K_SLOT_2, with exact text.
  Vector() {
    EXPECT_EQ(ambrel::detail::SetKeyWithSalt(&file, key, kPassword, kQuick, true, Bytes(0x40, 32).data()),
              KeyFileError::Ok);
    EXPECT_EQ(
        ambrel::detail::AddRecoverySlotWith(&file, key, recovery.data(), Bytes(0x80, 32).data(), "0A1B2C3D"),
        KeyFileError::Ok);
    const std::vector<uint8_t> credential = Bytes(0xA0, 16);
    EXPECT_EQ(ambrel::detail::AddSecurityKeySlotWith(&file, key, credential, Bytes(0xC0, 32).data(),
                                                     secret.data(), "1F2E3D4C"),
              KeyFileError::Ok);
  }
};

TEST(KeySlots, MatchTheDocumentedVectors) {
  Vector v;
  EXPECT_EQ(ambrel::FormatRecoveryKey(v.recovery.data()),
            "271403-277057-282711-288365-294019-299673-305327-310981");
  const auto doc = ambrel::ParseFlatXml(v.file.Serialize());
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Get("K_SLOT_1"), kRecoverySlot);
  EXPECT_EQ(doc->Get("K_SLOT_2"), kSecurityKeySlot);

  const auto reread = KeyFile::Parse(v.file.Serialize());
  ASSERT_TRUE(reread);
  std::vector<ambrel::KeySlot> slots;
  // Slots lists the two slots in file order; the second holds the credential passed in when it was
  // added.
  ASSERT_EQ(reread->Slots(&slots), KeyFileError::Ok);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[1].credentialId, Bytes(0xA0, 16));
  ambrel::BoxKey opened;
  ASSERT_EQ(reread->UnlockWithRecoveryKey(v.recovery.data(), &opened), KeyFileError::Ok);
  EXPECT_TRUE(SameKey(opened, v.key));
  ASSERT_EQ(reread->UnlockWithSecurityKey("1F2E3D4C", v.secret.data(), &opened), KeyFileError::Ok);
  EXPECT_TRUE(SameKey(opened, v.key));
  ASSERT_EQ(reread->Unlock(kPassword, &opened), KeyFileError::Ok);  // the password's slot is as before
}

TEST(KeySlots, RecoveryKeysAreReadGroupByGroup) {
  const std::string good = "271403-277057-282711-288365-294019-299673-305327-310981";
  // badGroup is 1-based, and it stays 0 when no single group is at fault, as with a wrong group
  // count.
  const struct {
    std::string text;
    ambrel::RecoveryKeyFault fault;
    int badGroup;
  } cases[] = {
      {good, ambrel::RecoveryKeyFault::None, 0},
      {" 271403 277057 282711 288365\t294019 299673 305327 310981\r\n", ambrel::RecoveryKeyFault::None, 0},
      {"271403277057282711288365294019299673305327310981", ambrel::RecoveryKeyFault::None, 0},
      {"271403-277057-282712-288365-294019-299673-305327-310981", ambrel::RecoveryKeyFault::Group,
       3},  // a digit
      {"271403-277057-282711-288365-290419-299673-305327-310981", ambrel::RecoveryKeyFault::Group,
       5},  // swapped
      {"271403-277057-282711-288365-294019-29967-305327-310981", ambrel::RecoveryKeyFault::Group,
       6},  // short
      {"271403-277057-282711-288365-294019-299673-305327-720896", ambrel::RecoveryKeyFault::Group,
       8},  // > 16 bits
      {"271403-277057-282711-288365-294019-2996a3-305327-310981", ambrel::RecoveryKeyFault::Group, 6},
      {"271403-277057-282711-288365-294019-299673-305327", ambrel::RecoveryKeyFault::GroupCount, 0},
      {good + "-000000", ambrel::RecoveryKeyFault::GroupCount, 0},
      {"", ambrel::RecoveryKeyFault::GroupCount, 0},
  };
  for (const auto& c : cases) {
    // The key starts zeroed, and only the accepted cases compare it with the expected bytes.
    uint8_t key[ambrel::kRecoveryKeySize] = {};
    int badGroup = 0;
    EXPECT_EQ(ambrel::ParseRecoveryKey(c.text, key, &badGroup), c.fault) << c.text;
    EXPECT_EQ(badGroup, c.badGroup) << c.text;
    if (c.fault == ambrel::RecoveryKeyFault::None) {
      EXPECT_EQ(std::vector<uint8_t>(key, key + 16), Bytes(0x60, 16));
    }
  }
}

// Each slot field changed, a slot from another box, malformed names: refused
// with its own error, and the password still opens the box.
TEST(KeySlots, DamagedAndForeignSlotsAreRefused) {
  Vector v;
  const std::string text = v.file.Serialize();
  // The same recovery key's slot, made for another box.
  ambrel::BoxKey otherKey;
  auto otherFile = KeyFile::Create("other", kQuick, false, &otherKey);
  ASSERT_TRUE(otherFile);
  ASSERT_EQ(ambrel::detail::AddRecoverySlotWith(&*otherFile, otherKey, v.recovery.data(),
                                                Bytes(0x80, 32).data(), "0A1B2C3D"),
            KeyFileError::Ok);
  // A slot line made for another box with the same recovery key, salt and slot id, so only the box
  // key it wraps differs.
  const std::string foreign = *ambrel::ParseFlatXml(otherFile->Serialize())->Get("K_SLOT_1");
  const std::string recovery = kRecoverySlot, securityKey = kSecurityKeySlot;
  // Flips one character between A and B; index 10 falls inside the slot id, index 20 inside the
  // salt, and three from the end inside the wrapped key.
  auto changed = [&](size_t at) {
    std::string line = recovery;
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
  };
  const std::string salt = changed(20), wrapped = changed(recovery.size() - 3), id = changed(10);
  const struct {
    const char* what;
    std::string name;
    // An empty value removes the child through WithField's nullptr case.
    std::string value;  // empty: the child removed
    KeyFileError expected;
  } cases[] = {
      {"salt changed", "K_SLOT_1", salt, KeyFileError::WrongRecoveryKey},
      {"wrapped key changed", "K_SLOT_1", wrapped, KeyFileError::WrongRecoveryKey},
      {"id changed (still an id)", "K_SLOT_1", id, KeyFileError::Ok},
      {"id not hex", "K_SLOT_1", "recovery:0A1B2C3G" + recovery.substr(17), KeyFileError::SlotDamaged},
      {"id lower case", "K_SLOT_1", "recovery:0a1b2c3d" + recovery.substr(17), KeyFileError::SlotDamaged},
      {"salt cut", "K_SLOT_1", recovery.substr(0, 30) + recovery.substr(32), KeyFileError::SlotDamaged},
      {"line cut", "K_SLOT_1", recovery.substr(0, recovery.size() - 2), KeyFileError::SlotDamaged},
      {"field added", "K_SLOT_1", recovery + ":00", KeyFileError::SlotDamaged},
      {"kind unknown: passed over", "K_SLOT_1", "tpm" + recovery.substr(8), KeyFileError::WrongRecoveryKey},
      {"kind empty", "K_SLOT_1", recovery.substr(8), KeyFileError::SlotDamaged},
      {"slot from another box", "K_SLOT_1", foreign, KeyFileError::ForeignSlot},
      {"two slots, one id", "K_SLOT_3", recovery, KeyFileError::SlotDamaged},
      {"slot number 0", "K_SLOT_0", "x:00000000", KeyFileError::SlotDamaged},
      {"slot number 17", "K_SLOT_17", "x:00000000", KeyFileError::SlotDamaged},
      {"slot number 01", "K_SLOT_01", "x:00000000", KeyFileError::SlotDamaged},
      {"credential id odd", "K_SLOT_2", securityKey.substr(0, 80) + securityKey.substr(81),
       KeyFileError::SlotDamaged},
  };
  for (const auto& c : cases) {
    // Each fault is reported only by UnlockWithRecoveryKey: the password still opens the same
    // file, so a bad slot does not make the whole file unreadable.
    const auto file = KeyFile::Parse(WithField(text, c.name, c.value.empty() ? nullptr : c.value.c_str()));
    ASSERT_TRUE(file) << c.what;
    ambrel::BoxKey opened;
    EXPECT_EQ(file->UnlockWithRecoveryKey(v.recovery.data(), &opened), c.expected) << c.what;
    // The output key is valid only when the answer is Ok.
    EXPECT_EQ(opened.valid(), c.expected == KeyFileError::Ok) << c.what;
    ASSERT_EQ(file->Unlock(kPassword, &opened), KeyFileError::Ok) << c.what;
  }
  // A changed secret or another device's secret does not open a security key's slot.
  ambrel::BoxKey opened;
  std::vector<uint8_t> wrongSecret = v.secret;
  wrongSecret[31] ^= 1;
  EXPECT_EQ(v.file.UnlockWithSecurityKey("1F2E3D4C", wrongSecret.data(), &opened),
            KeyFileError::WrongSecurityKey);
  // Looking up the recovery slot's id as a security key gives NoSuchSlot, not WrongSecurityKey.
  EXPECT_EQ(v.file.UnlockWithSecurityKey("0A1B2C3D", v.secret.data(), &opened), KeyFileError::NoSuchSlot);
}

TEST(KeySlots, ANewRecoveryKeyReplacesTheOldAndRecoveringKeepsEveryKey) {
  ambrel::BoxKey key;
  auto file = KeyFile::Create("first password", kQuick, false, &key);
  ASSERT_TRUE(file);
  ambrel::BoxKey opened;
  uint8_t first[16], second[16];
  EXPECT_EQ(file->UnlockWithRecoveryKey(Bytes(0, 16).data(), &opened),
            KeyFileError::WrongRecoveryKey);  // none yet
  // SetRecoveryKey writes a new recovery key into the given 16 bytes; the second call replaces the
  // first slot, so one slot remains and the first key no longer opens.
  ASSERT_EQ(file->SetRecoveryKey(key, first, nullptr), KeyFileError::Ok);
  ASSERT_EQ(file->SetRecoveryKey(key, second, nullptr), KeyFileError::Ok);
  EXPECT_EQ(file->UnlockWithRecoveryKey(first, &opened), KeyFileError::WrongRecoveryKey);
  std::vector<ambrel::KeySlot> slots;
  ASSERT_EQ(file->Slots(&slots), KeyFileError::Ok);
  EXPECT_EQ(slots.size(), 1u);

  // Forgotten password: the recovery key opens the box key, a new password is set.
  auto reread = KeyFile::Parse(file->Serialize());
  ASSERT_EQ(reread->UnlockWithRecoveryKey(second, &opened), KeyFileError::Ok);
  // Passing the file's own RestCrypt keeps that setting under the new password.
  ASSERT_EQ(reread->SetKey(opened, "new password", kQuick, reread->RestCrypt()), KeyFileError::Ok);
  EXPECT_EQ(reread->Unlock("first password", &opened), KeyFileError::WrongPassword);
  ASSERT_EQ(reread->Unlock("new password", &opened), KeyFileError::Ok);
  EXPECT_TRUE(SameKey(opened, key));
  // Setting a new password leaves the recovery slot working.
  ASSERT_EQ(reread->UnlockWithRecoveryKey(second, &opened), KeyFileError::Ok);

  // A key that is not this box's is refused, and the file stays as it was.
  const std::string before = reread->Serialize();
  ambrel::BoxKey stranger = ambrel::BoxKey::Generate();
  // A box key that does not belong to this file is refused.
  EXPECT_EQ(reread->SetRecoveryKey(stranger, first, nullptr), KeyFileError::InvalidParameters);
  EXPECT_EQ(reread->Serialize(), before);
}

TEST(KeySlots, SecurityKeysComeAndGoButTheLastWayInStays) {
  ambrel::BoxKey key;
  auto file = KeyFile::Create("password", kQuick, false, &key);
  ASSERT_TRUE(file);
  uint8_t salt[32], recovery[16];
  // One salt is reused for both slots; the slots are told apart by the ids returned in a and b.
  KeyFile::NewSlotSalt(salt);
  const std::vector<uint8_t> credentialA = Bytes(1, 64), credentialB = Bytes(2, 64);
  const std::vector<uint8_t> secretA = Bytes(10, 32), secretB = Bytes(20, 32);
  std::string a, b, r;
  ASSERT_EQ(file->AddSecurityKeySlot(key, credentialA, salt, secretA.data(), &a), KeyFileError::Ok);
  ASSERT_EQ(file->AddSecurityKeySlot(key, credentialB, salt, secretB.data(), &b), KeyFileError::Ok);
  ambrel::BoxKey opened;
  ASSERT_EQ(file->UnlockWithSecurityKey(a, secretA.data(), &opened), KeyFileError::Ok);
  ASSERT_EQ(file->UnlockWithSecurityKey(b, secretB.data(), &opened), KeyFileError::Ok);
  // Each security key slot opens only with its own secret.
  EXPECT_EQ(file->UnlockWithSecurityKey(a, secretB.data(), &opened), KeyFileError::WrongSecurityKey);
  ASSERT_EQ(file->RemoveSlot(a), KeyFileError::Ok);
  EXPECT_EQ(file->UnlockWithSecurityKey(a, secretA.data(), &opened), KeyFileError::NoSuchSlot);
  EXPECT_EQ(file->RemoveSlot(a), KeyFileError::NoSuchSlot);

  // Without the password's slot, the recovery key is the last way in.
  ASSERT_EQ(file->SetRecoveryKey(key, recovery, &r), KeyFileError::Ok);
  // Removing K_WRAPPED_KEY takes away the password's way in, leaving the recovery slot r and
  // security key slot b.
  auto withoutPassword = KeyFile::Parse(WithField(file->Serialize(), "K_WRAPPED_KEY", nullptr));
  ASSERT_TRUE(withoutPassword);
  // Without a password slot, the recovery slot cannot be removed even while b remains, but b can
  // be.
  EXPECT_EQ(withoutPassword->RemoveSlot(r), KeyFileError::LastUnlockMethod);
  EXPECT_EQ(withoutPassword->RemoveSlot(b), KeyFileError::Ok);
  EXPECT_EQ(file->RemoveSlot(r), KeyFileError::Ok);  // the password stays

  // Sixteen slots at most; a key file of today's form has none and opens as before.
  KeyFile full = *file;
  // Only b is left in file, so fifteen more fill all sixteen places; the same credential is
  // accepted each time.
  for (int i = 1; i < ambrel::kMaxKeySlots; ++i)  // one is taken
    ASSERT_EQ(full.AddSecurityKeySlot(key, credentialA, salt, secretA.data(), nullptr), KeyFileError::Ok)
        << i;
  EXPECT_EQ(full.AddSecurityKeySlot(key, credentialA, salt, secretA.data(), nullptr),
            KeyFileError::TooManySlots);
  auto today = KeyFile::Create("password", kQuick, false, &key);
  // The vector starts with one element, so the empty result shows that Slots clears it rather than
  // appending.
  std::vector<ambrel::KeySlot> slots{ambrel::KeySlot{}};
  ASSERT_EQ(today->Slots(&slots), KeyFileError::Ok);
  EXPECT_TRUE(slots.empty());
}

}  // namespace
