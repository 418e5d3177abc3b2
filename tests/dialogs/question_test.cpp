// The questions of the file operations answered through the provider:
// yes/no/all, save as and who signed, the progress form stepping aside for
// them, and the tools' dialogs a library may lack.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "ls/trace.h"
#include "provider_fixture.h"

namespace {

// Records every request it receives and answers from its own fields. A test sets result, answer
// and chosen before a call and reads kinds, prompt and the rest afterwards. Fields written only
// for one kind keep their last value through requests of other kinds.
struct QuestionProvider {
  int result = KVRDLG_OK;
  int answer = KVRDLG_EVENT_YES;
  std::wstring chosen;
  std::vector<KVRDlgKind> kinds;
  std::wstring title, prompt, start, filter, report;
  // Stays -1 until the first yes/no/all request, and later requests of other kinds leave the last
  // value in place.
  int options = -1;
  // context is the pointer registered in SetUp, the fixture's answer member. The kind, title and
  // prompt are recorded for every request before the kind-specific outputs are filled. result is
  // returned for every kind, so KVRDLG_CANCEL or KVRDLG_ERROR reach any dialog.
  static int WINAPI Provide(void* context, KVRDlgRequest* request) {
    auto* p = static_cast<QuestionProvider*>(context);
    p->kinds.push_back(request->kind);
    p->title = request->title;
    p->prompt = request->prompt;
    if (request->kind == KVRDLG_KIND_YES_NO_ALL) {
      p->options = request->options;
      request->answer = p->answer;
    } else if (request->kind == KVRDLG_KIND_SAVE_AS) {
      p->start = request->startFolder;
      p->filter = request->filter;
      // At most capacity characters are copied, and the terminator is written only when room is
      // left. A 40000-character choice with a smaller capacity therefore fills the buffer with no
      // terminator, and the save-as test expects that to be refused rather than taken cut short.
      const size_t n = std::min<size_t>(p->chosen.size(), static_cast<size_t>(request->capacity));
      std::copy_n(p->chosen.c_str(), n, request->folder);
      if (n < static_cast<size_t>(request->capacity)) request->folder[n] = L'\0';
    } else if (request->kind == KVRDLG_KIND_SIGNATURE) {
      p->report = request->report;
    }
    return p->result;
  }
};

// Only a second name for the fixture's answer member, bound when the fixture is built.
struct Questions : ProvidedDialogs<QuestionProvider> {
  QuestionProvider& provider = answer;
};

TEST_F(Questions, YesNoAllAnswersComeBackAsEventsAndOnlyTheOfferedOnes) {
  const struct {
    const char* what;
    int result, answer;
    bool yesNoOnly;
    int event;
    bool all, failure;
  } cases[] = {
      {"yes", KVRDLG_OK, KVRDLG_EVENT_YES, false, KVRDLG_EVENT_YES, false, false},
      {"yes to all", KVRDLG_OK, KVRDLG_EVENT_YES_ALL, false, KVRDLG_EVENT_YES_ALL, true, false},
      {"no", KVRDLG_OK, KVRDLG_EVENT_NO, false, KVRDLG_EVENT_NO, false, false},
      {"no to all", KVRDLG_OK, KVRDLG_EVENT_NO_ALL, false, KVRDLG_EVENT_NO_ALL, true, false},
      {"no, yes/no only", KVRDLG_OK, KVRDLG_EVENT_NO, true, KVRDLG_EVENT_NO, false, false},
      {"cancel", KVRDLG_CANCEL, KVRDLG_EVENT_YES, false, KVRDLG_EVENT_CANCEL, false, false},
      {"no such answer", KVRDLG_OK, 5, false, KVRDLG_EVENT_CANCEL, false, true},
      {"to all where not offered", KVRDLG_OK, KVRDLG_EVENT_NO_ALL, true, KVRDLG_EVENT_CANCEL, false, true},
      {"provider error", KVRDLG_ERROR, KVRDLG_EVENT_YES, false, KVRDLG_EVENT_CANCEL, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so that HasError reflects only this case's call.
    ClearLSError(owner->ErrHandler());
    provider.result = c.result;
    provider.answer = c.answer;
    // Starts as the opposite of the expected value, so the check below proves that the call wrote
    // it.
    bool all = !c.all;
    EXPECT_EQ(dyn.DYN_DoInputYesNoAll(nullptr, L"Ambrel", L"Grüße.txt already exists. Replace it?", &all,
                                      c.yesNoOnly),
              c.event);
    EXPECT_EQ(all, c.all);
    EXPECT_EQ(provider.kinds.back(), KVRDLG_KIND_YES_NO_ALL);
    EXPECT_EQ(provider.prompt, L"Grüße.txt already exists. Replace it?");
    // Shows whether the yes/no-only flag is passed through to the request as KVRDLG_YESNO_ONLY or
    // as 0.
    EXPECT_EQ(provider.options, c.yesNoOnly ? KVRDLG_YESNO_ONLY : 0);
    EXPECT_EQ(owner->ErrHandler()->HasError(), c.failure);
  }
  // A silent owner is not asked: the question counts as cancelled.
  owner->SetFlag(LS_OWNER_SILENT, true);
  // Emptied so that an empty list afterwards proves the provider was never called. This call also
  // passes a null all pointer and relies on the default for the last argument.
  provider.kinds.clear();
  EXPECT_EQ(dyn.DYN_DoInputYesNoAll(nullptr, L"T", L"Q", nullptr), KVRDLG_EVENT_CANCEL);
  EXPECT_TRUE(provider.kinds.empty());
}

TEST_F(Questions, SaveAsProposesAPathAndTakesTheChoiceWholeOrNotAtAll) {
  const struct {
    int result;
    std::wstring chosen;
    bool ok, cancelled;
  } cases[] = {
      {KVRDLG_OK, L"D:\\Grüße Ω\\Archive 2024.zip", true, false},
      {KVRDLG_CANCEL, L"", false, true},
      {KVRDLG_OK, L"", false, true},                         // nothing chosen
      {KVRDLG_OK, std::wstring(40000, L'x'), false, false},  // never cut short
  };
  for (const auto& c : cases) {
    // Traced by length, since the 40000-character case would flood the output.
    SCOPED_TRACE(c.chosen.size());
    provider.result = c.result;
    provider.chosen = c.chosen;
    // The same string proposes the start folder and receives the choice, and it must come back
    // unchanged whenever the call fails.
    std::wstring name = L"C:\\Work\\Selection.zip";
    // Inverted for the same reason as all in the yes/no/all test, so both outcomes prove a write.
    bool cancelled = !c.cancelled;
    EXPECT_EQ(dyn.DYN_DoAskFileSaveAs(nullptr, L"Save the zip as", name, L"*.zip", cancelled), c.ok);
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(provider.kinds.back(), KVRDLG_KIND_SAVE_AS);
    EXPECT_EQ(provider.start, L"C:\\Work\\Selection.zip");
    EXPECT_EQ(provider.filter, L"*.zip");
    EXPECT_EQ(name, c.ok ? c.chosen : L"C:\\Work\\Selection.zip");
  }
}

TEST_F(Questions, TheProgressFormStepsAsideForQuestionsAndKeepsALateCancel) {
  std::unique_ptr<TfrmDlgProgress> form = dyn.DYN_DoGetFrmDlgProgress();
  ASSERT_TRUE(form);
  TLSUpdateData data{};
  // Closed: nothing to step aside, no question over it.
  EXPECT_FALSE(form->PauseForm());
  EXPECT_FALSE(form->IsFormReady());
  int opened = 0;
  // true opens the form and reports 1 through the last argument. After that, IsFormReady holds on
  // this thread only.
  ASSERT_TRUE(form->SetFormState(nullptr, data, true, 105, &opened));
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(form->IsFormReady());
  // Not from another thread: a question there would not be over this form.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return form->IsFormReady(); }).get());

  // The lock nests: two locks need two unlocks, and UpdateForm must still work while the lock is
  // held.
  form->LockForm();
  form->LockForm();  // recursive
  bool cancelled = false;
  EXPECT_TRUE(form->UpdateForm(data, cancelled));
  form->UnlockForm();
  form->UnlockForm();

  EXPECT_TRUE(form->PauseForm());
  HWND window = FindWindowW(KVRDLG_CLASS_PROGRESS, nullptr);
  ASSERT_NE(window, nullptr);
  // Gives the form time to show itself, had the pause not held it hidden.
  Sleep(350);
  EXPECT_TRUE(form->UpdateForm(data, cancelled));
  EXPECT_FALSE(IsWindowVisible(window));  // paused: not shown, however long it takes
  form->ResumeForm();
  EXPECT_TRUE(IsWindowVisible(window));

  const KVRDlgSignerInfo info{sizeof info, 1, L"Anna Lindqvist", L"Anna Lindqvist <anna@example.org>\r\n"};
  provider.result = KVRDLG_OK;
  EXPECT_TRUE(form->ShowSignatureInfo(info, cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(provider.kinds.back(), KVRDLG_KIND_SIGNATURE);
  EXPECT_EQ(provider.prompt, L"Signed by Anna Lindqvist");
  EXPECT_EQ(provider.report, info.details);
  // A cancel from the provider makes the call return false and set cancelled.
  provider.result = KVRDLG_CANCEL;
  EXPECT_FALSE(form->ShowSignatureInfo(info, cancelled));
  EXPECT_TRUE(cancelled);
  KVRDlgSignerInfo wrongSize = info;
  wrongSize.size = 8;
  // cancelled is still true from the call before, so expecting false shows that a wrong size field
  // is refused and cancelled is reset before anything is asked.
  EXPECT_FALSE(form->ShowSignatureInfo(wrongSize, cancelled));
  EXPECT_FALSE(cancelled);

  // A cancel pressed just before the close comes out of the close.
  SendDlgItemMessageW(window, IDCANCEL, BM_CLICK, 0, 0);
  int result = 0;
  ASSERT_TRUE(form->SetFormState(nullptr, data, false, 105, &result));
  // The close reports the pending cancel as 1. The reopen and close that follow, with no click,
  // report 0, so the cancel is not carried over.
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_TRUE(form->SetFormState(nullptr, data, true, 105, &opened));
  result = 0;
  ASSERT_TRUE(form->SetFormState(nullptr, data, false, 105, &result));
  EXPECT_EQ(result, 0);
  TOstrelDyn::DYN_DoFreeFrmDlgProgress(form);
}

TEST_F(Questions, ToolDialogsThatTheLibraryLacksAreReportedAsNotAvailable) {
  const std::vector<std::wstring> files{L"C:\\a.txt"};
  // which runs 1 then 2, one tool per pass.
  for (int which = 1; which < 3; ++which) {
    SCOPED_TRACE(which);
    ClearLSError(owner->ErrHandler());
    // Both start true, so a failure must write false into each of them.
    bool cancelled = true;
    bool ok = true;
    if (which == 1) ok = dyn.DYN_DoInputFindFile(nullptr, files, L"C:\\", cancelled);
    if (which == 2) ok = dyn.DYN_DoInputCryptOst(nullptr, files, 20, cancelled);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(cancelled);
    EXPECT_NE(Error().detail.find(L"not available"), std::wstring::npos) << LSU8(Error().detail);
  }
  EXPECT_TRUE(provider.kinds.empty());
}

}  // namespace
