/*
 * Builds and runs a modal question with up to five answers and reports which one was chosen.
 * BuildTemplate writes an in-memory dialog template from the kButtons table, dropping the two "to
 * all" buttons when yesNoOnly is set. RunModal runs QuestionProc with a QuestionState whose
 * address travels in lParam and is kept in DWLP_USER. A button press stores that button's event in
 * the state before the dialog ends, and ShowYesNoAll reads the event back only when the dialog
 * returns KVRDLG_OK.
 */
#include "question_dialog.h"

#include <algorithm>
#include <vector>

#include "dialog_support.h"
#include "kvrdlg/dlgapi.h"
#include "template.h"
#include "texts.h"

namespace kvrdlg {
namespace {

// Layout in dialog units: five buttons side by side.
constexpr short kGap = 4;
constexpr short kWideButton = 56;
// Room for all five buttons and their four gaps between the margins: 2 * kMargin + 280 + 16.
constexpr short kWidth = 2 * kMargin + 5 * kWideButton + 4 * kGap;
// The question text starts one line high and may grow to at most this many lines.
constexpr int kQuestionLines = 12;

struct Button {
  int id;
  LSText text;
  int event;
};

// Order here is both the left-to-right placement and the tab order. It also maps each control id
// to the event reported for it.
const Button kButtons[] = {
    {IDYES, LSText::DLG_YES, KVRDLG_EVENT_YES},
    {KVRDLG_ID_YES_ALL, LSText::DLG_YES_ALL, KVRDLG_EVENT_YES_ALL},
    {IDNO, LSText::DLG_NO, KVRDLG_EVENT_NO},
    {KVRDLG_ID_NO_ALL, LSText::DLG_NO_ALL, KVRDLG_EVENT_NO_ALL},
    {IDCANCEL, LSText::DLG_CANCEL, KVRDLG_EVENT_CANCEL},
};

std::vector<WORD> BuildTemplate(const std::wstring& title, const std::wstring& question, bool hasParent,
                                bool yesNoOnly) {
  DialogTemplate t = DialogTemplate::Modal(KVRDLG_CLASS_YES_NO_ALL, title, hasParent);
  t.Add(Control::Static, KVRDLG_ID_QUESTION, question, SS_LEFT | SS_NOPREFIX, kMargin, kMargin,
        kWidth - 2 * kMargin, 8);
  const short y = kMargin + 8 + 12;
  // Right-aligned, so that "Cancel" keeps its place with or without the "to
  // all" buttons; added left to right, so Yes comes first in the tab order.
  std::vector<const Button*> shown;
  for (const Button& button : kButtons) {
    if (!yesNoOnly || (button.id != KVRDLG_ID_YES_ALL && button.id != KVRDLG_ID_NO_ALL))
      shown.push_back(&button);
  }
  // Starts the row so that its right end meets the right margin. For example, with three buttons x
  // = kWidth - kMargin - 168 - 8, which is kMargin + 120; with five, x = kMargin.
  short x = static_cast<short>(kWidth - kMargin - shown.size() * kWideButton - (shown.size() - 1) * kGap);
  for (const Button* button : shown) {
    t.Add(Control::Button, button->id, Text(button->text),
          (button->id == IDYES ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP, x, y, kWideButton,
          kButtonHeight);
    x = static_cast<short>(x + kWideButton + kGap);
  }
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

struct QuestionState {
  HWND parent;
  // Starts as cancel, so a dialog ended by any other path reports cancel.
  int event = KVRDLG_EVENT_CANCEL;
};

INT_PTR CALLBACK QuestionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      GrowToFit(dialog, KVRDLG_ID_QUESTION, kQuestionLines);
      // The template's rectangle is only the start: the text is grown to fit before the dialog is
      // centred on its parent.
      Center(dialog, reinterpret_cast<QuestionState*>(lParam)->parent);
      SetForegroundWindow(dialog);
      return TRUE;
    }
    case WM_COMMAND:
      // Escape and the close box arrive as IDCANCEL, so they map to the cancel event like the
      // button. Commands from any other id are not handled.
      for (const Button& button : kButtons) {
        if (LOWORD(wParam) != button.id) continue;
        auto* state = reinterpret_cast<QuestionState*>(GetWindowLongPtrW(dialog, DWLP_USER));
        state->event = button.event;
        EndDialog(dialog, button.event == KVRDLG_EVENT_CANCEL ? kEndCancel : kEndOk);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

int ShowYesNoAll(HMODULE module, HWND parent, const std::wstring& title, const std::wstring& question,
                 bool yesNoOnly, int& event) {
  // A parent that is no longer a window is dropped, and the template is then built as ownerless.
  if (parent && !IsWindow(parent)) parent = nullptr;
  RegisterDialogClass(module, KVRDLG_CLASS_YES_NO_ALL);
  const std::vector<WORD> dialogTemplate = BuildTemplate(title, question, parent != nullptr, yesNoOnly);
  QuestionState state{parent};
  const int result = RunModal(module, parent, dialogTemplate, QuestionProc, reinterpret_cast<LPARAM>(&state));
  // Any result other than KVRDLG_OK reports the cancel event, whatever the state holds.
  event = result == KVRDLG_OK ? state.event : KVRDLG_EVENT_CANCEL;
  return result;
}

}  // namespace kvrdlg
