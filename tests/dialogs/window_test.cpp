// The real dialog windows, driven by window messages the way an end-to-end test
// of a whole program drives them. Each dialog leaves a screenshot in
// screenshots/ beside the test program for a person to look at.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "dlgload/dyn.h"
#include "files.h"
#include "ls/texts.h"
#include "ls/trace.h"
#include "screenshot.h"
#include "test_owner.h"
#include "text_fit.h"

#include <commctrl.h>

namespace {

// Polls up to 200 times, 50 ms apart, so it waits about 10 seconds for a dialog opened on another
// thread to exist and be visible. A window that exists but stays hidden counts as not found, and
// the nullptr after the wait lets the caller's ASSERT stop the test instead of hanging.
HWND FindDialog(const wchar_t* windowClass) {
  for (int i = 0; i < 200; ++i) {
    HWND found = FindWindowW(windowClass, nullptr);
    if (found && IsWindowVisible(found)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// Sends WM_SETTEXT instead of keystrokes, and the tests then read back strength, advice and button
// states, so they rely on the dialog noticing this change. An ASSERT in a void helper leaves only
// the helper; the calling test goes on.
void SetField(HWND dialog, int id, const wchar_t* text) {
  HWND field = GetDlgItem(dialog, id);
  ASSERT_NE(field, nullptr) << "control " << id;
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// Sizes the buffer one past the length for the terminator GetWindowTextW writes, then trims it to
// the count returned. A button reading "Abbrechen" (9 characters) gets a buffer of 10 and comes
// back 9 long.
std::wstring Text(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Gathers what a password dialog hands back. Fields the called dialog does not fill keep their
// defaults, so a test can compare oldPassword with an empty string.
struct Result {
  bool ok = false, cancelled = false;
  std::wstring password, oldPassword;
};

struct DialogWindows : ::testing::Test {
  // Every TOstrelDyn the tests make, on any thread, is built from this owner, and the language
  // tests change its user configuration through it.
  TTestOwner owner{L"DialogTest.exe", L"software\\ostrel\\AMBRELTEST"};

  // Shows the dialog of `kind` on a thread of its own, as a program's interface thread would.
  std::future<Result> Show(KVRDlgKind kind, const wchar_t* errorText = L"") {
    // std::launch::async forces a new thread, so this call returns at once and the test thread
    // stays free to find and drive the modal window; get() on the future blocks until the dialog
    // has closed. errorText is captured as a pointer and must outlive the thread, which holds for
    // the string literals passed. A kind other than the three handled yields a Result with ok
    // false.
    return std::async(std::launch::async, [this, kind, errorText] {
      // Each dialog thread makes its own TOstrelDyn from the shared owner.
      TOstrelDyn dyn(owner);
      Result r;
      const std::wstring prompt =
          L"C:\\Users\\Anna Lindqvist\\Documents\\Ambrel boxes\\Tax papers 2024\\KEYBOX";
      switch (kind) {
        case KVRDLG_KIND_PASSWORD:
          r.ok =
              dyn.DYN_AskPassword(nullptr, L"Ambrel - Open box", prompt, errorText, r.password, r.cancelled);
          break;
        case KVRDLG_KIND_NEW_PASSWORD:
          r.ok = dyn.DYN_AskNewPassword(nullptr, L"Ambrel - New box", L"Choose the password of the new box.",
                                        30, 10, r.password, r.cancelled);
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
  // With an error text the dialog shows an error line; the second half passes none and expects
  // that control to be absent, not merely empty.
  auto pending = Show(KVRDLG_KIND_PASSWORD, L"Wrong password. Try again.");
  HWND dialog = FindDialog(KVRDLG_CLASS_PASSWORD);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Text(dialog, KVRDLG_ID_ERROR), L"Wrong password. Try again.");
  SIZE ideal{};  // only the buttons of common controls 6 know their ideal size
  EXPECT_TRUE(SendMessageW(GetDlgItem(dialog, IDOK), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
  // Non-ASCII letters check that the typed password reaches Result unchanged as wide characters.
  SetField(dialog, KVRDLG_ID_PASSWORD, L"Grüße aus Ωmega");
  // The shot is taken before OK, while the dialog still shows the typed text.
  SaveScreenshot(dialog, "password");
  // BM_CLICK makes the button act as if clicked, so the dialog gets the same command a mouse click
  // would give.
  SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  Result r = pending.get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.password, L"Grüße aus Ωmega");

  // The spent future is replaced; get() has already emptied it.
  pending = Show(KVRDLG_KIND_PASSWORD);
  dialog = FindDialog(KVRDLG_CLASS_PASSWORD);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetDlgItem(dialog, KVRDLG_ID_ERROR), nullptr);  // no error line without an error
  // Text typed before Cancel must not come back: ok is expected false, cancelled true and the
  // password empty.
  SetField(dialog, KVRDLG_ID_PASSWORD, L"typed, then cancelled");
  SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  r = pending.get();
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.password.empty());
}

TEST_F(DialogWindows, NewAndChangeDialogsTakeOnlyGoodMatchingPasswords) {
  // Both kinds share the strength and match checks. Only the change dialog has an old-password
  // field, filled first so that only the new password and its confirmation decide the state of OK.
  for (KVRDlgKind kind : {KVRDLG_KIND_NEW_PASSWORD, KVRDLG_KIND_CHANGE_PASSWORD}) {
    const bool change = kind == KVRDLG_KIND_CHANGE_PASSWORD;
    SCOPED_TRACE(change ? "change" : "new");
    auto pending = Show(kind);
    HWND dialog = FindDialog(change ? KVRDLG_CLASS_CHANGE_PASSWORD : KVRDLG_CLASS_NEW_PASSWORD);
    ASSERT_NE(dialog, nullptr);
    HWND ok = GetDlgItem(dialog, IDOK);
    if (change) SetField(dialog, KVRDLG_ID_OLD_PASSWORD, L"old secret");

    // "password1" has 9 characters, one short of the 10 the advice asks for, so it rates weak and
    // OK stays disabled.
    SetField(dialog, KVRDLG_ID_PASSWORD, L"password1");
    EXPECT_FALSE(IsWindowEnabled(ok));
    EXPECT_EQ(Text(dialog, KVRDLG_ID_STRENGTH), L"Strength: weak");
    EXPECT_EQ(Text(dialog, KVRDLG_ID_ADVICE), L"Use at least 10 characters.");

    SetField(dialog, KVRDLG_ID_PASSWORD, L"x7#Lp9!qR2vZ");
    // The confirmation differs only in the case of its last letter, so the passwords are expected
    // to be compared case-sensitively.
    SetField(dialog, KVRDLG_ID_CONFIRM, L"x7#Lp9!qR2vz");
    EXPECT_FALSE(IsWindowEnabled(ok));
    EXPECT_EQ(Text(dialog, KVRDLG_ID_ADVICE), L"The passwords do not match.");
    SaveScreenshot(dialog, change ? "change-password" : "new-password");
    SendMessageW(ok, BM_CLICK, 0, 0);  // refused while disabled
    // IsWindow shows that the click on the disabled OK left the dialog open.
    EXPECT_TRUE(IsWindow(dialog));

    // With the confirmation matching, OK turns enabled and the same 12-character password rates
    // strong.
    SetField(dialog, KVRDLG_ID_CONFIRM, L"x7#Lp9!qR2vZ");
    EXPECT_TRUE(IsWindowEnabled(ok));
    EXPECT_EQ(Text(dialog, KVRDLG_ID_STRENGTH), L"Strength: strong");
    SendMessageW(ok, BM_CLICK, 0, 0);
    Result r = pending.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.password, L"x7#Lp9!qR2vZ");
    // The new-password dialog never fills oldPassword, so it stays empty there.
    EXPECT_EQ(r.oldPassword, change ? L"old secret" : L"");
  }
}

TEST_F(DialogWindows, TheFilePasswordTakesTwoPeopleAndTheChoicesOfANewFile) {
  // true stands for a new file, which asks for confirmations and offers a smart card; false for an
  // existing one, which shows the error line instead.
  for (const bool newFile : {true, false}) {
    SCOPED_TRACE(newFile ? "new" : "existing");
    // flags is captured by reference, and the check at the end of each round expects the dialog to
    // write the user's choices back into it.
    int flags = KVRDLG_FILE_FOUR_EYE | KVRDLG_FILE_SECURE | (newFile ? KVRDLG_FILE_NEW : 0);
    // [&] captures this round's newFile and flags; the round waits on pending.get() before either
    // goes out of scope.
    auto pending = std::async(std::launch::async, [&] {
      TOstrelDyn dyn(owner);
      Result r;
      r.ok = dyn.DYN_AskFilePassword(nullptr, L"Ambrel - File password",
                                     L"Enter the passwords for \"Quarterly report 2026.xlsx\".",
                                     newFile ? L"" : L"Wrong password. Try again.", 30, 10, flags, r.password,
                                     r.oldPassword, r.cancelled);
      return r;
    });
    HWND dialog = FindDialog(KVRDLG_CLASS_FILE_PASSWORD);
    ASSERT_NE(dialog, nullptr);
    HWND ok = GetDlgItem(dialog, IDOK);
    // Passing KVRDLG_FILE_SECURE makes its box start checked; the smart-card box is expected to be
    // enabled only for a new file.
    EXPECT_EQ(IsDlgButtonChecked(dialog, KVRDLG_ID_SECURE), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog, KVRDLG_ID_SMART_CARD)) != FALSE, newFile);
    SetField(dialog, KVRDLG_ID_PASSWORD, L"x7#Lp9!qR2vZ");
    SetField(dialog, KVRDLG_ID_SECOND_PASSWORD, L"Qm4$tW8&zK1n");
    if (newFile) {
      EXPECT_EQ(GetDlgItem(dialog, KVRDLG_ID_ERROR), nullptr);
      SetField(dialog, KVRDLG_ID_CONFIRM, L"x7#Lp9!qR2vZ");
      // The second person's confirmation lacks the final "n", so the advice names the second
      // person.
      SetField(dialog, KVRDLG_ID_SECOND_CONFIRM, L"Qm4$tW8&zK1");
      EXPECT_FALSE(IsWindowEnabled(ok));
      EXPECT_EQ(Text(dialog, KVRDLG_ID_ADVICE), L"Second person: The passwords do not match.");
      // Breaking the first person's password as well moves the advice to the first person, so that
      // person's problem is reported ahead of the second's.
      SetField(dialog, KVRDLG_ID_PASSWORD, L"password1");
      EXPECT_EQ(Text(dialog, KVRDLG_ID_ADVICE), L"First person: Use at least 10 characters.");
      SetField(dialog, KVRDLG_ID_PASSWORD, L"x7#Lp9!qR2vZ");
      // Both pairs now match and both passwords are strong, so OK turns enabled.
      SetField(dialog, KVRDLG_ID_SECOND_CONFIRM, L"Qm4$tW8&zK1n");
      EXPECT_TRUE(IsWindowEnabled(ok));
      // This click unchecks the secure box and the next one checks the smart-card box; the final
      // flag check expects SECURE gone and SMART_CARD added.
      SendMessageW(GetDlgItem(dialog, KVRDLG_ID_SECURE), BM_CLICK, 0, 0);
      SendMessageW(GetDlgItem(dialog, KVRDLG_ID_SMART_CARD), BM_CLICK, 0, 0);
      SaveScreenshot(dialog, "file-password-four-eye");
    } else {
      EXPECT_EQ(Text(dialog, KVRDLG_ID_ERROR), L"Wrong password. Try again.");
      // An existing file needs no confirmation, so that field is not created at all.
      EXPECT_EQ(GetDlgItem(dialog, KVRDLG_ID_CONFIRM), nullptr);
    }
    SendMessageW(ok, BM_CLICK, 0, 0);
    const Result r = pending.get();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.password, L"x7#Lp9!qR2vZ");
    EXPECT_EQ(r.oldPassword, L"Qm4$tW8&zK1n");  // the second person's
    // For an existing file the flags come back as passed; for a new one NEW and FOUR_EYE stay,
    // SECURE is dropped and SMART_CARD added by the two clicks.
    EXPECT_EQ(flags, newFile ? KVRDLG_FILE_NEW | KVRDLG_FILE_FOUR_EYE | KVRDLG_FILE_SMART_CARD
                             : KVRDLG_FILE_FOUR_EYE | KVRDLG_FILE_SECURE);
  }
}

// A record of work on a file, the first of four steps done.
TLSUpdateData EncryptingRecord() {
  // Value-initialised, so every field not set here starts empty or zero; the progress test sets
  // description and caption itself later.
  TLSUpdateData data{};
  LSSetUpdateText(data.fileName, L"C:\\Users\\Anna\\Documents\\Tax papers 2024.pdf");
  LSSetUpdateText(data.detail, L"Encrypting");
  // One of four steps done. With current raised to 3, the progress test expects the bar at 7500,
  // that is 3/4 of 10000.
  data.current = 1;
  data.maximum = 4;
  return data;
}

TEST_F(DialogWindows, TheProgressFormShowsLateReportsCancelAndCloses) {
  // Unlike the dialogs, the progress form is driven on this thread, so no future is needed; it is
  // made and freed through the same TOstrelDyn.
  TOstrelDyn dyn(owner);
  std::unique_ptr<TfrmDlgProgress> form = dyn.DYN_DoGetFrmDlgProgress();
  ASSERT_TRUE(form);
  TLSUpdateData data = EncryptingRecord();
  // true opens the form; 104 is passed as the other tests pass it.
  ASSERT_TRUE(form->SetFormState(nullptr, data, true, 104));
  bool cancelled = false;
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  // A quick operation shows nothing; one that lasts does.
  HWND window = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr);
  // The window exists right after the first update but is not visible yet.
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  // Waiting 350 ms lets the work count as lasting, so the next update is expected to show the
  // window.
  Sleep(350);
  data.current = 3;
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  EXPECT_TRUE(IsWindowVisible(window));
  // current 3 of maximum 4 is expected as bar position 7500: 3 × 10000 / 4.
  EXPECT_EQ(SendDlgItemMessageW(window, KVRDLG_ID_BAR, PBM_GETPOS, 0, 0), 7500);
  EXPECT_EQ(Text(window, KVRDLG_ID_DETAIL), L"Encrypting");
  EXPECT_FALSE(cancelled);
  // Without a detail the description of the work shows; a caption becomes the title.
  LSSetUpdateText(data.detail, L"");
  LSSetUpdateText(data.description, L"Encrypting the files...");
  LSSetUpdateText(data.caption, L"Encrypting");
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  EXPECT_EQ(Text(window, KVRDLG_ID_DETAIL), L"Encrypting the files...");
  wchar_t title[80] = L"";
  GetWindowTextW(window, title, 80);
  EXPECT_STREQ(title, L"Encrypting");

  // The click alone changes nothing the caller sees; the cancel reaches the caller through the
  // next UpdateForm, which sets cancelled.
  SendDlgItemMessageW(window, IDCANCEL, BM_CLICK, 0, 0);
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  EXPECT_TRUE(cancelled);
  // false closes the form, and the window is expected to be destroyed, not just hidden.
  ASSERT_TRUE(form->SetFormState(nullptr, data, false, 104));
  EXPECT_FALSE(IsWindow(window));
  // Opened again, the cancel is forgotten.
  ASSERT_TRUE(form->SetFormState(nullptr, data, true, 104));
  cancelled = false;
  ASSERT_TRUE(form->UpdateForm(data, cancelled));
  EXPECT_FALSE(cancelled);
  // Freeing takes the unique_ptr; afterwards no window of the progress class is left.
  TOstrelDyn::DYN_DoFreeFrmDlgProgress(form);
  EXPECT_FALSE(FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr));
}

TEST_F(DialogWindows, TheAboutBoxNamesTheVersion) {
  // The about box runs on its own thread like the dialogs and is expected to return true after OK.
  auto pending = std::async(std::launch::async, [this] {
    TOstrelDyn dyn(owner);
    return dyn.DYN_DoShowAbout(nullptr, L"Ambrel");
  });
  HWND dialog = FindDialog(KVRDLG_CLASS_ABOUT);
  ASSERT_NE(dialog, nullptr);
  // Only a substring is checked, so the rest of the about text may change freely.
  EXPECT_NE(Text(dialog, KVRDLG_ID_ABOUT_TEXT).find(L"Version 9.50.04.7"), std::wstring::npos);
  SaveScreenshot(dialog, "about");
  SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
  EXPECT_TRUE(pending.get());
}

// The settings counterpart of Result: settings starts as the caller's copy and the dialog edits it
// in place.
struct SettingsResult {
  bool ok = false, cancelled = false;
  KVRDlgSettings settings{};
};

// Packs eight fields into an array so one EXPECT_EQ compares them all and prints both sides on
// failure. A field after serviceStart, such as language, is not compared.
std::array<int, 8> Values(const KVRDlgSettings& s) {
  return {s.size,       s.page,    s.machineEditable, s.wipeLevel,
          s.traceLevel, s.askUser, s.askUserMachine,  s.serviceStart};
}

// The selected index of the combo box, or CB_ERR (-1) when none is selected.
int Selection(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

// CB_GETLBTEXTLEN gives the length without a terminator, so the buffer is one longer for
// CB_GETLBTEXT to end it, and the last resize drops that terminator. "On demand", 9 characters,
// takes a buffer of 10 and leaves 9.
std::wstring SelectedText(HWND dialog, int id) {
  const int index = Selection(dialog, id);
  std::wstring text(static_cast<size_t>(SendDlgItemMessageW(dialog, id, CB_GETLBTEXTLEN, index, 0)) + 1,
                    L'\0');
  SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(text.size() - 1);
  return text;
}

// The clipboard's text, read the way another program would.
std::wstring ClipboardText() {
  // The clipboard is open to one window at a time, so opening is retried up to 20 times, 25 ms
  // apart, about half a second. "(no text)" stands when there is no Unicode text, and it matches
  // no text a test here expects.
  for (int attempt = 0; attempt < 20 && !OpenClipboard(nullptr); ++attempt) Sleep(25);
  std::wstring text = L"(no text)";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    // The handle's memory is locked to be read, and the text is copied into the wstring before it
    // is unlocked.
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  // Closing lets the dialogs under test open the clipboard for their copy buttons.
  CloseClipboard();
  return text;
}

void SetClipboardText(const std::wstring& text) {
  // Same retry as in ClipboardText.
  for (int attempt = 0; attempt < 20 && !OpenClipboard(nullptr); ++attempt) Sleep(25);
  // Emptying drops every earlier format, so only the text set here remains.
  EmptyClipboard();
  // The size counts the terminator: five characters take 12 bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(block);
  // On success the system owns the block; only after a failed SetClipboardData is it freed here.
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  CloseClipboard();
}

// Adds futures for the settings dialog and the report window; both run on their own thread, like
// Show.
struct SettingsAndReportWindows : DialogWindows {
  std::future<SettingsResult> ShowSettings(const KVRDlgSettings& settings) {
    // settings is captured by value, so the caller's struct need not outlive the thread;
    // r.settings starts from that copy and DYN_EditSettings changes it in place.
    return std::async(std::launch::async, [this, settings] {
      TOstrelDyn dyn(owner);
      SettingsResult r;
      r.settings = settings;
      r.ok = dyn.DYN_EditSettings(nullptr, L"Ambrel - Settings", r.settings, r.cancelled);
      return r;
    });
  }
  std::future<bool> ShowReport(const std::wstring& intro, const std::wstring& report) {
    // intro and report are copied into the lambda for the same reason.
    return std::async(std::launch::async, [this, intro, report] {
      TOstrelDyn dyn(owner);
      return dyn.DYN_ShowReport(nullptr, L"Ambrel - Support data", intro, report);
    });
  }
};

TEST_F(SettingsAndReportWindows, SettingsDialogWritesTheChoicesOnOkOnly) {
  // A wipe level of 2 is no choice: it shows as the next one up.
  const KVRDlgSettings current{sizeof(KVRDlgSettings), 0, 1, 2, 3, 1, 0, 1};
  // The same starting settings are shown twice: once the changes are taken with OK, once dropped
  // with Cancel.
  for (bool pressOk : {true, false}) {
    SCOPED_TRACE(pressOk ? "OK" : "Cancel");
    auto pending = ShowSettings(current);
    HWND dialog = FindDialog(KVRDLG_CLASS_SETTINGS);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SelectedText(dialog, KVRDLG_ID_WIPE_LEVEL), L"3 passes");
    // Trace level 3 is expected at combo index 3, so index and level are the same here.
    EXPECT_EQ(Selection(dialog, KVRDLG_ID_TRACE_LEVEL), 3);
    EXPECT_EQ(SelectedText(dialog, KVRDLG_ID_SERVICE_START), L"On demand");
    EXPECT_EQ(IsDlgButtonChecked(dialog, KVRDLG_ID_ASK_USER), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, KVRDLG_ID_ASK_USER_MACHINE), BST_UNCHECKED);
    for (int id : {KVRDLG_ID_WIPE_LEVEL, KVRDLG_ID_TRACE_LEVEL, KVRDLG_ID_ASK_USER,
                   KVRDLG_ID_ASK_USER_MACHINE, KVRDLG_ID_SERVICE_START}) {
      // Page 0, machineEditable 1 and an installed service leave every control enabled.
      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
    }
    // Wipe index 3 is expected back as level 7 and service index 2 as 2; the two clicks flip
    // askUser to 0 and askUserMachine to 1, which gives chosen below.
    SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_LEVEL, CB_SETCURSEL, 3, 0);
    SendDlgItemMessageW(dialog, KVRDLG_ID_SERVICE_START, CB_SETCURSEL, 2, 0);
    SendDlgItemMessageW(dialog, KVRDLG_ID_ASK_USER, BM_CLICK, 0, 0);
    SendDlgItemMessageW(dialog, KVRDLG_ID_ASK_USER_MACHINE, BM_CLICK, 0, 0);
    if (pressOk) SaveScreenshot(dialog, "settings");
    SendDlgItemMessageW(dialog, pressOk ? IDOK : IDCANCEL, BM_CLICK, 0, 0);
    const SettingsResult r = pending.get();
    EXPECT_EQ(r.ok, pressOk);
    // Cancel hands the settings back untouched, so the wipe level stays 2 even though the dialog
    // showed "3 passes".
    EXPECT_EQ(r.cancelled, !pressOk);
    const KVRDlgSettings chosen{sizeof(KVRDlgSettings), 0, 1, 7, 3, 0, 1, 2};
    EXPECT_EQ(Values(r.settings), Values(pressOk ? chosen : current));
  }
}

TEST_F(SettingsAndReportWindows, TheMachineGroupIsShownAndChangedOnlyAsAllowed) {
  constexpr int kSize = sizeof(KVRDlgSettings);
  // Each case changes one input: page 1 hides the machine group, machineEditable 0 shows it
  // locked, serviceStart -1 locks only the service choice.
  const struct {
    const char* what;
    KVRDlgSettings current;
    bool machineShown, askEnabled, serviceEnabled;
    const char* screenshot;
  } cases[] = {
      {"user page", {kSize, 1, 1, 0, 3, 1, 1, 0}, false, false, false, "settings-user-page"},
      {"no administrator", {kSize, 0, 0, 0, 3, 1, 1, 0}, true, false, false, "settings-no-administrator"},
      {"service not installed", {kSize, 0, 1, 0, 3, 1, 0, -1}, true, true, false, "settings-no-service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pending = ShowSettings(c.current);
    HWND dialog = FindDialog(KVRDLG_CLASS_SETTINGS);
    ASSERT_NE(dialog, nullptr);
    HWND ask = GetDlgItem(dialog, KVRDLG_ID_ASK_USER_MACHINE);
    HWND service = GetDlgItem(dialog, KVRDLG_ID_SERVICE_START);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, KVRDLG_ID_WIPE_LEVEL)));
    // Hidden means not created: on the user page GetDlgItem finds neither control.
    EXPECT_EQ(ask != nullptr, c.machineShown);
    EXPECT_EQ(service != nullptr, c.machineShown);
    SaveScreenshot(dialog, c.screenshot);
    if (c.machineShown) {
      EXPECT_EQ(IsWindowEnabled(ask) != FALSE, c.askEnabled);
      EXPECT_EQ(IsWindowEnabled(service) != FALSE, c.serviceEnabled);
      // -1 has an entry of its own, "Not installed", instead of an index.
      if (c.current.serviceStart == -1) {
        EXPECT_EQ(SelectedText(dialog, KVRDLG_ID_SERVICE_START), L"Not installed");
      }
      // Even when a program sets them, locked controls change nothing.
      if (!c.askEnabled) SendMessageW(ask, BM_SETCHECK, BST_UNCHECKED, 0);
      // Index 2 goes to the service box in both shown cases, where it is disabled, so the result
      // must keep the original serviceStart.
      SendMessageW(service, CB_SETCURSEL, 2, 0);
    }
    // Wipe index 1 is expected back as wipeLevel 1. It is the one change every case makes, so
    // everything else must come back as given.
    SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_LEVEL, CB_SETCURSEL, 1, 0);
    SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
    const SettingsResult r = pending.get();
    EXPECT_TRUE(r.ok);
    KVRDlgSettings expected = c.current;
    expected.wipeLevel = 1;
    EXPECT_EQ(Values(r.settings), Values(expected));
  }
}

TEST_F(SettingsAndReportWindows, TheReportIsShownCopiedWholeAndClosed) {
  std::wstring path = L"C:\\Users\\Anna Lindqvist\\Documents\\Ambrel boxes\\Tax papers 2024\\";
  while (path.size() < 190) path += L"Receipts Ω\\";
  const std::wstring name = L"\\Scan.pdf";
  // Cut to 191 so that the 9-character "\Scan.pdf" makes exactly 200, one long line with a
  // non-ASCII letter.
  path.resize(200 - name.size());
  path += name;
  ASSERT_EQ(path.size(), 200u);
  // The control's text and the copied text are both expected to equal this report character for
  // character, "\r\n" line ends included.
  const std::wstring report =
      L"Ambrel 9.50.04.7\r\nBox: C:\\Users\\Anna Lindqvist\\Ambrel\r\nStored files: 1,204\r\n"
      L"Last opened: " +
      path + L"\r\nService: running\r\nTrace level: 3\r\n";
  // Set once beforehand, so a copy button that wrote nothing would leave this text and fail the
  // comparison.
  SetClipboardText(L"left there before");
  // Both ways of closing are expected to make DYN_ShowReport return true.
  for (int close : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(close);
    auto pending = ShowReport(L"Send these lines to support to help them find the problem.", report);
    HWND dialog = FindDialog(KVRDLG_CLASS_REPORT);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, KVRDLG_ID_REPORT), report);
    // With ES_READONLY the report can be selected and read but not edited.
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, KVRDLG_ID_REPORT), GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(Text(dialog, KVRDLG_ID_REPORT_INTRO),
              L"Send these lines to support to help them find the problem.");
    if (close == IDOK) {
      SendDlgItemMessageW(dialog, KVRDLG_ID_COPY, BM_CLICK, 0, 0);
      EXPECT_TRUE(IsWindow(dialog));  // copying keeps it open
      EXPECT_EQ(ClipboardText(), report);
      SaveScreenshot(dialog, "report");
      SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
    } else {
      SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);  // what Escape sends
    }
    EXPECT_TRUE(pending.get());
  }
}

}  // namespace

namespace {

TEST_F(DialogWindows, TheYesNoAllQuestionAnswersWithTheButtonPressed) {
  // yesNoOnly drops the two "all" buttons; event is what DYN_DoInputYesNoAll is expected to return
  // for the button clicked.
  const struct {
    bool yesNoOnly;
    int button, event;
    const char* screenshot;
  } cases[] = {
      {false, KVRDLG_ID_NO_ALL, KVRDLG_EVENT_NO_ALL, "yes-no-all"},
      {false, KVRDLG_ID_YES_ALL, KVRDLG_EVENT_YES_ALL, nullptr},
      {false, IDCANCEL, KVRDLG_EVENT_CANCEL, nullptr},
      {true, IDYES, KVRDLG_EVENT_YES, "yes-no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // c is captured by reference; it lives in cases for the whole test, and each round waits on
    // pending.get().
    auto pending = std::async(std::launch::async, [this, &c] {
      TOstrelDyn dyn(owner);
      bool all = false;
      const int event = dyn.DYN_DoInputYesNoAll(
          nullptr, L"Ambrel",
          L"Steuererklärung 2024 – Entwurf.pdf already exists in C:\\Users\\Anna Lindqvist\\Documents. Replace it?",
          &all, c.yesNoOnly);
      // The event and the all flag come back together so both can be checked once the thread ends.
      return std::make_pair(event, all);
    });
    HWND dialog = FindDialog(KVRDLG_CLASS_YES_NO_ALL);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(Text(dialog, KVRDLG_ID_QUESTION).find(L"Entwurf.pdf already exists"), std::wstring::npos);
    EXPECT_EQ(GetDlgItem(dialog, KVRDLG_ID_YES_ALL) != nullptr, !c.yesNoOnly);
    EXPECT_EQ(GetDlgItem(dialog, KVRDLG_ID_NO_ALL) != nullptr, !c.yesNoOnly);
    if (c.screenshot) SaveScreenshot(dialog, c.screenshot);
    SendDlgItemMessageW(dialog, c.button, BM_CLICK, 0, 0);
    const auto [event, all] = pending.get();
    EXPECT_EQ(event, c.event);
    // all is expected set only by the two "all" buttons; Yes, No and Cancel leave it false.
    EXPECT_EQ(all, c.event == KVRDLG_EVENT_YES_ALL || c.event == KVRDLG_EVENT_NO_ALL);
  }
}

TEST_F(DialogWindows, TheSignatureNamesTheSignerAndItsVerdictAndTheFormKeepsItInSight) {
  // goOn picks OK or Cancel in the signature dialog and is also the result expected from
  // ShowSignatureInfo.
  const struct {
    const char* what;
    int valid;
    bool goOn;
    const wchar_t *signer, *intro, *state;
    const char* screenshot;
  } cases[] = {
      {"valid, go on", 1, true, L"Anna Lindqvist", L"Signed by Anna Lindqvist", L"The signature is valid",
       "signature"},
      {"valid, cancel", 1, false, L"Anna Lindqvist", L"Signed by Anna Lindqvist", L"The signature is valid",
       nullptr},
      {"not valid", 0, true, L"Mallory Example", L"NOT valid: the signature of Mallory Example",
       L"Do not trust this file", "signature-not-valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The dialog thread keeps the progress form alive until this promise is set, so the test can
    // look at the form after the signature dialog closes.
    std::promise<void> looked;
    auto pending = std::async(std::launch::async, [this, &c, done = looked.get_future()] {
      TOstrelDyn dyn(owner);
      // The form is made on the dialog thread, since a progress form belongs to the thread that
      // made it and is updated there.
      std::unique_ptr<TfrmDlgProgress> form = dyn.DYN_DoGetFrmDlgProgress();
      TLSUpdateData data{};
      LSSetUpdateText(data.fileName, L"C:\\Users\\Anna\\Documents\\Contract 2024.pdf.sgn");
      LSSetUpdateText(data.detail, L"Verifying the signature");
      data.current = 1;
      data.maximum = 2;
      // Opened before the signature dialog, so the form is there to come back to once that dialog
      // closes.
      form->SetFormState(nullptr, data, true, 105, nullptr);
      const std::wstring details =
          std::wstring(L"Signer: ") + c.signer +
          L" <anna@example.org>\r\nIssuer: Example CA\r\nSigned: 2024-05-02 10:14\r\n"
          L"Certificate valid until: 2027-05-01\r\n";
      // ShowSignatureInfo gets only details.c_str(), so details must outlive the call; being a
      // local of this thread, it does.
      const KVRDlgSignerInfo info{sizeof info, c.valid, c.signer, details.c_str()};
      bool cancelled = false;
      // Shows the signature dialog modally; ok is the user's choice, true for OK.
      const bool ok = form->ShowSignatureInfo(info, cancelled);
      // The form comes back with the verdict and stays until the test has looked.
      while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        form->UpdateForm(data, cancelled);
      TOstrelDyn::DYN_DoFreeFrmDlgProgress(form);
      return ok;
    });
    HWND dialog = FindDialog(KVRDLG_CLASS_SIGNATURE);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, KVRDLG_ID_REPORT_INTRO), c.intro);
    // The verdict must start with the state text; on failure its actual text is printed.
    EXPECT_EQ(Text(dialog, KVRDLG_ID_VERDICT).find(c.state), 0u) << LSU8(Text(dialog, KVRDLG_ID_VERDICT));
    EXPECT_NE(Text(dialog, KVRDLG_ID_REPORT).find(L"Issuer: Example CA"), std::wstring::npos);
    if (c.screenshot) SaveScreenshot(dialog, c.screenshot);
    SendDlgItemMessageW(dialog, c.goOn ? IDOK : IDCANCEL, BM_CLICK, 0, 0);
    // Once the dialog closes, the progress window is expected to show the signer line, the same
    // text as the dialog's intro.
    HWND window = FindDialog(KVRDLG_CLASS_PROGRESS);
    EXPECT_NE(window, nullptr);
    if (window) {
      EXPECT_EQ(Text(window, KVRDLG_ID_SIGNER), c.intro);
      if (c.screenshot) SaveScreenshot(window, std::string("progress-") + c.screenshot);
    }
    // Without this the dialog thread would loop on, and pending.get() below would not return.
    looked.set_value();
    EXPECT_EQ(pending.get(), c.goOn);
  }
}

// Moved between monitors of 100, 150 and 200 % scaling (96 straight to 192
// too), each window of the library is laid out and lettered again: its font
// and its size follow the scale, and every text fits its control, in English
// and in German (whose words are longer). The German windows at 96 DPI leave
// screenshots "de-<window>".
TEST_F(SettingsAndReportWindows, EveryTextFitsItsControlAtEachDisplayScale) {
  // Files in a scratch folder give the tools real entries to list.
  testfiles::TScratchFolder folder(L"fit windows");
  ASSERT_TRUE(folder.Ready());
  const std::vector<std::wstring> files = {folder.Path(L"Steuererklärung 2024.pdf"),
                                           folder.Path(L"Steuererklärung 2024 (Kopie).pdf"),
                                           folder.Path(L"Grüße an Anna.txt")};
  for (const std::wstring& file : files) {
    // Two files of 180000 bytes with the same content, every byte 7, and a third of 900 bytes.
    ASSERT_TRUE(testfiles::WriteBytes(file, std::vector<uint8_t>(file == files[2] ? 900 : 180000, 7)));
  }
  std::unique_ptr<TOstrelDyn> dyn;  // made again for each language: the loader hands the library its language
  // These outlive each case's show and end lambdas, which capture them by reference: show fills
  // one, and end waits on it or frees it.
  std::unique_ptr<TfrmDlgProgress> progress;
  std::future<Result> password;
  std::future<SettingsResult> settings;
  std::future<bool> tool;
  const KVRDlgSettings current{sizeof(KVRDlgSettings), 0, 1, 2, 3, 1, 0, 1};
  // Runs a tool's dialog on a thread of its own, as the password dialogs run.
  const auto runTool = [&](std::function<void(TOstrelDyn&, bool&)> call) {
    // call is copied into the thread; the tool's cancelled flag is its result, which toolEnded
    // throws away.
    tool = std::async(std::launch::async, [this, call] {
      TOstrelDyn dyn(owner);
      bool cancelled = false;
      call(dyn, cancelled);
      return cancelled;
    });
  };
  // A modal dialog runs on a thread of its own and ends by Cancel; the
  // progress form belongs to this thread and ends when it is freed. ready
  // waits until the window shows the texts it shows the longest.
  struct Case {
    const char* name;
    const wchar_t* windowClass;
    std::function<void()> show, end;
    // ready is polled until true before anything is measured; shown accepts the window at once.
    std::function<bool(HWND)> ready;
  };
  const auto shown = [](HWND) { return true; };
  // Blocks until the tool's thread returns after its Cancel.
  const auto toolEnded = [&] { tool.get(); };
  const Case cases[] = {
      {"password", KVRDLG_CLASS_PASSWORD,
       [&] { password = Show(KVRDLG_KIND_PASSWORD, L"Wrong password. Try again."); }, [&] { password.get(); },
       shown},
      {"change-password", KVRDLG_CLASS_CHANGE_PASSWORD, [&] { password = Show(KVRDLG_KIND_CHANGE_PASSWORD); },
       [&] { password.get(); }, shown},
      {"settings", KVRDLG_CLASS_SETTINGS, [&] { settings = ShowSettings(current); }, [&] { settings.get(); },
       shown},
      {"progress-form", KVRDLG_CLASS_PROGRESS,
       [&] {
         // dyn is the one made for the current language, so the form speaks it.
         progress = dyn->DYN_DoGetFrmDlgProgress();
         ASSERT_TRUE(progress);
         const TLSUpdateData data = EncryptingRecord();
         bool cancelled = false;
         progress->SetFormState(nullptr, data, true, 104);
         Sleep(350);  // it shows only for work that lasts
         progress->UpdateForm(data, cancelled);
       },
       [&] { TOstrelDyn::DYN_DoFreeFrmDlgProgress(progress); }, shown},
      {"wipe", KVRDLG_CLASS_WIPE,
       [&] {
         runTool([&](TOstrelDyn& dyn, bool& cancelled) {
           // files and folder are test locals that outlive every tool thread.
           dyn.DYN_DoInputSchredder(nullptr, files, 1, cancelled, 3);
         });
       },
       toolEnded, shown},
      {"duplicates", KVRDLG_CLASS_DUPLICATES,
       [&] {
         runTool([&](TOstrelDyn& dyn, bool& cancelled) {
           dyn.DYN_DoInputSchredder(nullptr, {folder.Path()}, 12, cancelled);
         });
       },
       toolEnded,
       // The scan has ended: its summary stands in the status line.
       [](HWND window) { return IsWindowEnabled(GetDlgItem(window, KVRDLG_ID_DUP_TICK)) != FALSE; }},
      {"find-files", KVRDLG_CLASS_FIND_FILE,
       [&] {
         runTool([&](TOstrelDyn& dyn, bool& cancelled) {
           dyn.DYN_DoInputFindFile(nullptr, {folder.Path()}, L"", cancelled);
         });
       },
       toolEnded, shown},
      {"crypt-assistant", KVRDLG_CLASS_CRYPT_ASSISTANT,
       [&] {
         runTool([&](TOstrelDyn& dyn, bool& cancelled) {
           dyn.DYN_DoInputCryptOst(nullptr, files, 20, cancelled);
         });
       },
       toolEnded, shown},
      {"certificates", KVRDLG_CLASS_CERTIFICATES,
       [&] {
         runTool([&](TOstrelDyn& dyn, bool& cancelled) {
           dyn.DYN_DoInputDlgCertificateMgr(nullptr, L"", KVRDLG_CERTMGR_MANAGE, nullptr, cancelled);
         });
       },
       toolEnded, shown},
  };
  // English first, then German; for each, the owner's configuration is written and a new
  // TOstrelDyn made.
  for (const wchar_t* language : {L"EN", L"DE"}) {
    TLSUserConfig config = owner->UserConfig();
    config.language = language;
    owner->SetUserConfig(config, true);
    dyn = std::make_unique<TOstrelDyn>(owner);
    // German screenshots get the prefix "de-".
    const std::string prefix = std::wstring(language) == L"DE" ? "de-" : "";
    for (const Case& c : cases) {
      SCOPED_TRACE(prefix + c.name);
      c.show();
      HWND window = FindDialog(c.windowClass);
      ASSERT_NE(window, nullptr);
      // Up to 200 polls, 50 ms apart, about 10 s, for the window to reach the state in which its
      // texts are measured.
      for (int i = 0; i < 200 && !c.ready(window); ++i) Sleep(50);
      // The first child's font stands for the window's font.
      HWND firstChild = GetWindow(window, GW_CHILD);
      auto fontHeight = [firstChild] {
        LOGFONTW font{};
        // lfHeight is negative when it gives the character height, so abs compares sizes.
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(firstChild, WM_GETFONT, 0, 0)), sizeof font, &font);
        return std::abs(font.lfHeight);
      };
      auto clientWidth = [window] {
        RECT r{};
        GetClientRect(window, &r);
        // The client rectangle starts at 0, so right is the width.
        return static_cast<int>(r.right);
      };
      // Measured at 96 DPI before any change; every later scale is compared with these.
      const int baseFont = fontHeight(), baseWidth = clientWidth();
      UINT dpi = 96;
      // The first 96 only measures, as dpi is already 96; then 96 → 192 skips 144, 192 → 144 goes
      // down and 144 → 96 returns. With a base font of 12 pixels, 192 expects 24 and 144 expects
      // 18, each within 1.
      for (UINT to : {96u, 192u, 144u, 96u}) {
        SCOPED_TRACE(to);
        if (to != dpi) SendDpiChange(window, dpi, to);
        EXPECT_NEAR(fontHeight(), MulDiv(baseFont, to, 96), 1);
        EXPECT_NEAR(clientWidth(), MulDiv(baseWidth, to, 96), 12);  // give or take the frame
        EXPECT_EQ(TextsCutIn(window), std::vector<std::string>{});
        if (to != 96) SaveScreenshot(window, prefix + c.name + "-" + std::to_string(to) + "dpi");
        // Only the first step has dpi at 96 too, so the unscaled German shot is taken once, before
        // any change; English windows get shots only at 192 and 144.
        if (to == 96 && dpi == 96 && !prefix.empty()) SaveScreenshot(window, prefix + c.name);
        dpi = to;
      }
      // Cancel ends the modal dialogs; the progress form ends when end frees it.
      SendDlgItemMessageW(window, IDCANCEL, BM_CLICK, 0, 0);
      c.end();
    }
  }
  // The owner's language goes back to empty so later tests start without one.
  TLSUserConfig config = owner->UserConfig();
  config.language = L"";
  owner->SetUserConfig(config, true);
}

// An owner whose configuration names German: the loader hands the library its
// language, and the library's own labels, buttons and advice speak it.
TEST_F(SettingsAndReportWindows, TheDialogsSpeakTheOwnersLanguageWhichIsAChoiceOfTheSettings) {
  // German is set before any dialog thread makes its TOstrelDyn.
  TLSUserConfig german = owner->UserConfig();
  german.language = L"DE";
  owner->SetUserConfig(german, true);

  // The ninth field, the language, starts at KVRDLG_LANGUAGE_WINDOWS; wipe level 3 shows as three
  // passes, as level 2 did in the English test.
  auto settings = ShowSettings({sizeof(KVRDlgSettings), 0, 1, 3, 3, 1, 0, 1, KVRDLG_LANGUAGE_WINDOWS});
  HWND dialog = FindDialog(KVRDLG_CLASS_SETTINGS);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(SelectedText(dialog, KVRDLG_ID_WIPE_LEVEL), L"3 Durchg\u00e4nge");
  EXPECT_EQ(SelectedText(dialog, KVRDLG_ID_SERVICE_START), L"Manuell");
  EXPECT_EQ(SelectedText(dialog, KVRDLG_ID_LANGUAGE), L"Wie Windows");
  EXPECT_EQ(Text(dialog, KVRDLG_ID_ASK_USER), L"&Fragen, bevor Ambrel f\u00fcr mich eingerichtet wird");
  EXPECT_EQ(Text(dialog, IDCANCEL), L"Abbrechen");
  // Choosing index KVRDLG_LANGUAGE_ENGLISH is expected to return that constant, so the combo's
  // entries follow the constants' values.
  SendDlgItemMessageW(dialog, KVRDLG_ID_LANGUAGE, CB_SETCURSEL, KVRDLG_LANGUAGE_ENGLISH, 0);
  SaveScreenshot(dialog, "de-settings-dialog");
  SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
  const SettingsResult chosen = settings.get();
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.settings.language, KVRDLG_LANGUAGE_ENGLISH);

  auto newPassword = std::async(std::launch::async, [this] {
    TOstrelDyn dyn(owner);
    Result r;
    // Title and message come from the owner's text table, here in German.
    r.ok = dyn.DYN_AskNewPassword(nullptr, XLS_TXT_PASSWORD_TITLE(owner),
                                  LSFormatText(XLS_INFO_NEW_PASSWORD(owner), L"Steuerunterlagen"), 30, 10,
                                  r.password, r.cancelled);
    return r;
  });
  dialog = FindDialog(KVRDLG_CLASS_NEW_PASSWORD);
  ASSERT_NE(dialog, nullptr);
  // "sommer" has 6 characters, short of 10, so it rates weak.
  SetField(dialog, KVRDLG_ID_PASSWORD, L"sommer");
  EXPECT_EQ(Text(dialog, KVRDLG_ID_STRENGTH), L"St\u00e4rke: schwach");
  EXPECT_EQ(Text(dialog, KVRDLG_ID_ADVICE), L"Verwenden Sie mindestens 10 Zeichen.");
  SetField(dialog, KVRDLG_ID_PASSWORD, L"x7#Lp9!qR2vZ");
  // The confirmation lacks the final "Z".
  SetField(dialog, KVRDLG_ID_CONFIRM, L"x7#Lp9!qR2v");
  EXPECT_EQ(Text(dialog, KVRDLG_ID_ADVICE), L"Die Kennw\u00f6rter stimmen nicht \u00fcberein.");
  SaveScreenshot(dialog, "de-password-dialog");
  SendDlgItemMessageW(dialog, IDCANCEL, BM_CLICK, 0, 0);
  // Cancel is expected to set cancelled.
  EXPECT_TRUE(newPassword.get().cancelled);

  auto question = std::async(std::launch::async, [this] {
    TOstrelDyn dyn(owner);
    bool all = false;
    return dyn.DYN_DoInputYesNoAll(nullptr, XLS_TXT_QUESTION(owner),
                                   LSFormatText(XLS_ASK_FILE_EXISTS(owner), L"Steuererkl\u00e4rung 2024.pdf"),
                                   &all, false);
  });
  dialog = FindDialog(KVRDLG_CLASS_YES_NO_ALL);
  ASSERT_NE(dialog, nullptr);
  // Each button's expected text, & mnemonic included.
  const std::pair<int, const wchar_t*> buttons[] = {{IDYES, L"&Ja"},
                                                    {KVRDLG_ID_YES_ALL, L"Ja, &alle"},
                                                    {IDNO, L"&Nein"},
                                                    {KVRDLG_ID_NO_ALL, L"Nein, &keine"},
                                                    {IDCANCEL, L"Abbrechen"}};
  for (const auto& [id, text] : buttons) EXPECT_EQ(Text(dialog, id), text) << id;
  SaveScreenshot(dialog, "de-yes-no-all");
  SendDlgItemMessageW(dialog, IDNO, BM_CLICK, 0, 0);
  // No is expected back as KVRDLG_EVENT_NO.
  EXPECT_EQ(question.get(), KVRDLG_EVENT_NO);
}

}  // namespace

namespace {

// The wipe dialog as a person sees it: "Wipe" waits for the confirmation, the
// files go, and the free-space wipe offers the drives.
TEST_F(DialogWindows, TheWipeDialogWipesOnlyOnceTheUserConfirmed) {
  testfiles::TScratchFolder folder(L"wipe window");
  ASSERT_TRUE(folder.Ready());
  // A file, a text file and a folder holding one file; the wipe list is expected to show three
  // entries.
  const std::vector<std::wstring> files = {folder.Path(L"Tax return 2024.pdf"),
                                           folder.Path(L"Grüße an Anna.txt"),
                                           folder.Path(L"Bank statements")};
  ASSERT_TRUE(testfiles::WriteBytes(files[0], std::vector<uint8_t>(180000, 1)));
  ASSERT_TRUE(testfiles::WriteText(files[1], "hello"));
  ASSERT_TRUE(CreateDirectoryW(files[2].c_str(), nullptr));
  ASSERT_TRUE(testfiles::WriteBytes(files[2] + L"\\March.csv", std::vector<uint8_t>(4096, 2)));
  auto wipe = std::async(std::launch::async, [&] {
    TOstrelDyn dyn(owner);
    bool cancelled = false;
    return dyn.DYN_DoInputSchredder(nullptr, files, 1, cancelled, 3);
  });
  HWND dialog = FindDialog(KVRDLG_CLASS_WIPE);
  ASSERT_NE(dialog, nullptr);
  HWND list = GetDlgItem(dialog, KVRDLG_ID_WIPE_LIST);
  ASSERT_EQ(ListView_GetItemCount(list), 3);
  wchar_t name[MAX_PATH] = L"";
  // Item 1 is expected to show only the file name, without its folder.
  ListView_GetItemText(list, 1, 0, name, MAX_PATH);
  EXPECT_EQ(name, std::wstring(L"Grüße an Anna.txt"));
  EXPECT_EQ(SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_PASSES, CB_GETCURSEL, 0, 0), 1);  // 3 passes
  // OK stays disabled until the confirmation box is checked.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
  SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_SURE, BM_CLICK, 0, 0);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
  SaveScreenshot(dialog, "wipe-files");
  // The width at 96 DPI is the base for the width expected at 144.
  const int nameColumn = ListView_GetColumnWidth(list, 0);
  for (const UINT dpi : {144u, 96u}) {  // on a monitor of 150 % and back: every text still fits
    // First 96 → 144, then 144 → 96. At 144, a column 200 pixels wide at 96 is expected near 300,
    // within 2.
    SendDpiChange(dialog, dpi == 144 ? 96 : 144, dpi);
    EXPECT_EQ(TextsCutIn(dialog), std::vector<std::string>{}) << dpi;
    EXPECT_NEAR(ListView_GetColumnWidth(list, 0), MulDiv(nameColumn, dpi, 96), 2) << dpi;
    if (dpi == 144) SaveScreenshot(dialog, "wipe-files-144dpi");
  }
  SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
  EXPECT_TRUE(wipe.get());
  // Both files, the folder and its file are gone, so the scratch folder lists nothing.
  EXPECT_TRUE(testfiles::NamesIn(folder.Path()).empty());

  auto freeSpace = std::async(std::launch::async, [&] {
    TOstrelDyn dyn(owner);
    bool cancelled = false;
    // An empty list with 4 opens the free-space wipe. Cancelling makes the call return false and
    // set cancelled, which the lambda turns into true.
    const bool ok = dyn.DYN_DoInputSchredder(nullptr, {}, 4, cancelled, 1);
    return !ok && cancelled;
  });
  dialog = FindDialog(KVRDLG_CLASS_WIPE);
  ASSERT_NE(dialog, nullptr);
  // At least one drive is offered.
  EXPECT_GT(SendDlgItemMessageW(dialog, KVRDLG_ID_WIPE_DRIVE, CB_GETCOUNT, 0, 0), 0);
  // Unlike the file wipe, OK is enabled without a confirmation click.
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
  SaveScreenshot(dialog, "wipe-free-space");
  SendDlgItemMessageW(dialog, IDCANCEL, BM_CLICK, 0, 0);
  EXPECT_TRUE(freeSpace.get());
}

}  // namespace

namespace {

// The ways to open a box beside its password: the recovery key shown at
// set-up, the password dialog's other ways, the recovery key typed, and the
// box properties with their buttons. Every text fits at 96 and 144 DPI, in
// English and in German.
constexpr wchar_t kShownKey[] = L"236313-492580-029029-613228-154066-409266-551793-117414";

// Adds LookAt and SpeakGerman; german records that the owner was switched and stays set for the
// rest of the test, which is why each test runs English first.
struct UnlockMethodWindows : DialogWindows {
  // Each window of a test in the owner's language: screenshots at 96 and 144
  // DPI (German ones named "de-..."), and no text cut at either.
  void LookAt(HWND dialog, const std::string& name) {
    // The prefix "de-" is added once the owner speaks German.
    const std::string shot = (german ? "de-" : "") + name;
    EXPECT_EQ(TextsCutIn(dialog), std::vector<std::string>{}) << shot;
    SaveScreenshot(dialog, shot);
    // The dialog goes 96 → 144 → 96, is checked for cut texts and photographed at each scale, and
    // is left at 96 for the clicks that follow.
    SendDpiChange(dialog, 96, 144);
    EXPECT_EQ(TextsCutIn(dialog), std::vector<std::string>{}) << shot << " at 144 dpi";
    SaveScreenshot(dialog, shot + "-144dpi");
    SendDpiChange(dialog, 144, 96);
  }
  // Sets the owner's language before the next TOstrelDyn is made and marks later screenshots as
  // German.
  void SpeakGerman() {
    TLSUserConfig config = owner->UserConfig();
    config.language = L"DE";
    owner->SetUserConfig(config, true);
    german = true;
  }
  bool german = false;
};

TEST_F(UnlockMethodWindows, TheRecoveryKeyIsShownOnceAndWantsGroupThreeBack) {
  for (bool inGerman : {false, true}) {
    if (inGerman) SpeakGerman();
    auto shown = std::async(std::launch::async, [this] {
      TOstrelDyn dyn(owner);
      bool cancelled = false;
      // The shown key and the text of the key file are passed separately; the copy button is
      // expected to put only the key on the clipboard.
      return dyn.DYN_ShowRecoveryKey(
          nullptr, XLS_TXT_RECOVERY_TITLE(owner),
          LSFormatText(XLS_INFO_RECOVERY_KEY(owner), L"C:\\Users\\Anna Lindqvist\\Ambrel"), kShownKey,
          std::wstring(L"Ambrel recovery key\r\n\r\n") + kShownKey + L"\r\n", L"Ambrel recovery key.txt",
          cancelled);
    });
    HWND dialog = FindDialog(KVRDLG_CLASS_RECOVERY_KEY);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, KVRDLG_ID_RECOVERY_KEY), kShownKey);
    // A text set beforehand, so a copy that wrote nothing would fail the check.
    SetClipboardText(L"left there before");
    SendDlgItemMessageW(dialog, KVRDLG_ID_RECOVERY_COPY, BM_CLICK, 0, 0);
    EXPECT_EQ(ClipboardText(), kShownKey);  // the key alone
    EXPECT_EQ(Text(dialog, KVRDLG_ID_RECOVERY_STATUS), XLS_DLG_RECOVERY_COPIED(owner));
    LookAt(dialog, "recovery-key");
    SetClipboardText(L"");
    // A wrong group is named, and the key comes again to look it up.
    for (const wchar_t* typed : {L"492580", L" 029029 "}) {
      const bool wrong = wcscmp(typed, L"492580") == 0;
      // OK on the key dialog opens the check dialog.
      SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
      HWND check = FindDialog(KVRDLG_CLASS_RECOVERY_CHECK);
      ASSERT_NE(check, nullptr);
      // The wrong-group error shows only on the second check, after a wrong try; the first check
      // has none.
      if (!wrong) {
        EXPECT_EQ(Text(check, KVRDLG_ID_ERROR), XLS_DLG_RECOVERY_WRONG_GROUP(owner));
        LookAt(check, "recovery-check");
      }
      // The group is typed in clear, not as a password.
      EXPECT_FALSE(GetWindowLongW(GetDlgItem(check, KVRDLG_ID_PASSWORD), GWL_STYLE) & ES_PASSWORD);
      SetField(check, KVRDLG_ID_PASSWORD, typed);
      SendDlgItemMessageW(check, IDOK, BM_CLICK, 0, 0);
      if (wrong) {
        // After a wrong group the check dialog closes, which is waited for up to 100 × 20 ms, and
        // the key dialog is expected again so the key can be looked up.
        for (int i = 0; i < 100 && IsWindow(check); ++i) Sleep(20);
        dialog = FindDialog(KVRDLG_CLASS_RECOVERY_KEY);
        ASSERT_NE(dialog, nullptr);
      }
    }
    // The right group ends the key dialog with true.
    EXPECT_TRUE(shown.get());
  }
}

// The password dialog offers the recovery key (and a security key when one is
// enrolled): the button chosen comes back, without a password.
TEST_F(UnlockMethodWindows, ThePasswordDialogOffersTheOtherWaysIn) {
  for (bool inGerman : {false, true}) {
    if (inGerman) SpeakGerman();
    // Each round types a password and then clicks one of the other ways; the typed text must not
    // come back.
    for (int button : {KVRDLG_ID_USE_RECOVERY, KVRDLG_ID_USE_SECURITY_KEY}) {
      auto pending = std::async(std::launch::async, [this] {
        TOstrelDyn dyn(owner);
        Result r;
        int choice = -1;
        // Both offers are passed, so both buttons exist; the error text is shown as
        // DYN_AskPassword shows it.
        r.ok = dyn.DYN_AskPasswordEx(nullptr, L"Ambrel - box password",
                                     L"Enter the password of the box C:\\Users\\Anna Lindqvist\\Ambrel.",
                                     L"The security key was cancelled. Enter the password.",
                                     KVRDLG_OFFER_RECOVERY_KEY | KVRDLG_OFFER_SECURITY_KEY, r.password,
                                     choice, r.cancelled);
        // choice comes back beside the Result and stays -1 if the dialog sets nothing.
        return std::pair{r, choice};
      });
      HWND dialog = FindDialog(KVRDLG_CLASS_PASSWORD);
      ASSERT_NE(dialog, nullptr);
      SetField(dialog, KVRDLG_ID_PASSWORD, L"typed, then another way chosen");
      if (button == KVRDLG_ID_USE_RECOVERY) LookAt(dialog, "password-unlock-choice");
      SendDlgItemMessageW(dialog, button, BM_CLICK, 0, 0);
      const auto [r, choice] = pending.get();
      // Choosing another way counts as ok, with an empty password and choice naming the way.
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(r.password.empty());
      EXPECT_EQ(choice,
                button == KVRDLG_ID_USE_RECOVERY ? KVRDLG_UNLOCK_RECOVERY_KEY : KVRDLG_UNLOCK_SECURITY_KEY);
    }
  }
}

TEST_F(UnlockMethodWindows, TheRecoveryKeyIsTypedInClear) {
  for (bool inGerman : {false, true}) {
    if (inGerman) SpeakGerman();
    auto pending = std::async(std::launch::async, [this] {
      TOstrelDyn dyn(owner);
      Result r;
      r.ok = dyn.DYN_AskRecoveryKey(
          nullptr, L"Ambrel - recovery key",
          L"Type the recovery key of the box C:\\Users\\Anna Lindqvist\\Ambrel. Then you "
          L"choose a new password.",
          L"Group 3 is mistyped.", r.password, r.cancelled);
      return r;
    });
    HWND dialog = FindDialog(KVRDLG_CLASS_RECOVERY_ENTRY);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, KVRDLG_ID_ERROR), L"Group 3 is mistyped.");
    // The recovery key field is not password-styled, so the key shows as typed.
    EXPECT_FALSE(GetWindowLongW(GetDlgItem(dialog, KVRDLG_ID_PASSWORD), GWL_STYLE) & ES_PASSWORD);
    SetField(dialog, KVRDLG_ID_PASSWORD, kShownKey);
    LookAt(dialog, "recovery-entry");
    SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
    const Result r = pending.get();
    EXPECT_TRUE(r.ok);
    // The key comes back as typed, dashes included.
    EXPECT_EQ(r.password, kShownKey);
  }
}

// The box properties with the buttons of the unlock methods: the one pressed
// comes back to the caller, who does its work; Close answers 0.
TEST_F(UnlockMethodWindows, BoxPropertiesHandTheButtonPressedBack) {
  for (bool inGerman : {false, true}) {
    if (inGerman) SpeakGerman();
    // The action labels in the owner's language, & mnemonics included; the window is expected to
    // show them as given.
    const std::vector<std::wstring> actions =
        inGerman ? std::vector<std::wstring>{L"Neuer &Wiederherstellungsschlüssel...",
                                             L"Sicherheitsschlüssel &hinzufügen...",
                                             L"Sicherheitsschlüssel &entfernen..."}
                 : std::vector<std::wstring>{L"New &recovery key...", L"&Add security key...",
                                             L"Re&move security key..."};
    // 3 presses the third action button; 0 closes the window with its OK button.
    for (int press : {3, 0}) {
      auto pending = std::async(std::launch::async, [this, &actions] {
        TOstrelDyn dyn(owner);
        int action = -1;
        const bool ok = dyn.DYN_ShowReportEx(
            nullptr, L"Ambrel - box properties", L"The box and how it is protected.",
            L"Box folder: C:\\Users\\Anna Lindqvist\\Ambrel\r\nKey file: C:\\Users\\Anna Lindqvist\\Ambrel\\KEYBOX\\"
            L"Ambrel.imk\r\nRecovery key: present (id 5f2c81a0)\r\nSecurity keys: 0c1d2e3f, 9a8b7c6d",
            actions, action);
        // A false return gives -1, which matches neither expected answer.
        return ok ? action : -1;
      });
      HWND dialog = FindDialog(KVRDLG_CLASS_REPORT);
      ASSERT_NE(dialog, nullptr);
      // The action buttons have consecutive ids from KVRDLG_ID_REPORT_ACTION, so +2 is the third.
      EXPECT_EQ(Text(dialog, KVRDLG_ID_REPORT_ACTION + 2), actions[2]);
      if (press) {
        LookAt(dialog, "box-properties");
        // press 3 clicks KVRDLG_ID_REPORT_ACTION + 2; the answer is the button's position counted
        // from 1, so 3 comes back.
        SendDlgItemMessageW(dialog, KVRDLG_ID_REPORT_ACTION + press - 1, BM_CLICK, 0, 0);
      } else {
        SendDlgItemMessageW(dialog, IDOK, BM_CLICK, 0, 0);
      }
      EXPECT_EQ(pending.get(), press);
    }
  }
}

}  // namespace
