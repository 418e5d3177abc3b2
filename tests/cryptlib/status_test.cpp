// The status handle and the questions through the library's exports: a form
// shared by two opens, updates on a cancelled form, the questions over the
// form, and screenshots of the form and of a question over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "library.h"
#include "dlgload/dyn.h"
#include "ls/trace.h"
#include "screenshot.h"

namespace {

// What the dialog library was asked, answered without a person.
struct Provider {
  // The kind of every request in arrival order, compared whole against expected sequences.
  std::vector<KVRDlgKind> kinds;
  // Only the latest request's prompt is kept; each call overwrites it.
  std::wstring prompt;
  // Given back only for yes/no/all questions; the other kinds ignore it.
  int answer = KVRDLG_EVENT_YES;
  std::wstring chosen;
  // Registered in SetUp through DYN_SetAnswerProvider with this Provider as the context, so dialog
  // requests reach this function and get KVRDLG_OK. When the request has a folder buffer, chosen
  // is copied into it, bounded by the request's capacity.
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* p = static_cast<Provider*>(context);
    p->kinds.push_back(request->kind);
    p->prompt = request->prompt;
    if (request->kind == KVRDLG_KIND_YES_NO_ALL) request->answer = p->answer;
    if (request->folder) wcscpy_s(request->folder, request->capacity, p->chosen.c_str());
    return KVRDLG_OK;
  }
};

// Counts top-level windows of a class by asking FindWindowExW for the next one after the previous
// match, which tells one shared form from two.
int WindowsOfClass(const wchar_t* windowClass) {
  int count = 0;
  for (HWND window = FindWindowExW(nullptr, nullptr, windowClass, nullptr); window;
       window = FindWindowExW(nullptr, window, windowClass, nullptr)) {
    ++count;
  }
  return count;
}

// Polls up to 200 times at 25 ms, about five seconds in all, for a window of the class that is
// also visible; nullptr if none appears.
HWND WaitForWindow(const wchar_t* windowClass) {
  for (int i = 0; i < 200; ++i) {
    HWND found = FindWindowW(windowClass, nullptr);
    if (found && IsWindowVisible(found)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return nullptr;
}

// Members start in declaration order, so the library is loaded before the exports are looked up.
// The destructor unregisters the provider because provider is destroyed before dyn.
struct StatusDialogs : ::testing::Test {
  TCryptLibrary library;
  TLSOwner* owner =
      GetLSOwnerHandle(L"CryptStatusTest.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELTEST");
  TOstrelDyn dyn{owner};
  Provider provider;
  OpenLSStatusFn open = library.Get<OpenLSStatusFn>("OpenLSStatus");
  UpdateLSStatusFn update = library.Get<UpdateLSStatusFn>("UpdateLSStatus");
  CloseLSStatusFn close = library.Get<CloseLSStatusFn>("CloseLSStatus");

  void SetUp() override {
    ASSERT_NE(library.Module(), nullptr);
    ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&Provider::Provide, &provider));
  }
  ~StatusDialogs() override {
    dyn.DYN_SetAnswerProvider(nullptr, nullptr);
    owner->Release();
  }
};

TEST_F(StatusDialogs, OpeningTwiceSharesOneFormThatTheLastCloseCloses) {
  TLSStatusDlg* status = nullptr;
  ASSERT_TRUE(open(owner, &status));
  TLSStatusDlg* const first = status;
  // A second open on the same owner hands back the handle the first one made.
  ASSERT_TRUE(open(owner, &status));
  EXPECT_EQ(status, first);
  EXPECT_EQ(WindowsOfClass(KVRDLG_CLASS_PROGRESS), 1);
  EXPECT_EQ(library.Get<DllCanUnloadNowFn>("DllCanUnloadNow")(), S_FALSE);  // an open form holds the library
  EXPECT_TRUE(close(owner, status, nullptr));
  EXPECT_EQ(WindowsOfClass(KVRDLG_CLASS_PROGRESS), 1);  // still open for the other opener
  // The second close matches the second open and takes the form and the library hold away.
  EXPECT_TRUE(close(owner, status, nullptr));
  EXPECT_EQ(WindowsOfClass(KVRDLG_CLASS_PROGRESS), 0);
  EXPECT_EQ(library.Get<DllCanUnloadNowFn>("DllCanUnloadNow")(), S_OK);
  EXPECT_TRUE(close(owner, nullptr, nullptr));  // a null handle: nothing to do
}

// Both handles must be refused by update, close and the question alike, with the question falling
// back to cancel and the provider never called.
TEST_F(StatusDialogs, APointerThatIsNoOpenHandleIsRefusedNeverUsed) {
  // A handle closed already, and a slot that holds no handle of the library.
  TLSStatusDlg* closed = nullptr;
  ASSERT_TRUE(open(owner, &closed));
  ASSERT_TRUE(close(owner, closed, nullptr));
  // A buffer of 0xA5 bytes stands for memory the library never handed out.
  alignas(16) unsigned char junk[256];
  std::fill(std::begin(junk), std::end(junk), 0xA5);
  auto* stranger = reinterpret_cast<TLSStatusDlg*>(junk);
  TLSUpdateData data{};
  for (TLSStatusDlg* status : {closed, stranger}) {
    EXPECT_FALSE(update(owner, status, &data, nullptr));
    EXPECT_FALSE(close(owner, status, nullptr));
    EXPECT_EQ(library.Get<LSAskYesNoAllFileExistFn>("LSAskYesNoAllFileExist")(owner, status, L"a.txt"),
              KVRCRYPT_EVENT_CANCEL);
  }
  EXPECT_TRUE(provider.kinds.empty());
  // Opened over a stranger, the slot gets a handle of its own.
  TLSStatusDlg* slot = stranger;
  ASSERT_TRUE(open(owner, &slot));
  EXPECT_NE(slot, stranger);
  EXPECT_TRUE(close(owner, slot, nullptr));
  // After the one close the library can unload, so neither refused handle kept a reference.
  EXPECT_EQ(library.Get<DllCanUnloadNowFn>("DllCanUnloadNow")(), S_OK);
}

TEST_F(StatusDialogs, AnUpdateOnACancelledFormFailsUnlessTheOwnerIsQuiet) {
  TLSStatusDlg* status = nullptr;
  ASSERT_TRUE(open(owner, &status));
  TLSUpdateData data{};
  LSSetUpdateText(data.fileName, L"C:\\Users\\Anna\\Grüße.txt");
  EXPECT_TRUE(update(owner, status, &data, nullptr));
  HWND form = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr);
  ASSERT_NE(form, nullptr);
  // SendDlgItemMessageW waits until the click is handled, so the form counts as cancelled before
  // the next update.
  SendDlgItemMessageW(form, IDCANCEL, BM_CLICK, 0, 0);

  EXPECT_FALSE(update(owner, status, &data, nullptr));  // cancelled, and no pointer to say so
  BOOL cancel = FALSE;
  EXPECT_TRUE(update(owner, status, &data, &cancel));  // the pointer says so
  EXPECT_TRUE(cancel);
  owner->SetFlag(LS_OWNER_QUIET, true);
  EXPECT_TRUE(update(owner, status, &data, nullptr));  // a quiet caller never sees a failed update
  EXPECT_TRUE(update(owner, nullptr, &data, nullptr));
  owner->SetFlag(LS_OWNER_QUIET, false);
  EXPECT_FALSE(update(owner, nullptr, &data, nullptr));

  BOOL result = FALSE;
  // The close reports the earlier cancel through its result pointer.
  EXPECT_TRUE(close(owner, status, &result));
  EXPECT_TRUE(result);  // the cancel comes out of the close too
}

TEST_F(StatusDialogs, QuestionsAskOverTheFormAndANullMessageAsksNothing) {
  TLSStatusDlg* status = nullptr;
  ASSERT_TRUE(open(owner, &status));
  auto readOnly = library.Get<LSAskYesNoAllReadOnlyFn>("LSAskYesNoAllReadOnly");
  auto exists = library.Get<LSAskYesNoAllFileExistFn>("LSAskYesNoAllFileExist");
  auto saveAs = library.Get<LSAskFileSaveAsFn>("LSAskFileSaveAs");
  auto selectDir = library.Get<LSAskSelectDirFn>("LSAskSelectDir");
  auto signer = library.Get<ShowSigInfoFn>("ShowSigInfo");

  // With a null message nothing is asked, the provider stays empty, and the answer is cancel.
  EXPECT_EQ(readOnly(owner, status, L"C:\\Docs\\Grüße.txt", nullptr), KVRCRYPT_EVENT_CANCEL);
  EXPECT_TRUE(provider.kinds.empty());  // nothing was shown

  provider.answer = KVRDLG_EVENT_YES_ALL;
  EXPECT_EQ(readOnly(owner, status, L"C:\\Docs\\Grüße.txt", L"Remove the write protection and go on?"),
            KVRCRYPT_EVENT_YES_ALL);
  // The prompt is the file name without its folder, followed by the given message.
  EXPECT_EQ(provider.prompt, L"Grüße.txt is write-protected. Remove the write protection and go on?");
  provider.answer = KVRDLG_EVENT_NO_ALL;
  EXPECT_EQ(exists(owner, status, L"C:\\Docs\\Grüße.txt.cr2"), KVRCRYPT_EVENT_NO_ALL);
  EXPECT_EQ(provider.prompt, L"Grüße.txt.cr2 already exists. Replace it?");

  provider.chosen = L"D:\\Archive\\Grüße 2024.zip";
  // The buffer holds the proposed name on the way in and the provider's choice on the way out.
  wchar_t name[KVRCRYPT_PATH_CHARS] = L"C:\\Docs\\Grüße.zip";
  BOOL cancel = TRUE;
  EXPECT_TRUE(saveAs(owner, status, name, &cancel));
  EXPECT_FALSE(cancel);
  EXPECT_STREQ(name, L"D:\\Archive\\Grüße 2024.zip");

  provider.chosen = L"D:\\Archive";
  wchar_t folder[KVRCRYPT_PATH_CHARS] = L"C:\\windows";
  // The starting folder is replaced by the provider's folder.
  EXPECT_TRUE(selectDir(owner, folder, &cancel, status));
  EXPECT_STREQ(folder, L"D:\\Archive");
  EXPECT_TRUE(selectDir(owner, folder, &cancel, nullptr));  // without a form too

  const TLSSignerInfo info{sizeof info, 1, L"Anna Lindqvist", L"Anna Lindqvist <anna@example.org>\r\n"};
  EXPECT_TRUE(signer(owner, status, &info));
  // The question with no message adds no entry, and each of the two folder questions adds one.
  EXPECT_EQ(provider.kinds, (std::vector<KVRDlgKind>{KVRDLG_KIND_YES_NO_ALL, KVRDLG_KIND_YES_NO_ALL,
                                                     KVRDLG_KIND_SAVE_AS, KVRDLG_KIND_SELECT_FOLDER,
                                                     KVRDLG_KIND_SELECT_FOLDER, KVRDLG_KIND_SIGNATURE}));
  EXPECT_TRUE(close(owner, status, nullptr));
}

TEST_F(StatusDialogs, ScreenshotsOfTheFormAndOfAQuestionOverIt) {
  // With no provider, real windows open, so the form and the question can be captured.
  dyn.DYN_SetAnswerProvider(nullptr, nullptr);  // real windows here
  // The asker waits until the form has been looked at: the question it asks
  // next hides the form.
  std::promise<void> formShown, formShot, questionAnswered;
  std::shared_future<void> formShotSeen = formShot.get_future().share();
  // The asker opens the form and keeps updating it on its own thread while the main thread takes
  // the pictures. It returns -1 when the open fails and -2 when the form is not visible again
  // after the question.
  auto asker = std::async(std::launch::async, [&] {
    TLSStatusDlg* status = nullptr;
    if (!open(owner, &status)) return -1;
    TLSUpdateData data{};
    data.current = 3;
    data.maximum = 8;
    LSSetUpdateText(data.fileName, L"C:\\Users\\Anna Lindqvist\\Documents\\Steuererklärung 2024.pdf");
    LSSetUpdateText(data.detail, L"Encrypting");
    LSSetUpdateText(data.caption, L"Encrypting");
    for (int i = 0; i < 20; ++i) {
      update(owner, status, &data, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    formShown.set_value();
    formShotSeen.wait_for(std::chrono::seconds(30));  // not for ever when the test fails first
    const int event = library.Get<LSAskYesNoAllFileExistFn>("LSAskYesNoAllFileExist")(
        owner, status, L"C:\\Users\\Anna Lindqvist\\Documents\\Steuererklärung 2024.pdf.cr2");
    questionAnswered.set_value();
    for (int i = 0; i < 20; ++i) {
      update(owner, status, &data, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const bool backAgain = IsWindowVisible(FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr));
    close(owner, status, nullptr);
    return backAgain ? event : -2;
  });
  formShown.get_future().wait();
  HWND form = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsWindowVisible(form));
  SaveScreenshot(form, "crypt-progress");
  formShot.set_value();
  // The question is opened on the asker thread after formShot, so the main thread polls until it
  // is visible.
  HWND question = WaitForWindow(KVRDLG_CLASS_YES_NO_ALL);
  ASSERT_NE(question, nullptr);
  EXPECT_FALSE(IsWindowVisible(form));  // it stepped aside for the question
  SaveScreenshot(question, "crypt-question-over-progress");
  // Clicking the no-to-all button answers the question, and the asker receives it as
  // KVRCRYPT_EVENT_NO_ALL.
  SendDlgItemMessageW(question, KVRDLG_ID_NO_ALL, BM_CLICK, 0, 0);
  questionAnswered.get_future().wait();
  EXPECT_EQ(asker.get(), KVRCRYPT_EVENT_NO_ALL);  // answered, and the form came back
}

}  // namespace
