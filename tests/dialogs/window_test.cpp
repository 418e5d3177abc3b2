// The real dialog windows, driven by window messages the way an end-to-end test
// of a whole program drives them. Each dialog leaves a screenshot in
// screenshots/ beside the test program for a person to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "ls/dyn.h"
#include "screenshot.h"

#include <commctrl.h>

namespace {

HWND FindDialog(const wchar_t* windowClass) {
  for (int i = 0; i < 200; ++i) {
    HWND found = FindWindowW(windowClass, nullptr);
    if (found && IsWindowVisible(found)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

void SetField(HWND dialog, int id, const wchar_t* text) {
  HWND field = GetDlgItem(dialog, id);
  ASSERT_NE(field, nullptr) << "control " << id;
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

std::wstring Text(HWND dialog, int id) {
  wchar_t text[256] = L"";
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

struct Result {
  bool ok = false, cancelled = false;
  std::wstring password, oldPassword;
};

struct DialogWindows : ::testing::Test {
  TLSOwner* owner = GetLSOwnerHandle(L"DialogTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  ~DialogWindows() override { owner->Release(); }

  // Shows the dialog of `kind` on a thread of its own, as a program's interface thread would.
  std::future<Result> Show(KVRDlgKind kind, const wchar_t* errorText = L"") {
    return std::async(std::launch::async, [this, kind, errorText] {
      TOstrelDyn dyn(owner);
      Result r;
      const std::wstring prompt = L"C:\\Users\\Anna Lindqvist\\Documents\\Ambrel boxes\\Tax papers 2024\\KEYBOX";
      switch (kind) {
        case KVRDLG_KIND_PASSWORD:
          r.ok = dyn.DYN_AskPassword(nullptr, L"Ambrel - Open box", prompt, errorText, r.password, r.cancelled);
          break;
        case KVRDLG_KIND_NEW_PASSWORD:
          r.ok = dyn.DYN_AskNewPassword(nullptr, L"Ambrel - New box", L"Choose the password of the new box.", 30, 10,
                                        r.password, r.cancelled);
          break;
        case KVRDLG_KIND_CHANGE_PASSWORD:
          // A path without blanks must wrap, not run out of the window.
          r.ok = dyn.DYN_AskChangePassword(
              nullptr, L"Ambrel - Change password",
              L"C:\\Users\\AnnaLindqvist\\Documents\\AmbrelBoxes\\TaxPapers2024\\PrivateAndConfidential\\KEYBOX\\"
              L"TaxPapers2024.imk",
              30, 10, r.oldPassword, r.password, r.cancelled);
          break;
        default:
          break;
      }
      return r;
    });
  }
};

TEST_F(DialogWindows, PasswordDialogAnswersOkAndCancel) {
  auto pending = Show(KVRDLG_KIND_PASSWORD, L"Wrong password. Try again.");
  HWND dialog = FindDialog(KVRDLG_CLASS_PASSWORD);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Text(dialog, KVRDLG_ID_ERROR), L"Wrong password. Try again.");
  SIZE ideal{};  // only the buttons of common controls 6 know their ideal size
  EXPECT_TRUE(SendMessageW(GetDlgItem(dialog, IDOK), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
  SetField(dialog, KVRDLG_ID_PASSWORD, L"Grüße aus Ωmega");
  SaveScreenshot(dialog, "password");
  SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  Result r = pending.get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.password, L"Grüße aus Ωmega");

  pending = Show(KVRDLG_KIND_PASSWORD);
  dialog = FindDialog(KVRDLG_CLASS_PASSWORD);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetDlgItem(dialog, KVRDLG_ID_ERROR), nullptr);  // no error line without an error
  SetField(dialog, KVRDLG_ID_PASSWORD, L"typed, then cancelled");
  SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  r = pending.get();
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.password.empty());
}

TEST_F(DialogWindows, NewAndChangeDialogsTakeOnlyGoodMatchingPasswords) {
  for (KVRDlgKind kind : {KVRDLG_KIND_NEW_PASSWORD, KVRDLG_KIND_CHANGE_PASSWORD}) {
    const bool change = kind == KVRDLG_KIND_CHANGE_PASSWORD;
    SCOPED_TRACE(change ? "change" : "new");
    auto pending = Show(kind);
    HWND dialog = FindDialog(change ? KVRDLG_CLASS_CHANGE_PASSWORD : KVRDLG_CLASS_NEW_PASSWORD);
    ASSERT_NE(dialog, nullptr);
    HWND ok = GetDlgItem(dialog, IDOK);
    if (change) SetField(dialog, KVRDLG_ID_OLD_PASSWORD, L"old secret");

    SetField(dialog, KVRDLG_ID_PASSWORD, L"password1");
    EXPECT_FALSE(IsWindowEnabled(ok));
    EXPECT_EQ(Text(dialog, KVRDLG_ID_STRENGTH), L"Strength: weak");
    EXPECT_EQ(Text(dialog, KVRDLG_ID_ADVICE), L"Use at least 10 characters.");

    SetField(dialog, KVRDLG_ID_PASSWORD, L"x7#Lp9!qR2vZ");
    SetField(dialog, KVRDLG_ID_CONFIRM, L"x7#Lp9!qR2vz");
    EXPECT_FALSE(IsWindowEnabled(ok));
    EXPECT_EQ(Text(dialog, KVRDLG_ID_ADVICE), L"The passwords do not match.");
    SaveScreenshot(dialog, change ? "change-password" : "new-password");
    SendMessageW(ok, BM_CLICK, 0, 0);  // refused while disabled
    EXPECT_TRUE(IsWindow(dialog));

    SetField(dialog, KVRDLG_ID_CONFIRM, L"x7#Lp9!qR2vZ");
    EXPECT_TRUE(IsWindowEnabled(ok));
    EXPECT_EQ(Text(dialog, KVRDLG_ID_STRENGTH), L"Strength: strong");
    SendMessageW(ok, BM_CLICK, 0, 0);
    Result r = pending.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.password, L"x7#Lp9!qR2vZ");
    EXPECT_EQ(r.oldPassword, change ? L"old secret" : L"");
  }
}

TEST_F(DialogWindows, TheProgressFormShowsLateReportsCancelAndCloses) {
  TOstrelDyn dyn(owner);
  std::unique_ptr<TfrmDlgProgress> form = dyn.DYN_DoGetFrmDlgProgress();
  ASSERT_TRUE(form);
  TLSUpdateData data{};
  LSSetUpdateText(data.fileName, L"C:\\Users\\Anna\\Documents\\Tax papers 2024.pdf");
  LSSetUpdateText(data.detail, L"Encrypting");
  data.current = 1;
  data.maximum = 4;
  ASSERT_TRUE(form->SetFormState(nullptr, data, true, 104));
  bool cancelled = false;
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  // A quick operation shows nothing; one that lasts does.
  HWND window = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  Sleep(350);
  data.current = 3;
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(SendDlgItemMessageW(window, KVRDLG_ID_BAR, PBM_GETPOS, 0, 0), 7500);
  EXPECT_EQ(Text(window, KVRDLG_ID_DETAIL), L"Encrypting");
  EXPECT_FALSE(cancelled);

  SendDlgItemMessageW(window, IDCANCEL, BM_CLICK, 0, 0);
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  EXPECT_TRUE(cancelled);
  ASSERT_TRUE(form->SetFormState(nullptr, data, false, 104));
  EXPECT_FALSE(IsWindow(window));
  // Opened again, the cancel is forgotten.
  ASSERT_TRUE(form->SetFormState(nullptr, data, true, 104));
  cancelled = false;
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  EXPECT_FALSE(cancelled);
  TOstrelDyn::DYN_DoFreeFrmDlgProgress(form);
  EXPECT_FALSE(FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr));
}

TEST_F(DialogWindows, TheAboutBoxNamesTheVersion) {
  auto pending = std::async(std::launch::async, [this] {
    TOstrelDyn dyn(owner);
    return dyn.DYN_DoShowAbout(nullptr, L"Ambrel");
  });
  HWND dialog = FindDialog(KVRDLG_CLASS_ABOUT);
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(Text(dialog, KVRDLG_ID_ABOUT_TEXT).find(L"Version 9.50.04.7"), std::wstring::npos);
  SaveScreenshot(dialog, "about");
  SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
  EXPECT_TRUE(pending.get());
}

}  // namespace
