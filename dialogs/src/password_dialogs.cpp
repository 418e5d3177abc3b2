/*
 * Builds and runs the modal password dialogs: entering a password, choosing a new one, changing
 * one, a file password that one or two people may set, and recovery-key entry. BuildTemplate lays
 * out controls from a PasswordQuestion into an in-memory template. ShowPasswordDialog runs it with
 * a DialogState on its stack, which DialogProc stores in DWLP_USER and reaches through State.
 * While a new password is typed, each edit change calls UpdateStrength, which runs the check,
 * shows strength and advice, and enables OK only when the check passes. OnOk checks again and
 * copies the fields into the PasswordAnswer, and WM_DESTROY overwrites the edits.
 */
#include "password_dialogs.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dialog_support.h"
#include "template.h"
#include "texts.h"

namespace kvrdlg {
namespace {

// Layout in dialog units.
constexpr short kWidth = 250;
// Width inside both margins, used by every full-width control.
constexpr short kContent = kWidth - 2 * kMargin;
constexpr short kLine = 8;
constexpr short kEdit = 14;
constexpr int kPromptLines = 8;  // a longer prompt is cut, the rest of the dialog stays usable

// Timer id for polling Caps Lock; WM_TIMER ignores other ids.
constexpr UINT_PTR kCapsTimer = 1;
constexpr COLORREF kErrorColor = RGB(0xC4, 0x2B, 0x1C);

// Every edit id that may hold a secret; WipeEdits skips ids the current layout did not create.
const int kEditIds[] = {KVRDLG_ID_OLD_PASSWORD, KVRDLG_ID_PASSWORD, KVRDLG_ID_CONFIRM,
                        KVRDLG_ID_SECOND_PASSWORD, KVRDLG_ID_SECOND_CONFIRM};

// Each kind maps to its own window class, and any kind not listed falls back to the plain password
// class.
const wchar_t* ClassName(KVRDlgKind kind) {
  switch (kind) {
    case KVRDLG_KIND_NEW_PASSWORD:
      return KVRDLG_CLASS_NEW_PASSWORD;
    case KVRDLG_KIND_CHANGE_PASSWORD:
      return KVRDLG_CLASS_CHANGE_PASSWORD;
    case KVRDLG_KIND_FILE_PASSWORD:
      return KVRDLG_CLASS_FILE_PASSWORD;
    case KVRDLG_KIND_RECOVERY_KEY:
      return KVRDLG_CLASS_RECOVERY_CHECK;
    case KVRDLG_KIND_RECOVERY_ENTRY:
      return KVRDLG_CLASS_RECOVERY_ENTRY;
    default:
      return KVRDLG_CLASS_PASSWORD;
  }
}

// The window stays seen: above its parent, or above everything without one.
std::vector<WORD> BuildTemplate(const PasswordQuestion& q, bool hasParent) {
  const bool isNew = ChoosesNew(q);
  const bool fourEye = IsFourEye(q);
  DialogTemplate t = DialogTemplate::Modal(ClassName(q.kind), q.title, hasParent);
  // y is the top of the next control in dialog units; each helper below adds controls and advances
  // it, so call order is top-to-bottom order on screen.
  short y = kMargin;
  auto text = [&](int id, const std::wstring& s) {
    t.Add(Control::Static, id, s, SS_LEFT | SS_NOPREFIX, kMargin, y, kContent, kLine);
    y += kLine;
  };
  auto field = [&](const wchar_t* label, int id) {
    t.Add(Control::Static, -1, label, SS_LEFT, kMargin, y, kContent, kLine);
    y += kLine + 2;
    // Recovery keys are typed in clear; every other field hides its text with ES_PASSWORD.
    const DWORD secret = IsRecoveryKey(q) ? 0 : ES_PASSWORD;
    t.Add(Control::Edit, id, L"", secret | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, kMargin, y, kContent,
          kEdit);
    y += kEdit;
  };

  if (!q.prompt.empty()) {
    text(KVRDLG_ID_PROMPT, q.prompt);
    y += 6;
  }
  // The error line appears only when entering an existing password, never while choosing a new
  // one.
  if (!isNew && !q.errorText.empty()) {
    text(KVRDLG_ID_ERROR, q.errorText);
    y += 5;
  }
  if (q.kind == KVRDLG_KIND_CHANGE_PASSWORD) {
    field(Text(LSText::DLG_CURRENT_PASSWORD), KVRDLG_ID_OLD_PASSWORD);
    y += 7;
  }
  auto strength = [&] {
    y += 5;
    constexpr short kLabelWidth = 70;
    // Bar and label share a line: the label takes the right 70 units, and the owner-drawn bar
    // fills the rest less a 6-unit gap.
    t.Add(Control::Static, KVRDLG_ID_STRENGTH_BAR, L"", SS_OWNERDRAW, kMargin, y + 1,
          kContent - kLabelWidth - 6, kLine - 2);
    t.Add(Control::Static, KVRDLG_ID_STRENGTH, L"", SS_LEFT | SS_NOPREFIX, kWidth - kMargin - kLabelWidth, y,
          kLabelWidth, kLine);
    y += kLine + 3;
    // Starts empty; UpdateStrength fills it with the refusal or the tip.
    text(KVRDLG_ID_ADVICE, L"");
    y += 7;
  };
  if (fourEye) {
    // Each person types their own password; the advice names whose is refused.
    field(Text(isNew ? LSText::DLG_FIRST_NEW_PASSWORD : LSText::DLG_FIRST_PASSWORD), KVRDLG_ID_PASSWORD);
    if (isNew) field(Text(LSText::DLG_FIRST_CONFIRM), KVRDLG_ID_CONFIRM);
    y += 7;
    field(Text(isNew ? LSText::DLG_SECOND_NEW_PASSWORD : LSText::DLG_SECOND_PASSWORD),
          KVRDLG_ID_SECOND_PASSWORD);
    if (isNew) {
      field(Text(LSText::DLG_SECOND_CONFIRM), KVRDLG_ID_SECOND_CONFIRM);
      // The four-eye layout has one bar, after both people's fields, and it follows whoever typed
      // last.
      strength();
    }
  } else if (IsRecoveryKey(q)) {
    field(Text(q.kind == KVRDLG_KIND_RECOVERY_KEY ? LSText::DLG_RECOVERY_GROUP3 : LSText::DLG_RECOVERY_ENTRY),
          KVRDLG_ID_PASSWORD);
  } else {
    field(Text(isNew ? LSText::DLG_NEW_PASSWORD : LSText::DLG_PASSWORD), KVRDLG_ID_PASSWORD);
    if (isNew) {
      strength();
      field(Text(LSText::DLG_CONFIRM_NEW_PASSWORD), KVRDLG_ID_CONFIRM);
    }
  }
  if (q.kind == KVRDLG_KIND_FILE_PASSWORD) {
    // A new file takes the user's choice; an existing one shows what it asks for.
    const DWORD style = BS_AUTOCHECKBOX | WS_TABSTOP | (isNew ? 0 : WS_DISABLED);
    y += 8;
    t.Add(Control::Button, KVRDLG_ID_SECURE, Text(LSText::DLG_SECURE_PASSWORD), style, kMargin, y, kContent,
          10);
    y += 12;
    t.Add(Control::Button, KVRDLG_ID_SMART_CARD, Text(LSText::DLG_SMART_CARD), style, kMargin, y, kContent,
          10);
    y += 10;
  }
  // The other ways to open the box, each a button of its own under the field.
  const std::pair<int, LSText> offers[] = {{KVRDLG_OFFER_RECOVERY_KEY, LSText::DLG_USE_RECOVERY_KEY},
                                           {KVRDLG_OFFER_SECURITY_KEY, LSText::DLG_USE_SECURITY_KEY}};
  for (const auto& [offer, label] : offers) {
    // Only the offers set in q.offers get a button, each adding a 6-unit gap and a button's
    // height.
    if (!(q.offers & offer)) continue;
    y += 6;
    constexpr short kOfferWidth = 170;
    t.Add(Control::Button,
          offer == KVRDLG_OFFER_RECOVERY_KEY ? KVRDLG_ID_USE_RECOVERY : KVRDLG_ID_USE_SECURITY_KEY,
          Text(label), BS_PUSHBUTTON | WS_TABSTOP, kMargin, y, kOfferWidth, kButtonHeight);
    y += kButtonHeight;
  }
  y += 10;
  // The caps-lock hint shares the button row, left of the buttons.
  t.Add(Control::Static, KVRDLG_ID_CAPSLOCK, Text(LSText::DLG_CAPS_LOCK), SS_LEFT | SS_NOPREFIX, kMargin,
        y + 3, kContent - 2 * kButtonWidth - 8, kLine);
  t.AddOkCancel(kWidth, y);
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

// Lives on ShowPasswordDialog's stack for the whole modal loop; question and answer point to the
// caller's objects.
struct DialogState {
  const PasswordQuestion* question;
  PasswordAnswer* answer;
  HWND parent;
  // score, strength and typed come from the last UpdateStrength and drive DrawStrengthBar; typed
  // means the password the bar follows is not empty.
  int score = 0;
  bool typed = false;
  bool secondTyped = false;  // four-eye: the second person typed last
  ambrel::PasswordStrength strength = ambrel::PasswordStrength::Weak;
};

DialogState* State(HWND dialog) {
  return reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

void UpdateCapsLock(HWND dialog) {
  // The low bit of GetKeyState is the toggle state, so the hint follows Caps Lock being on, not
  // the key being held.
  const bool on = (GetKeyState(VK_CAPITAL) & 1) != 0;
  ShowWindow(GetDlgItem(dialog, KVRDLG_ID_CAPSLOCK), on ? SW_SHOWNA : SW_HIDE);
}

void UpdateStrength(HWND dialog) {
  DialogState* state = State(dialog);
  SecureText password, confirm, old, second, secondConfirm;
  password.ReadWindow(GetDlgItem(dialog, KVRDLG_ID_PASSWORD));
  confirm.ReadWindow(GetDlgItem(dialog, KVRDLG_ID_CONFIRM));
  // The current-password field exists only in the change layout; elsewhere old stays empty.
  if (HWND oldEdit = GetDlgItem(dialog, KVRDLG_ID_OLD_PASSWORD)) old.ReadWindow(oldEdit);
  const bool fourEye = IsFourEye(*state->question);
  if (fourEye) {
    second.ReadWindow(GetDlgItem(dialog, KVRDLG_ID_SECOND_PASSWORD));
    secondConfirm.ReadWindow(GetDlgItem(dialog, KVRDLG_ID_SECOND_CONFIRM));
  }
  const NewPasswordCheck check =
      fourEye ? CheckFourEyePasswords(*state->question, password.view(), confirm.view(), second.view(),
                                      secondConfirm.view(), state->secondTyped)
              : CheckNewPassword(*state->question, password.view(), confirm.view(), old.view());
  // The bar follows the second person's password when they typed last, otherwise the first field.
  state->typed = !(state->secondTyped ? second : password).view().empty();
  state->score = check.quality.score;
  state->strength = check.quality.strength;
  const std::wstring label =
      state->typed ? Text(LSText::DLG_STRENGTH, {Text(ambrel::StrengthText(check.quality.strength))})
                   : std::wstring();
  SetDlgItemTextW(dialog, KVRDLG_ID_STRENGTH, label.c_str());
  SetDlgItemTextW(dialog, KVRDLG_ID_ADVICE, check.advice.c_str());
  // OK is enabled only when the check passes; OnOk reruns the check and reads this state.
  EnableWindow(GetDlgItem(dialog, IDOK), check.ok);
  // Invalidating the owner-drawn bar triggers WM_DRAWITEM with the new score.
  InvalidateRect(GetDlgItem(dialog, KVRDLG_ID_STRENGTH_BAR), nullptr, TRUE);
}

COLORREF StrengthColor(ambrel::PasswordStrength strength) {
  switch (strength) {
    case ambrel::PasswordStrength::Weak:
      return RGB(0xD1, 0x34, 0x38);
    case ambrel::PasswordStrength::Fair:
      return RGB(0xE8, 0x8B, 0x00);
    case ambrel::PasswordStrength::Good:
      return RGB(0x6B, 0xA5, 0x1E);
    case ambrel::PasswordStrength::Strong:
      return RGB(0x10, 0x7C, 0x10);
  }
  return RGB(0, 0, 0);
}

void DrawStrengthBar(const DialogState& state, const DRAWITEMSTRUCT& item) {
  RECT r = item.rcItem;
  FillRect(item.hDC, &r, GetSysColorBrush(COLOR_WINDOW));
  FrameRect(item.hDC, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  // The frame shows even when nothing is typed; the colored fill appears only once typed is set.
  if (!state.typed) return;
  InflateRect(&r, -1, -1);
  const int width = r.right - r.left;
  // The fill is score percent of the inner width, never under a twentieth: width 100 with score 3
  // gives max(5, 3) = 5, score 60 gives 60.
  r.right = r.left + std::max(width / 20, width * state.score / 100);
  HBRUSH fill = CreateSolidBrush(StrengthColor(state.strength));
  FillRect(item.hDC, &r, fill);
  DeleteObject(fill);
}

// Overwrites what the edit controls hold (and their undo copies) before they go.
void WipeEdits(HWND dialog) {
  for (int id : kEditIds) {
    HWND edit = GetDlgItem(dialog, id);
    if (!edit) continue;
    const int length = GetWindowTextLengthW(edit);
    // Replaces the text with as many asterisks as it had characters, then clears it and drops the
    // undo copy.
    if (length > 0) SetWindowTextW(edit, std::wstring(static_cast<size_t>(length), L'*').c_str());
    SetWindowTextW(edit, L"");
    SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
  }
}

void OnOk(HWND dialog) {
  DialogState* state = State(dialog);
  if (ChoosesNew(*state->question)) {
    UpdateStrength(dialog);  // the rules hold however OK was pressed
    // A refused check keeps the dialog open with a warning beep.
    if (!IsWindowEnabled(GetDlgItem(dialog, IDOK))) {
      MessageBeep(MB_ICONWARNING);
      return;
    }
  }
  state->answer->password.ReadWindow(GetDlgItem(dialog, KVRDLG_ID_PASSWORD));
  if (HWND old = GetDlgItem(dialog, KVRDLG_ID_OLD_PASSWORD)) state->answer->oldPassword.ReadWindow(old);
  if (HWND second = GetDlgItem(dialog, KVRDLG_ID_SECOND_PASSWORD))
    state->answer->secondPassword.ReadWindow(second);
  // Flags start as the question's; for a new password the secure and smart-card bits are replaced
  // by the checkboxes, while an existing file's flags pass through unchanged.
  state->answer->fileFlags = state->question->fileFlags;
  state->answer->choice = KVRDLG_UNLOCK_PASSWORD;
  if (ChoosesNew(*state->question)) {
    state->answer->fileFlags &= ~(KVRDLG_FILE_SECURE | KVRDLG_FILE_SMART_CARD);
    if (IsDlgButtonChecked(dialog, KVRDLG_ID_SECURE) == BST_CHECKED)
      state->answer->fileFlags |= KVRDLG_FILE_SECURE;
    if (IsDlgButtonChecked(dialog, KVRDLG_ID_SMART_CARD) == BST_CHECKED)
      state->answer->fileFlags |= KVRDLG_FILE_SMART_CARD;
  }
  EndDialog(dialog, kEndOk);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<DialogState*>(lParam);
      // Must come before anything calling State, such as UpdateStrength a few lines below.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      GrowToFit(dialog, KVRDLG_ID_PROMPT, kPromptLines);
      GrowToFit(dialog, KVRDLG_ID_ERROR, kPromptLines);
      Center(dialog, state->parent);
      CheckDlgButton(dialog, KVRDLG_ID_SECURE,
                     (state->question->fileFlags & KVRDLG_FILE_SECURE) ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, KVRDLG_ID_SMART_CARD,
                     (state->question->fileFlags & KVRDLG_FILE_SMART_CARD) ? BST_CHECKED : BST_UNCHECKED);
      if (ChoosesNew(*state->question)) UpdateStrength(dialog);
      UpdateCapsLock(dialog);
      // Caps Lock has no notification here, so it is polled every 250 ms until WM_DESTROY kills
      // the timer.
      SetTimer(dialog, kCapsTimer, 250, nullptr);
      SetForegroundWindow(dialog);
      return TRUE;  // focus to the first field
    }
    case WM_TIMER:
      if (wParam == kCapsTimer) UpdateCapsLock(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          OnOk(dialog);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, kEndCancel);
          return TRUE;
        case KVRDLG_ID_USE_RECOVERY:
        case KVRDLG_ID_USE_SECURITY_KEY:
          // The offer buttons end the dialog with kEndOk without reading any field; choice tells
          // the caller which way was picked.
          State(dialog)->answer->choice = LOWORD(wParam) == KVRDLG_ID_USE_RECOVERY
                                              ? KVRDLG_UNLOCK_RECOVERY_KEY
                                              : KVRDLG_UNLOCK_SECURITY_KEY;
          EndDialog(dialog, kEndOk);
          return TRUE;
        case KVRDLG_ID_PASSWORD:
        case KVRDLG_ID_CONFIRM:
        case KVRDLG_ID_OLD_PASSWORD:
        case KVRDLG_ID_SECOND_PASSWORD:
        case KVRDLG_ID_SECOND_CONFIRM:
          // Edits are tracked only while choosing a new password; in other layouts typing changes
          // nothing.
          if (HIWORD(wParam) == EN_CHANGE && ChoosesNew(*State(dialog)->question)) {
            const int id = LOWORD(wParam);
            // Only the two password fields decide whose strength is shown; typing in a confirm
            // field keeps the earlier choice.
            if (id == KVRDLG_ID_PASSWORD || id == KVRDLG_ID_SECOND_PASSWORD) {
              State(dialog)->secondTyped = id == KVRDLG_ID_SECOND_PASSWORD;
            }
            UpdateStrength(dialog);
          }
          return TRUE;
      }
      return FALSE;
    case WM_CTLCOLORSTATIC:
      // Only the error text is painted red on the button-face background; other statics keep the
      // default colors.
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == KVRDLG_ID_ERROR) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kErrorColor);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      return FALSE;
    case WM_DRAWITEM:
      if (wParam == KVRDLG_ID_STRENGTH_BAR) {
        DrawStrengthBar(*State(dialog), *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      KillTimer(dialog, kCapsTimer);
      WipeEdits(dialog);
      // FALSE lets default handling continue after the timer stops and the edits are wiped.
      return FALSE;
  }
  return FALSE;
}

}  // namespace

bool ChoosesNew(const PasswordQuestion& q) {
  // Change and new always choose a new password; a file password does so only when KVRDLG_FILE_NEW
  // is set.
  return q.kind == KVRDLG_KIND_NEW_PASSWORD || q.kind == KVRDLG_KIND_CHANGE_PASSWORD ||
         (q.kind == KVRDLG_KIND_FILE_PASSWORD && (q.fileFlags & KVRDLG_FILE_NEW));
}

bool IsRecoveryKey(const PasswordQuestion& q) {
  return q.kind == KVRDLG_KIND_RECOVERY_KEY || q.kind == KVRDLG_KIND_RECOVERY_ENTRY;
}

bool IsFourEye(const PasswordQuestion& q) {
  // Four-eye holds for file passwords only, whatever flags other kinds carry.
  return q.kind == KVRDLG_KIND_FILE_PASSWORD && (q.fileFlags & KVRDLG_FILE_FOUR_EYE);
}

NewPasswordCheck CheckFourEyePasswords(const PasswordQuestion& q, std::wstring_view first,
                                       std::wstring_view firstConfirm, std::wstring_view second,
                                       std::wstring_view secondConfirm, bool secondTyped) {
  // Both people are checked with no old password, and the first person's refusal wins. Its advice
  // names the person, and the bar still shows whoever typed last.
  NewPasswordCheck a = CheckNewPassword(q, first, firstConfirm, {});
  NewPasswordCheck b = CheckNewPassword(q, second, secondConfirm, {});
  if (!a.ok) {
    a.advice = Text(LSText::DLG_FIRST_PERSON_ADVICE, {a.advice});
    if (secondTyped) a.quality = b.quality;
    return a;
  }
  // b is reached only once a passes; its quality becomes a's when the first person typed last.
  if (!b.ok) {
    b.advice = Text(LSText::DLG_SECOND_PERSON_ADVICE, {b.advice});
    if (!secondTyped) b.quality = a.quality;
    return b;
  }
  // Both pass: the tip and quality of whoever typed last.
  return secondTyped ? b : a;
}

NewPasswordCheck CheckNewPassword(const PasswordQuestion& q, std::wstring_view password,
                                  std::wstring_view confirm, std::wstring_view oldPassword) {
  NewPasswordCheck check;
  // Quality is rated before any refusal, so the bar moves even while the check fails.
  check.quality = RateWide(password);
  auto refuse = [&check](std::wstring advice) {
    check.advice = std::move(advice);
    return check;
  };
  // The first failing rule gives the advice, in this order: current password missing, too long,
  // below the rules, unchanged, confirmation empty, confirmation different.
  if (q.kind == KVRDLG_KIND_CHANGE_PASSWORD && oldPassword.empty()) {
    return refuse(Text(LSText::DLG_ENTER_CURRENT_PASSWORD));
  }
  // Length counts UTF-16 units: with maxLength 128, 129 units are refused and the message names
  // 128.
  if (password.size() > q.maxLength)
    return refuse(Text(LSText::DLG_PASSWORD_TOO_LONG, {std::to_wstring(q.maxLength)}));
  if (!ambrel::IsPasswordAcceptable(check.quality, q.minScore, q.minLength)) {
    return refuse(ambrel::PasswordAdviceIn(CurrentLanguage(), check.quality, q.minScore, q.minLength));
  }
  if (q.kind == KVRDLG_KIND_CHANGE_PASSWORD && password == oldPassword) {
    return refuse(Text(LSText::DLG_PASSWORD_UNCHANGED));
  }
  if (confirm.empty()) return refuse(Text(LSText::DLG_CONFIRM_AGAIN));
  if (confirm != password) return refuse(Text(LSText::DLG_PASSWORDS_DIFFER));
  check.ok = true;
  // A passing password still gets advice from the same rules, shown as a tip.
  check.advice = ambrel::PasswordAdviceIn(CurrentLanguage(), check.quality, q.minScore, q.minLength);
  return check;
}

int ShowPasswordDialog(HMODULE module, HWND parent, const PasswordQuestion& question,
                       PasswordAnswer& answer) {
  // A stale parent handle is dropped so the dialog opens top-level instead of owned by a dead
  // window.
  if (parent && !IsWindow(parent)) parent = nullptr;
  // Registers the classes of all six kinds on every call, whichever kind is shown.
  for (KVRDlgKind kind : {KVRDLG_KIND_PASSWORD, KVRDLG_KIND_NEW_PASSWORD, KVRDLG_KIND_CHANGE_PASSWORD,
                          KVRDLG_KIND_FILE_PASSWORD, KVRDLG_KIND_RECOVERY_KEY, KVRDLG_KIND_RECOVERY_ENTRY}) {
    RegisterDialogClass(module, ClassName(kind));
  }
  const std::vector<WORD> dialogTemplate = BuildTemplate(question, parent != nullptr);
  // state lives on this frame for the whole modal loop, which DialogProc relies on through
  // DWLP_USER.
  DialogState state{&question, &answer, parent};
  const int result = RunModal(module, parent, dialogTemplate, DialogProc, reinterpret_cast<LPARAM>(&state));
  // On KVRDLG_ERROR every secret field of the answer is wiped, so no partial answer reaches the
  // caller.
  if (result == KVRDLG_ERROR) {
    answer.password.Wipe();
    answer.oldPassword.Wipe();
    answer.secondPassword.Wipe();
  }
  return result;
}

void ReleaseDialogResources(HMODULE module) {
  // Unregisters each dialog class name listed here, then releases the activation context.
  for (const wchar_t* name : {KVRDLG_CLASS_PASSWORD, KVRDLG_CLASS_NEW_PASSWORD, KVRDLG_CLASS_CHANGE_PASSWORD,
                              KVRDLG_CLASS_FILE_PASSWORD, KVRDLG_CLASS_PROGRESS, KVRDLG_CLASS_ABOUT,
                              KVRDLG_CLASS_SETTINGS, KVRDLG_CLASS_REPORT, KVRDLG_CLASS_RECOVERY_KEY,
                              KVRDLG_CLASS_RECOVERY_CHECK, KVRDLG_CLASS_RECOVERY_ENTRY}) {
    UnregisterClassW(name, module);
  }
  ReleaseActivationContext();
}

}  // namespace kvrdlg
