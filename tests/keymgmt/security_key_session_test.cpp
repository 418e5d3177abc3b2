// A security key enrolled from the box properties opens the window's key
// session before any dialog (the software authenticator of the test prefix).
#include <gtest/gtest.h>

#include "recovery_session.h"

namespace {

// With the software authenticator of the test prefix:
// a key enrolled from the box properties opens the box before any password
// dialog, is listed, and once removed the password dialog comes again.
TEST_F(RecoverySession, AnEnrolledSecurityKeyOpensTheBoxFirst) {
  ASSERT_TRUE(TSecurityKeys::Available()) << "the software authenticator is not in the test prefix";
  ambrel::BoxKey key;
  SetUpBox(&key);
  script.steps = {Type(KVRDLG_KIND_PASSWORD, kPassword)};
  bool cancelled = true;
  ASSERT_TRUE(TKeyMgmt::DoAddSecurityKey(owner, nullptr, keyFile, &cancelled));
  TKeyMgmt::TUnlockMethods methods;
  ASSERT_TRUE(TKeyMgmt::GetUnlockMethods(owner, keyFile, &methods));
  ASSERT_EQ(methods.securityKeys.size(), 1u);

  script = {};
  ambrel::BoxKey opened;
  ASSERT_TRUE(Open(false, &opened));
  EXPECT_TRUE(script.kinds.empty()) << "no dialog before the security key";
  EXPECT_EQ(std::memcmp(opened.key(), key.key(), 32), 0);

  ASSERT_TRUE(TKeyMgmt::DoRemoveSecurityKey(owner, keyFile, methods.securityKeys[0]));
  script.steps = {[](KVRDlgRequest& request) {
    EXPECT_EQ(request.options, KVRDLG_OFFER_RECOVERY_KEY);  // no security key left to offer
    wcscpy(request.password, kPassword);
    return KVRDLG_OK;
  }};
  ASSERT_TRUE(Open(false, &opened));
  EXPECT_EQ(script.kinds, std::vector<KVRDlgKind>{KVRDLG_KIND_PASSWORD});
}

}  // namespace
