/*
 * Manages the user's certificates through a modal list window built on CertificateManager, which
 * holds the certificate list, the status text and, when picking recipients, the chosen
 * thumbprints. ShowCertificateManager builds the window template from the manager and hands a
 * WindowState to DialogProc, which passes the import, remove and OK buttons to the manager's
 * Import, Remove and Choose. Each of those reports its outcome through Say, and the window then
 * reloads the list on success and shows the status, in red when it is an error. Listing and
 * SplitThumbprints give the same data as plain text for a provider that answers without a window.
 */
#include "cert_manager.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <utility>

#include "ambrel/secret.h"
#include "dialog_support.h"
#include "kvrdlg/dlgapi.h"
#include "secure_text.h"
#include "template.h"
#include "texts.h"

extern "C" {
// Asks for an existing password; errorText is shown with the prompt, and Import leaves it empty on
// the first try.
int WINAPI KVRDlgAskPassword(HWND parent, const wchar_t* title, const wchar_t* prompt,
                             const wchar_t* errorText, wchar_t* password, int capacity);
// A yes/no question; with KVRDLG_YESNO_ONLY, Remove reads the answer from event.
int WINAPI KVRDlgAskYesNoAll(HWND parent, const wchar_t* title, const wchar_t* question, int options,
                             int* event);
}

namespace kvrdlg {
namespace {

// The chooser's filter; the chosen path is checked again against the same four extensions by
// IsAllowedExtension.
constexpr wchar_t kFileMasks[] = L"*.pfx;*.p12;*.cer;*.crt";

FILETIME Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return now;
}

// The date in UTC as year-month-day with fixed widths; the result of FileTimeToSystemTime is not
// checked, so a failed conversion prints the zeroed fields.
std::wstring IsoDate(const FILETIME& when) {
  SYSTEMTIME t{};
  FileTimeToSystemTime(&when, &t);
  wchar_t text[16] = L"";
  swprintf(text, 16, L"%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
  return text;
}

// The date in the user's short form, in the user's time zone.
std::wstring LocalDate(const FILETIME& when) {
  SYSTEMTIME utc{}, local{};
  FileTimeToSystemTime(&when, &utc);
  // If conversion to local time fails, the UTC date is shown instead.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  wchar_t text[64] = L"";
  // A failed locale format falls back to the fixed form of IsoDate.
  if (!GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, text, 64, nullptr))
    return IsoDate(when);
  return text;
}

// What the certificate serves for: in the listing for the provider in fixed
// words, in the window in the user's language.
std::wstring UsableFor(const StoreCertificate& cert, ambrel::Language language) {
  // Both uses are tested first so they get the combined text; a certificate that can do neither
  // gets an empty cell.
  if (cert.canSign && cert.canEncrypt) return ambrel::TextIn(language, LSText::CERT_USABLE_BOTH);
  if (cert.canSign) return ambrel::TextIn(language, LSText::CERT_USABLE_SIGN);
  if (cert.canEncrypt) return ambrel::TextIn(language, LSText::CERT_USABLE_ENCRYPT);
  return L"";
}

// A certificate as the user reads its name in a message.
std::wstring Named(const StoreCertificate& cert) {
  // With name N and email E this gives "N <E>"; an empty email, or one equal to the name, leaves
  // just N.
  return cert.email.empty() || cert.email == cert.name ? cert.name : cert.name + L" <" + cert.email + L">";
}

std::wstring FileName(const std::wstring& path) {
  // Both slash kinds count as separators, and a path with none is its own file name.
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Turns the codes of ImportCertificateFile into status text; Import also passes ERROR_BAD_FORMAT
// for a file with the wrong extension, and any other code is shown as its number.
std::wstring ImportFailure(DWORD code, const std::wstring& file) {
  switch (code) {
    case ERROR_BAD_FORMAT:
      return Text(LSText::CERT_NOT_A_CERT_FILE, {file});
    case ERROR_FILE_NOT_FOUND:
      return Text(LSText::CERT_UNREADABLE, {file});
    case ERROR_INVALID_DATA:
      return Text(LSText::CERT_NONE_IN_FILE, {file});
    default:
      return Text(LSText::CERT_IMPORT_FAILED, {file, std::to_wstring(code)});
  }
}

// Compared case-insensitively at the end of the path, which must be longer than the extension, so
// "a.CER" passes and a bare ".cer" does not.
bool IsAllowedExtension(const std::wstring& path) {
  for (const wchar_t* extension : {L".pfx", L".p12", L".cer", L".crt"}) {
    const size_t length = wcslen(extension);
    if (path.size() > length && _wcsicmp(path.c_str() + path.size() - length, extension) == 0) return true;
  }
  return false;
}

bool IsPfx(const std::wstring& path) {
  for (const wchar_t* extension : {L".pfx", L".p12"}) {
    // Both extensions have four characters, so the fixed 4 serves for each.
    if (path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, extension) == 0) return true;
  }
  return false;
}

// ---- the window ----

// Layout in dialog units: the list takes about 640 by 290 pixels at 96 dpi.
constexpr short kWidth = 400;
// Width of a full row: the dialog width less a margin on each side.
constexpr short kContent = kWidth - 2 * kMargin;
constexpr short kIntroHeight = 16;
constexpr short kListHeight = 150;
// Width of the Import and Remove buttons, which sit side by side at the left.
constexpr short kWideButton = 56;

// The columns, each as wide as its widest cell (or its title).
constexpr LSText kColumns[] = {LSText::TXT_FILENAME,     LSText::CERT_COL_EMAIL,  LSText::CERT_COL_ISSUER,
                               LSText::CERT_COL_EXPIRES, LSText::CERT_COL_USABLE, LSText::CERT_COL_WHOSE};

// Lays the controls out top to bottom, y holding the top of the next row; only picking gets OK and
// Cancel, while managing gets a single Close that is the default button and sends IDCANCEL.
std::vector<WORD> BuildTemplate(const CertificateManager& manager, bool hasParent) {
  DialogTemplate t = DialogTemplate::Modal(KVRDLG_CLASS_CERTIFICATES, manager.title(), hasParent);
  short y = kMargin;
  t.Add(Control::Static, KVRDLG_ID_PROMPT, manager.Intro(), SS_LEFT | SS_NOPREFIX, kMargin, y, kContent,
        kIntroHeight);
  y += kIntroHeight + 4;
  t.Add(WC_LISTVIEWW, KVRDLG_ID_CERT_LIST, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, kMargin,
        y, kContent, kListHeight);
  y += kListHeight + 4;
  t.Add(Control::Static, KVRDLG_ID_CERT_STATUS, L"", SS_LEFT | SS_NOPREFIX, kMargin, y, kContent, 16);
  y += 16 + 4;
  t.Add(Control::Button, KVRDLG_ID_CERT_IMPORT, Text(LSText::CERT_IMPORT), BS_PUSHBUTTON | WS_TABSTOP,
        kMargin, y, kWideButton, kButtonHeight);
  t.Add(Control::Button, KVRDLG_ID_CERT_REMOVE, Text(LSText::CERT_REMOVE), BS_PUSHBUTTON | WS_TABSTOP,
        kMargin + kWideButton + 4, y, kWideButton, kButtonHeight);
  if (manager.mode() == KVRDLG_CERTMGR_PICK_RECIPIENTS) {
    t.AddOkCancel(kWidth, y);
  } else {
    t.AddButtonRow(kWidth, y, {{IDCANCEL, Text(LSText::BTN_SCHLIESSEN), BS_DEFPUSHBUTTON}});
  }
  return t.Build(kWidth, static_cast<short>(y + kButtonHeight + kMargin));
}

// Links one window to its manager for a modal run; it lives on ShowCertificateManager's stack.
// groups tells FillList whether the list view accepted group view.
struct WindowState {
  CertificateManager* manager;
  HWND parent;
  bool groups = false;
};

// Null until WM_INITDIALOG stores the pointer, which DialogProc checks for.
WindowState* StateOf(HWND dialog) {
  return reinterpret_cast<WindowState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

void AddGroup(HWND list, int id, const wchar_t* header) {
  LVGROUP group{};
  group.cbSize = sizeof group;
  group.mask = LVGF_HEADER | LVGF_GROUPID;
  group.pszHeader = const_cast<wchar_t*>(header);
  group.iGroupId = id;
  ListView_InsertGroup(list, -1, &group);
}

// Columns start at 80 and are sized by FillList; the checkboxes exist only when picking
// recipients.
void SetupList(HWND dialog, WindowState& state) {
  HWND list = GetDlgItem(dialog, KVRDLG_ID_CERT_LIST);
  DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER;
  if (state.manager->mode() == KVRDLG_CERTMGR_PICK_RECIPIENTS) extended |= LVS_EX_CHECKBOXES;
  ListView_SetExtendedListViewStyle(list, extended);
  int index = 0;
  for (const LSText title : kColumns) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = const_cast<wchar_t*>(Text(title));
    c.cx = 80;
    ListView_InsertColumn(list, index++, &c);
  }
  // ListView_EnableGroupView gives -1 when grouping is unavailable, so any other answer means the
  // own (1) and others (2) groups can be used.
  state.groups = ListView_EnableGroupView(list, TRUE) >= 0;
  if (state.groups) {
    AddGroup(list, 1, Text(LSText::CERT_GROUP_OWN));
    AddGroup(list, 2, Text(LSText::CERT_GROUP_OTHERS));
  }
}

void SetCell(HWND list, int row, int column, const std::wstring& text) {
  ListView_SetItemText(list, row, column, const_cast<wchar_t*>(text.c_str()));
}

// Shows the manager's list (again).
void FillList(HWND dialog) {
  // The whole list is rebuilt with redraw turned off; each row's lParam holds its index in
  // certs(), which Marked uses to find the certificate, so the rows must be rebuilt after every
  // Refresh.
  const WindowState& state = *StateOf(dialog);
  HWND list = GetDlgItem(dialog, KVRDLG_ID_CERT_LIST);
  const CertificateManager& manager = *state.manager;
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(list);
  const FILETIME now = Now();
  int row = 0;
  for (const StoreCertificate& cert : manager.certs()) {
    LVITEMW item{};
    // The group id is only given when group view is on; certificates then fall under own (1) or
    // others (2).
    item.mask = LVIF_TEXT | LVIF_PARAM | (state.groups ? LVIF_GROUPID : 0);
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(cert.name.c_str());
    item.lParam = row;
    item.iGroupId = cert.own ? 1 : 2;
    ListView_InsertItem(list, &item);
    SetCell(list, row, 1, cert.email);
    SetCell(list, row, 2, cert.issuer);
    const std::wstring expires = LocalDate(cert.notAfter);
    // An expired certificate shows its date wrapped in the expired mark.
    SetCell(list, row, 3, cert.ExpiredAt(now) ? Text(LSText::CERT_EXPIRED_MARK, {expires}) : expires);
    SetCell(list, row, 4, UsableFor(cert, CurrentLanguage()));
    SetCell(list, row, 5, Text(cert.own ? LSText::CERT_YOURS : LSText::CERT_SOMEONE_ELSE));
    ++row;
  }
  for (int column = 0; column < static_cast<int>(std::size(kColumns)); ++column) {
    ListView_SetColumnWidth(list, column, LVSCW_AUTOSIZE_USEHEADER);
    // Never narrower than its title (some list views measure only the cells).
    const int title = ListView_GetStringWidth(list, Text(kColumns[column])) + 18;
    if (ListView_GetColumnWidth(list, column) < title) ListView_SetColumnWidth(list, column, title);
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

// The thumbprints of the rows that are checked (picking) or else selected.
std::vector<std::wstring> Marked(HWND dialog, bool checkedFirst) {
  // Rows whose lParam is past the end of certs() are skipped. With checkedFirst and any row
  // checked, the checked rows win; otherwise the selected ones. Example: two checked and one
  // selected gives the two for OK and the one for Remove.
  const CertificateManager& manager = *StateOf(dialog)->manager;
  HWND list = GetDlgItem(dialog, KVRDLG_ID_CERT_LIST);
  std::vector<std::wstring> checked, selected;
  for (int row = 0, rows = ListView_GetItemCount(list); row < rows; ++row) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!ListView_GetItem(list, &item) || static_cast<size_t>(item.lParam) >= manager.certs().size())
      continue;
    const std::wstring& thumbprint = manager.certs()[static_cast<size_t>(item.lParam)].thumbprint;
    if (ListView_GetCheckState(list, row)) checked.push_back(thumbprint);
    if (ListView_GetItemState(list, row, LVIS_SELECTED)) selected.push_back(thumbprint);
  }
  return checkedFirst && !checked.empty() ? checked : selected;
}

void ShowStatus(HWND dialog) {
  SetDlgItemTextW(dialog, KVRDLG_ID_CERT_STATUS, StateOf(dialog)->manager->status().c_str());
  // Remove is enabled by the selection alone, never by checks.
  EnableWindow(GetDlgItem(dialog, KVRDLG_ID_CERT_REMOVE), !Marked(dialog, false).empty());
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The controls may speak before the dialog knows its state.
  if (message != WM_INITDIALOG && !StateOf(dialog)) return FALSE;
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<WindowState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetupList(dialog, *state);
      FillList(dialog);
      ShowStatus(dialog);
      Center(dialog, state->parent);
      SetForegroundWindow(dialog);
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // LVN_ITEMCHANGED comes for selection and check changes alike, so the Remove button follows
      // each of them.
      if (header->idFrom == KVRDLG_ID_CERT_LIST && header->code == LVN_ITEMCHANGED)
        EnableWindow(GetDlgItem(dialog, KVRDLG_ID_CERT_REMOVE), !Marked(dialog, false).empty());
      return FALSE;
    }
    case WM_COMMAND: {
      CertificateManager& manager = *StateOf(dialog)->manager;
      switch (LOWORD(wParam)) {
        case KVRDLG_ID_CERT_IMPORT:
          // The list is reloaded only after a successful import; the status is shown in every
          // case, because failures also set it.
          if (manager.Import(dialog)) FillList(dialog);
          ShowStatus(dialog);
          return TRUE;
        case KVRDLG_ID_CERT_REMOVE:
          if (manager.Remove(dialog, Marked(dialog, false))) FillList(dialog);
          ShowStatus(dialog);
          return TRUE;
        case IDOK:
          // Outside picking, IDOK does nothing and the window stays open.
          if (manager.mode() != KVRDLG_CERTMGR_PICK_RECIPIENTS) return TRUE;
          // Checked rows are chosen first, and the selected ones if none is checked; a refused
          // choice keeps the window open with its reason.
          if (manager.Choose(Marked(dialog, true))) {
            EndDialog(dialog, kEndOk);
          } else {
            ShowStatus(dialog);
          }
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, kEndCancel);
          return TRUE;
      }
      return FALSE;
    }
    case WM_CTLCOLORSTATIC:
      // Only an error in the status line is drawn in red on the button face; every other static
      // keeps the default colours.
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == KVRDLG_ID_CERT_STATUS &&
          StateOf(dialog)->manager->statusIsError()) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(192, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

// An empty title gets the default for the mode; the list is loaded at once so the window can be
// built and filled from it.
CertificateManager::CertificateManager(int mode, std::wstring title) : mode_(mode), title_(std::move(title)) {
  if (title_.empty())
    title_ =
        Text(mode == KVRDLG_CERTMGR_PICK_RECIPIENTS ? LSText::CERT_TITLE_RECIPIENTS : LSText::CERT_TITLE);
  Refresh();
}

std::wstring CertificateManager::Intro() const {
  return Text(mode_ == KVRDLG_CERTMGR_PICK_RECIPIENTS ? LSText::CERT_INTRO_RECIPIENTS : LSText::CERT_INTRO);
}

// Replaces the whole list, so pointers from Find and row indexes taken earlier stop being valid.
void CertificateManager::Refresh() { certs_ = ListUserCertificates(); }

// The status is read by ShowStatus, and the error flag by the colour handling of the status line.
void CertificateManager::Say(std::wstring text, bool error) {
  status_ = std::move(text);
  statusIsError_ = error;
}

// Gives the first certificate with this thumbprint, or null; the pointer stays valid until the
// next Refresh.
const StoreCertificate* CertificateManager::Find(const std::wstring& thumbprint) const {
  const auto it = std::find_if(certs_.begin(), certs_.end(),
                               [&](const StoreCertificate& cert) { return cert.thumbprint == thumbprint; });
  return it == certs_.end() ? nullptr : &*it;
}

bool CertificateManager::Import(HWND owner) {
  std::wstring path;
  // Cancel leaves the status as it was; only a chooser error is reported.
  const int picked = AskCertificateFile(owner, Text(LSText::CERT_IMPORT_TITLE), kFileMasks, path);
  if (picked != KVRDLG_OK) {
    if (picked == KVRDLG_ERROR) Say(Text(LSText::CERT_NO_CHOOSER), true);
    return false;
  }
  const std::wstring file = FileName(path);
  if (!IsAllowedExtension(path)) {
    Say(ImportFailure(ERROR_BAD_FORMAT, file), true);
    return false;
  }
  // Starts as a wrong password so the loop below asks at least once for a .pfx or .p12 file.
  DWORD code = ERROR_INVALID_PASSWORD;
  std::vector<std::vector<BYTE>> imported;
  if (!IsPfx(path)) {
    // Other certificate files are imported without asking, with an empty password.
    code = ImportCertificateFile(path, L"", &imported);
  } else {
    std::wstring error;
    const std::wstring prompt = Text(LSText::CERT_PASSWORD_OF, {file});
    // Asks again for as long as the library answers with a wrong password; the error text is empty
    // on the first ask and set after each try, so every later ask shows it.
    while (code == ERROR_INVALID_PASSWORD) {
      SecureText password(KVRDLG_MAX_PASSWORD + 1);
      const int asked =
          KVRDlgAskPassword(owner, Text(LSText::CERT_IMPORT_TITLE), prompt.c_str(), error.c_str(),
                            password.data(), static_cast<int>(password.capacity()));
      if (asked != KVRDLG_OK) {
        // Cancel at the first ask means no password was given, cancel after a wrong one means a
        // wrong password, and any other answer means the question could not be asked.
        const LSText why = asked != KVRDLG_CANCEL ? LSText::CERT_NOT_ASKED
                           : error.empty()        ? LSText::CERT_NO_PASSWORD
                                                  : LSText::CERT_WRONG_PASSWORD;
        Say(Text(why, {file}), true);
        return false;
      }
      const ambrel::WideSecret typed(password.view());
      code = ImportCertificateFile(path, typed.str(), &imported);
      error = Text(LSText::CERT_PASSWORD_WRONG_AGAIN);
    }
  }
  if (code != ERROR_SUCCESS) {
    Say(ImportFailure(code, file), true);
    return false;
  }
  // The list is reloaded and the imported DER blobs are matched against it to name the
  // certificates; if none matches, a general wording stands in for the names.
  Refresh();
  std::wstring names;
  for (const auto& der : imported) {
    for (const StoreCertificate& cert : certs_) {
      if (cert.der == der) names += (names.empty() ? L"" : L", ") + Named(cert);
    }
  }
  Say(Text(LSText::CERT_IMPORTED, {file, names.empty() ? Text(LSText::CERT_ITS_CERTIFICATES) : names}),
      false);
  return true;
}

bool CertificateManager::Remove(HWND owner, const std::vector<std::wstring>& thumbprints) {
  // Pointers into certs_ are gathered first; thumbprints no longer in the list are dropped, and
  // none left means nothing was selected.
  std::vector<const StoreCertificate*> gone;
  for (const std::wstring& thumbprint : thumbprints) {
    if (const StoreCertificate* cert = Find(thumbprint)) gone.push_back(cert);
  }
  if (gone.empty()) {
    Say(Text(LSText::CERT_SELECT_FIRST), true);
    return false;
  }
  std::wstring question = Text(LSText::CERT_REMOVE_QUESTION) + std::wstring(L"\n");
  bool anyOwn = false;
  for (const StoreCertificate* cert : gone) {
    question += L"\n" + Named(*cert);
    anyOwn = anyOwn || cert->own;
  }
  // Removing one of the user's own certificates adds a warning to the question.
  if (anyOwn) question += L"\n\n" + std::wstring(Text(LSText::CERT_REMOVE_OWN_WARNING));
  int event = KVRDLG_EVENT_NO;
  if (KVRDlgAskYesNoAll(owner, Text(LSText::CERT_REMOVE_TITLE), question.c_str(), KVRDLG_YESNO_ONLY,
                        &event) != KVRDLG_OK ||
      event != KVRDLG_EVENT_YES) {
    // A no or a failed question clears the status and removes nothing.
    Say(L"", false);
    return false;
  }
  size_t removed = 0;
  DWORD failure = ERROR_SUCCESS;
  // Every certificate is tried even after a failure; only the last failing code is kept for the
  // message.
  for (const StoreCertificate* cert : gone) {
    const DWORD code = RemoveUserCertificate(cert->der.data(), cert->der.size(), cert->own);
    if (code == ERROR_SUCCESS) {
      ++removed;
    } else {
      failure = code;
    }
  }
  // Reloaded only after the loop, since gone points into certs_.
  Refresh();
  if (failure != ERROR_SUCCESS) {
    Say(Text(LSText::CERT_REMOVE_FAILED, {std::to_wstring(failure)}), true);
  } else {
    Say(removed == 1 ? std::wstring(Text(LSText::CERT_REMOVED_ONE))
                     : Text(LSText::CERT_REMOVED, {std::to_wstring(removed)}),
        false);
  }
  // True when at least one went, so the window reloads even after a partial failure.
  return removed > 0;
}

bool CertificateManager::Choose(const std::vector<std::wstring>& thumbprints) {
  // Cleared first, so a refused choice leaves no earlier choice behind.
  chosen_.clear();
  if (thumbprints.empty()) {
    Say(Text(LSText::CERT_CHECK_ONE), true);
    return false;
  }
  const FILETIME now = Now();
  std::wstring chosen;
  // Each thumbprint must still be listed, unexpired and usable for encryption; the first that is
  // not ends the choice with its reason.
  for (const std::wstring& thumbprint : thumbprints) {
    const StoreCertificate* cert = Find(thumbprint);
    if (!cert) {
      Say(Text(LSText::CERT_GONE), true);
      return false;
    }
    if (cert->ExpiredAt(now)) {
      Say(Text(LSText::CERT_EXPIRED, {Named(*cert), LocalDate(cert->notAfter)}), true);
      return false;
    }
    if (!cert->canEncrypt) {
      Say(Text(LSText::CERT_NOT_FOR_ENCRYPTION, {Named(*cert)}), true);
      return false;
    }
    // Kept once each, joined by newlines; a duplicate is found by searching the joined text.
    if (chosen.find(thumbprint) == std::wstring::npos) chosen += (chosen.empty() ? L"" : L"\n") + thumbprint;
  }
  chosen_ = std::move(chosen);
  Say(L"", false);
  return true;
}

// One CRLF-ended line per certificate with eight tab-separated fields: thumbprint, own or other,
// name, email, issuer, the fixed-form date, the English use, and "expired" or empty.
std::wstring CertificateManager::Listing() const {
  const FILETIME now = Now();
  std::wstring text;
  for (const StoreCertificate& cert : certs_) {
    text += cert.thumbprint + L"\t" + (cert.own ? L"own" : L"other") + L"\t" + cert.name + L"\t" +
            cert.email + L"\t" + cert.issuer + L"\t" + IsoDate(cert.notAfter) + L"\t" +
            UsableFor(cert, ambrel::Language::English) + L"\t" + (cert.ExpiredAt(now) ? L"expired" : L"") +
            L"\r\n";
  }
  return text;
}

// Each run of hex digits becomes one upper-cased thumbprint, and any other character ends a run.
// Example: "ab 12\ncd" gives AB, 12 and CD. The loop runs one step past the end to flush the last
// run.
std::vector<std::wstring> SplitThumbprints(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wstring current;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && iswxdigit(text[i])) {
      current += static_cast<wchar_t>(towupper(text[i]));
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  return out;
}

int ShowCertificateManager(HMODULE module, HWND parent, CertificateManager& manager) {
  // A parent that is no longer a window is dropped, and the dialog then runs without an owner.
  if (parent && !IsWindow(parent)) parent = nullptr;
  RegisterDialogClass(module, KVRDLG_CLASS_CERTIFICATES);
  const std::vector<WORD> dialogTemplate = BuildTemplate(manager, parent != nullptr);
  // The state lives here until RunModal returns, so the pointer the window keeps stays valid for
  // the whole run.
  WindowState state{&manager, parent};
  return RunModal(module, parent, dialogTemplate, DialogProc, reinterpret_cast<LPARAM>(&state));
}

}  // namespace kvrdlg
