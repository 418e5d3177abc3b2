// KVRPDlg.dll / KVRPDlgX64.dll: the exports of kvrdlg/dlgapi.h. Their plain names
// come from KVRPDlg.def, so both builds export them undecorated.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kvrdlg/dlgapi.h"
#include "cert_manager.h"
#include "dialog_support.h"
#include "other_dialogs.h"
#include "password_dialogs.h"
#include "question_dialog.h"
#include "report_dialog.h"
#include "settings_dialog.h"
#include "tool_dialogs.h"
#include "wipe_dialog.h"
#include "texts.h"

namespace {

// Set once in DllMain. The dialogs are loaded from this module.
HMODULE g_module = nullptr;

// Guards provider and context together, so a reader never sees one without the other.
std::mutex g_providerMutex;
KVRDlgAnswerFn g_provider = nullptr;
void* g_providerContext = nullptr;

// The installed provider, or nothing.
std::pair<KVRDlgAnswerFn, void*> Provider() {
  // Both are copied under the lock and used after it is released. A provider replaced meanwhile
  // can still be called once through the copy.
  std::lock_guard lock(g_providerMutex);
  return {g_provider, g_providerContext};
}

// A null text becomes an empty string, so requests and questions never carry null.
const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }

// Sets the last error and returns KVRDLG_ERROR in one step.
int Fail(DWORD error) {
  SetLastError(error);
  return KVRDLG_ERROR;
}

// A question to the provider with nothing to fill in yet.
KVRDlgRequest Request(KVRDlgKind kind, const wchar_t* title, const wchar_t* prompt) {
  KVRDlgRequest request{};
  request.size = sizeof request;
  request.kind = kind;
  request.title = OrEmpty(title);
  request.prompt = OrEmpty(prompt);
  // errorText starts as an empty string, not null.
  request.errorText = L"";
  return request;
}

// A provider's answer as the export hands it on: anything but OK and cancel fails.
int ProviderResult(int result) {
  if (result == KVRDLG_OK || result == KVRDLG_CANCEL) return result;
  // A provider that fails without setting an error still yields ERROR_GEN_FAILURE.
  return Fail(GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
}

// Lets the installed provider answer instead of a person, under the rules the
// dialog itself would enforce.
int AskProvider(KVRDlgAnswerFn provider, void* context, const kvrdlg::PasswordQuestion& q,
                kvrdlg::PasswordAnswer& answer) {
  const bool change = q.kind == KVRDLG_KIND_CHANGE_PASSWORD;
  const bool fourEye = kvrdlg::IsFourEye(q);
  // Every buffer holds the longest password plus its terminator. The old and second buffers are
  // sized only when the question uses them.
  answer.password.Reset(KVRDLG_MAX_PASSWORD + 1);
  if (change) answer.oldPassword.Reset(KVRDLG_MAX_PASSWORD + 1);
  if (fourEye) answer.secondPassword.Reset(KVRDLG_MAX_PASSWORD + 1);
  KVRDlgRequest request = Request(q.kind, q.title.c_str(), q.prompt.c_str());
  request.errorText = q.errorText.c_str();
  request.minScore = q.minScore;
  request.minLength = q.minLength;
  request.password = answer.password.data();
  request.oldPassword = change ? answer.oldPassword.data() : nullptr;
  request.capacity = KVRDLG_MAX_PASSWORD + 1;
  request.fileFlags = q.fileFlags;
  request.secondPassword = fourEye ? answer.secondPassword.data() : nullptr;
  request.options = q.offers;
  // The default answer is a password. The provider changes it to pick another way to unlock.
  request.answer = KVRDLG_UNLOCK_PASSWORD;
  const int result = ProviderResult(provider(context, &request));
  if (result != KVRDLG_OK) return result;
  if (request.answer != KVRDLG_UNLOCK_PASSWORD) {
    // Only a way the dialog offered; the password stays empty then.
    const int offer = request.answer == KVRDLG_UNLOCK_RECOVERY_KEY   ? KVRDLG_OFFER_RECOVERY_KEY
                      : request.answer == KVRDLG_UNLOCK_SECURITY_KEY ? KVRDLG_OFFER_SECURITY_KEY
                                                                     : 0;
    if (!(q.offers & offer)) return Fail(ERROR_INVALID_DATA);
    answer.password.Reset(1);
    answer.choice = request.answer;
    return KVRDLG_OK;
  }
  // Each buffer in use must pass Terminated, or the answer is refused as too long.
  if (!answer.password.Terminated() || (change && !answer.oldPassword.Terminated()) ||
      (fourEye && !answer.secondPassword.Terminated())) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  constexpr int kChoices = KVRDLG_FILE_SECURE | KVRDLG_FILE_SMART_CARD;
  // The flags pass through unchanged unless a new password is chosen.
  answer.fileFlags = q.fileFlags;
  if (kvrdlg::ChoosesNew(q)) {
    // Only the secure and smart-card bits come from the provider. The caller's other bits are
    // kept.
    answer.fileFlags = (q.fileFlags & ~kChoices) | (request.fileFlags & kChoices);
    const auto view = answer.password.view();
    const auto second = answer.secondPassword.view();
    // Answers over maxLength skip the check here. Ask rejects them afterwards with
    // ERROR_INSUFFICIENT_BUFFER.
    if (view.size() <= q.maxLength && second.size() <= q.maxLength) {
      // The same value serves as entry and confirmation, so only the dialog's rules for a new
      // password decide.
      const bool ok = fourEye ? kvrdlg::CheckFourEyePasswords(q, view, view, second, second, false).ok
                              : kvrdlg::CheckNewPassword(q, view, view, answer.oldPassword.view()).ok;
      if (!ok) return Fail(ERROR_INVALID_PASSWORD);
    }
  }
  return KVRDLG_OK;
}

void CopyOut(std::wstring_view value, wchar_t* to) {
  // to must hold value.size() + 1 characters. Ask checks every length before copying.
  std::wmemcpy(to, value.data(), value.size());
  to[value.size()] = L'\0';
}

// Asks the question (provider or window) and hands the answer over whole or not
// at all. oldPassword: change only; secondPassword and flags: file password only.
int Ask(HWND parent, kvrdlg::PasswordQuestion q, wchar_t* password, wchar_t* oldPassword, int capacity,
        wchar_t* secondPassword = nullptr, int* flags = nullptr, int* choice = nullptr) {
  const bool change = q.kind == KVRDLG_KIND_CHANGE_PASSWORD;
  const bool fourEye = kvrdlg::IsFourEye(q);
  // The buffers this kind needs must be present, and capacity must leave room at least for the
  // terminator.
  if (!password || capacity < 1 || (change && !oldPassword) || (fourEye && !secondPassword)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Outputs start empty, so a failure or cancel leaves no stale text.
  password[0] = L'\0';
  if (oldPassword) oldPassword[0] = L'\0';
  if (secondPassword) secondPassword[0] = L'\0';
  // maxLength is capacity minus the terminator, capped at KVRDLG_MAX_PASSWORD. Example: capacity
  // 64 gives 63 when the cap is higher.
  q.maxLength = std::min<size_t>(static_cast<size_t>(capacity) - 1, KVRDLG_MAX_PASSWORD);

  const auto [provider, context] = Provider();
  kvrdlg::PasswordAnswer answer;
  const int result = provider ? AskProvider(provider, context, q, answer)
                              : kvrdlg::ShowPasswordDialog(g_module, parent, q, answer);
  if (result != KVRDLG_OK) return result;

  const auto value = answer.password.view();
  const auto old = answer.oldPassword.view();
  const auto second = answer.secondPassword.view();
  // All or nothing: nothing is copied unless every part fits.
  if (value.size() > q.maxLength || old.size() > q.maxLength || second.size() > q.maxLength) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  CopyOut(value, password);
  if (change) CopyOut(old, oldPassword);
  if (fourEye) CopyOut(second, secondPassword);
  // flags and choice are written only when the caller passed them.
  if (flags) *flags = answer.fileFlags;
  if (choice) *choice = answer.choice;
  return KVRDLG_OK;
}

// Lets the provider answer a picker: answer (capacity + 1 characters, zeroed)
// receives what it chose.
int AskPicker(KVRDlgAnswerFn provider, void* context, KVRDlgKind kind, const wchar_t* title,
              const std::wstring& start, std::vector<wchar_t>& answer, int capacity) {
  // Picker requests carry an empty prompt and start where the caller's value points.
  KVRDlgRequest request = Request(kind, title, L"");
  request.capacity = capacity;
  request.startFolder = start.c_str();
  request.folder = answer.data();
  // The provider's raw result is returned. Callers check the answer buffer and map failures
  // themselves.
  return provider(context, &request);
}

// Null title and prompt become empty strings. The other fields keep their defaults.
kvrdlg::PasswordQuestion Question(KVRDlgKind kind, const wchar_t* title, const wchar_t* prompt) {
  kvrdlg::PasswordQuestion q;
  q.kind = kind;
  q.title = OrEmpty(title);
  q.prompt = OrEmpty(prompt);
  return q;
}

// The certificate manager driven by the provider: a step at a time until it
// closes the manager or a choice of recipients is taken.
int AskCertificates(KVRDlgAnswerFn provider, void* context, HWND parent,
                    kvrdlg::CertificateManager& manager) {
  // Room for 32768 characters of marked thumbprints, plus one zero past the end.
  constexpr int kCapacity = 32768;
  // A provider that never closes the manager must not hold its caller forever.
  for (int step = 0; step < 1000; ++step) {
    // A fresh zeroed buffer for every step, so no earlier marks carry over.
    std::vector<wchar_t> marked(kCapacity + 1, L'\0');
    const std::wstring intro = manager.Intro();
    const std::wstring listing = manager.Listing();
    KVRDlgRequest request = Request(KVRDLG_KIND_CERTIFICATES, manager.title().c_str(), intro.c_str());
    // The status goes out as error text only when it is an error.
    request.errorText = manager.statusIsError() ? manager.status().c_str() : L"";
    request.report = listing.c_str();
    request.options = manager.mode();
    request.answer = 0;
    request.capacity = kCapacity;
    request.folder = marked.data();
    request.filter = L"";
    const int result = ProviderResult(provider(context, &request));
    if (result != KVRDLG_OK) return result;
    const auto thumbprints = kvrdlg::SplitThumbprints(marked.data());
    switch (request.answer) {
      case KVRDLG_CERTS_IMPORT:
        manager.Import(parent);
        break;
      case KVRDLG_CERTS_REMOVE:
        manager.Remove(parent, thumbprints);
        break;
      case KVRDLG_CERTS_CHOOSE:
        // Choosing is accepted only in recipient-picking mode.
        if (manager.mode() != KVRDLG_CERTMGR_PICK_RECIPIENTS) return Fail(ERROR_INVALID_DATA);
        // A refused choice continues the loop, with the manager's new status shown in the next
        // request.
        if (manager.Choose(thumbprints)) return KVRDLG_OK;
        break;
      default:
        return Fail(ERROR_INVALID_DATA);
    }
  }
  // Running out of steps fails with ERROR_CANCELLED.
  return Fail(ERROR_CANCELLED);
}

}  // namespace

HMODULE kvrdlg::Module() { return g_module; }
std::pair<KVRDlgAnswerFn, void*> kvrdlg::AnswerProvider() { return Provider(); }

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    // Thread attach and detach notices are turned off, since nothing here handles them.
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded by FreeLibrary (not process exit): a later load may sit elsewhere.
    kvrdlg::ReleaseDialogResources(instance);
  }
  return TRUE;
}

int WINAPI KVRDlgVersion() { return KVRDLG_VERSION; }

void WINAPI KVRDlgSetLanguage(int language) { kvrdlg::SetLanguage(language); }

void WINAPI KVRDlgSetAnswerProvider(KVRDlgAnswerFn fn, void* context) {
  std::lock_guard lock(g_providerMutex);
  g_provider = fn;
  // The context is cleared together with the provider, so removing one never leaves a stale
  // context behind.
  g_providerContext = fn ? context : nullptr;
}

int WINAPI KVRDlgAskPassword(HWND parent, const wchar_t* title, const wchar_t* prompt,
                             const wchar_t* errorText, wchar_t* password, int capacity) {
  // A plain password has no strength limits and no extra buffers.
  auto q = Question(KVRDLG_KIND_PASSWORD, title, prompt);
  q.errorText = OrEmpty(errorText);
  return Ask(parent, std::move(q), password, nullptr, capacity);
}

int WINAPI KVRDlgAskNewPassword(HWND parent, const wchar_t* title, const wchar_t* prompt, int minScore,
                                int minLength, wchar_t* password, int capacity) {
  auto q = Question(KVRDLG_KIND_NEW_PASSWORD, title, prompt);
  q.minScore = minScore;
  q.minLength = minLength;
  return Ask(parent, std::move(q), password, nullptr, capacity);
}

int WINAPI KVRDlgAskChangePassword(HWND parent, const wchar_t* title, const wchar_t* prompt, int minScore,
                                   int minLength, wchar_t* oldPassword, wchar_t* newPassword, int capacity) {
  auto q = Question(KVRDLG_KIND_CHANGE_PASSWORD, title, prompt);
  q.minScore = minScore;
  q.minLength = minLength;
  // Ask takes the new password first and the old one second, the reverse of this export's
  // parameters.
  return Ask(parent, std::move(q), newPassword, oldPassword, capacity);
}

int WINAPI KVRDlgAskFilePassword(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                 const wchar_t* errorText, int minScore, int minLength, int* flags,
                                 wchar_t* password, wchar_t* secondPassword, int capacity) {
  // flags is both input and output, so it is required.
  if (!flags) return Fail(ERROR_INVALID_PARAMETER);
  auto q = Question(KVRDLG_KIND_FILE_PASSWORD, title, prompt);
  q.errorText = OrEmpty(errorText);
  q.minScore = minScore;
  q.minLength = minLength;
  q.fileFlags = *flags;
  // The chosen file flags come back through flags.
  return Ask(parent, std::move(q), password, nullptr, capacity, secondPassword, flags);
}

int WINAPI KVRDlgSelectFolder(HWND parent, const wchar_t* title, wchar_t* folder, int capacity) {
  if (!folder || capacity < 1) return Fail(ERROR_INVALID_PARAMETER);
  // The caller's buffer is read as the starting folder before it is cleared.
  std::wstring chosen = folder;
  folder[0] = L'\0';
  int result;
  if (const auto [provider, context] = Provider(); provider) {
    std::vector<wchar_t> answer(static_cast<size_t>(capacity) + 1, L'\0');
    result = AskPicker(provider, context, KVRDLG_KIND_SELECT_FOLDER, title, chosen, answer, capacity);
    // The last character inside capacity must still be zero. Example: capacity 10 allows 9
    // characters, and a tenth at index 9 fails.
    if (result == KVRDLG_OK && answer[static_cast<size_t>(capacity) - 1] != L'\0') {
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (result == KVRDLG_OK) chosen = answer.data();
  } else {
    result = kvrdlg::ShowFolderPicker(parent, OrEmpty(title), chosen);
  }
  // Failures other than cancel keep the last error the picker or provider set.
  if (result != KVRDLG_OK) return result == KVRDLG_CANCEL ? KVRDLG_CANCEL : Fail(GetLastError());
  // An empty choice counts as cancel.
  if (chosen.empty()) return KVRDLG_CANCEL;
  // The folder must fit together with its terminator.
  if (chosen.size() >= static_cast<size_t>(capacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(folder, chosen.c_str(), chosen.size() + 1);
  return KVRDLG_OK;
}

int WINAPI KVRDlgSelectFiles(HWND parent, const wchar_t* title, const wchar_t* startFolder, wchar_t* files,
                             int capacity) {
  // Two characters are the least an empty double-NUL list needs.
  if (!files || capacity < 2) return Fail(ERROR_INVALID_PARAMETER);
  const std::wstring start = OrEmpty(startFolder);
  files[0] = files[1] = L'\0';
  std::vector<std::wstring> chosen;
  int result;
  if (const auto [provider, context] = Provider(); provider) {
    std::vector<wchar_t> answer(static_cast<size_t>(capacity) + 1, L'\0');
    result = AskPicker(provider, context, KVRDLG_KIND_SELECT_FILES, title, start, answer, capacity);
    if (result == KVRDLG_OK) {
      // The list must end inside the buffer: never read past what was given.
      size_t at = 0;
      // Walks NUL-separated names, stopping at an empty name or at capacity.
      while (at < static_cast<size_t>(capacity) && answer[at]) {
        const size_t length = std::wcslen(answer.data() + at);
        chosen.emplace_back(answer.data() + at, length);
        at += length + 1;
      }
      // Reaching capacity means the list's final empty name did not lie inside the buffer.
      if (at >= static_cast<size_t>(capacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
  } else {
    result = kvrdlg::ShowFilesPicker(parent, OrEmpty(title), start, chosen);
  }
  if (result != KVRDLG_OK) return result == KVRDLG_CANCEL ? KVRDLG_CANCEL : Fail(GetLastError());
  if (chosen.empty()) return KVRDLG_CANCEL;
  // Counts each name with its NUL, plus the final NUL. Example: "a" and "bc" need 2 + 3 + 1 = 6.
  size_t needed = 1;
  for (const std::wstring& file : chosen) needed += file.size() + 1;
  if (needed > static_cast<size_t>(capacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  wchar_t* out = files;
  for (const std::wstring& file : chosen) {
    std::wmemcpy(out, file.c_str(), file.size() + 1);
    out += file.size() + 1;
  }
  *out = L'\0';
  return KVRDLG_OK;
}

int WINAPI KVRDlgShowAbout(HWND parent, const wchar_t* caption, const wchar_t* version) {
  if (const auto [provider, context] = Provider(); provider) {
    KVRDlgRequest request = Request(KVRDLG_KIND_ABOUT, caption, version);
    // Only KVRDLG_ERROR fails. Any other provider result counts as OK, since an about box has
    // nothing to answer.
    return provider(context, &request) == KVRDLG_ERROR ? Fail(GetLastError()) : KVRDLG_OK;
  }
  return kvrdlg::ShowAboutBox(g_module, parent, OrEmpty(caption), OrEmpty(version));
}

int WINAPI KVRDlgEditSettings(HWND parent, const wchar_t* title, KVRDlgSettings* settings) {
  // size must equal this build's struct size exactly.
  if (!settings || settings->size != sizeof(KVRDlgSettings)) return Fail(ERROR_INVALID_PARAMETER);
  const auto [provider, context] = Provider();
  if (!provider) return kvrdlg::ShowSettingsDialog(g_module, parent, OrEmpty(title), *settings);
  // The provider edits a copy. Only on OK does TakeChoices decide what of it reaches the caller.
  KVRDlgSettings copy = *settings;
  KVRDlgRequest request = Request(KVRDLG_KIND_SETTINGS, title, L"");
  request.settings = &copy;
  const int result = ProviderResult(provider(context, &request));
  if (result == KVRDLG_OK) *settings = kvrdlg::TakeChoices(*settings, copy);
  return result;
}

int WINAPI KVRDlgShowReport(HWND parent, const wchar_t* title, const wchar_t* intro, const wchar_t* report) {
  if (const auto [provider, context] = Provider(); provider) {
    KVRDlgRequest request = Request(KVRDLG_KIND_REPORT, title, intro);
    request.report = OrEmpty(report);
    // As with the about box, only KVRDLG_ERROR from the provider is a failure.
    return provider(context, &request) == KVRDLG_ERROR ? Fail(GetLastError()) : KVRDLG_OK;
  }
  return kvrdlg::ShowReportDialog(g_module, parent, OrEmpty(title), OrEmpty(intro), OrEmpty(report));
}

int WINAPI KVRDlgAskYesNoAll(HWND parent, const wchar_t* title, const wchar_t* question, int options,
                             int* event) {
  if (!event) return Fail(ERROR_INVALID_PARAMETER);
  *event = KVRDLG_EVENT_CANCEL;
  const bool yesNoOnly = (options & KVRDLG_YESNO_ONLY) != 0;
  const auto [provider, context] = Provider();
  if (!provider)
    return kvrdlg::ShowYesNoAll(g_module, parent, OrEmpty(title), OrEmpty(question), yesNoOnly, *event);
  KVRDlgRequest request = Request(KVRDLG_KIND_YES_NO_ALL, title, question);
  request.options = options;
  // -1 is no valid event, so a provider that sets no answer is refused below.
  request.answer = -1;
  const int result = ProviderResult(provider(context, &request));
  if (result != KVRDLG_OK) return result;
  // Only what the dialog itself could have answered.
  const bool allowed =
      request.answer == KVRDLG_EVENT_YES || request.answer == KVRDLG_EVENT_NO ||
      (!yesNoOnly && (request.answer == KVRDLG_EVENT_YES_ALL || request.answer == KVRDLG_EVENT_NO_ALL));
  if (!allowed) return Fail(ERROR_INVALID_DATA);
  *event = request.answer;
  return KVRDLG_OK;
}

int WINAPI KVRDlgAskSaveAs(HWND parent, const wchar_t* title, wchar_t* fileName, int capacity,
                           const wchar_t* filter) {
  if (!fileName || capacity < 1) return Fail(ERROR_INVALID_PARAMETER);
  // The buffer is read as the proposed name and, unlike the folder picker's, is not cleared first.
  // It keeps its content on cancel or failure.
  std::wstring chosen = fileName;
  int result;
  if (const auto [provider, context] = Provider(); provider) {
    std::vector<wchar_t> answer(static_cast<size_t>(capacity) + 1, L'\0');
    KVRDlgRequest request = Request(KVRDLG_KIND_SAVE_AS, title, L"");
    request.capacity = capacity;
    request.startFolder = chosen.c_str();
    request.folder = answer.data();
    request.filter = OrEmpty(filter);
    result = ProviderResult(provider(context, &request));
    // The last character inside capacity must still be zero, so the name fits with its terminator.
    if (result == KVRDLG_OK && answer[static_cast<size_t>(capacity) - 1] != L'\0')
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (result == KVRDLG_OK) chosen = answer.data();
  } else {
    result = kvrdlg::ShowSaveAsPicker(parent, OrEmpty(title), OrEmpty(filter), chosen);
  }
  if (result != KVRDLG_OK) return result == KVRDLG_CANCEL ? KVRDLG_CANCEL : Fail(GetLastError());
  if (chosen.empty()) return KVRDLG_CANCEL;
  if (chosen.size() >= static_cast<size_t>(capacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(fileName, chosen.c_str(), chosen.size() + 1);
  return KVRDLG_OK;
}

void WINAPI KVRDlgSetWipeEngine(const KVRDlgWipeEngine* engine) { kvrdlg::SetWipeEngine(engine); }

int WINAPI KVRDlgShredder(HWND parent, const wchar_t* files, int mode) {
  std::vector<std::wstring> list;
  // Parses a double-NUL list. A null pointer gives an empty list.
  for (const wchar_t* at = files; at && *at; at += std::wcslen(at) + 1) list.emplace_back(at);
  switch (mode) {
    case kvrdlg::kWipeFiles:
    case kvrdlg::kWipeFreeSpace:
    case kvrdlg::kWipeDrives:
      return kvrdlg::RunWipeDialog(g_module, parent, list, mode);
    // Mode 12 opens the duplicate finder on the parsed list.
    case 12:
      return RunDuplicateFinderDialog(parent, list);
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

int WINAPI KVRDlgCertificateManager(HWND parent, const wchar_t* title, int mode, wchar_t* thumbprints,
                                    int capacity) {
  const bool pick = mode == KVRDLG_CERTMGR_PICK_RECIPIENTS;
  // Only manage and recipient-picking modes are accepted, and picking needs an output buffer.
  if ((mode != KVRDLG_CERTMGR_MANAGE && !pick) || (pick && (!thumbprints || capacity < 1)))
    return Fail(ERROR_INVALID_PARAMETER);
  // The output is emptied up front whenever one was given.
  if (thumbprints && capacity > 0) thumbprints[0] = L'\0';
  kvrdlg::CertificateManager manager(mode, OrEmpty(title));
  const auto [provider, context] = Provider();
  const int result = provider ? AskCertificates(provider, context, parent, manager)
                              : kvrdlg::ShowCertificateManager(g_module, parent, manager);
  // Manage mode has nothing to copy out.
  if (result != KVRDLG_OK || !pick) return result;
  const std::wstring& chosen = manager.Chosen();
  // The thumbprints must fit together with their terminator.
  if (chosen.size() >= static_cast<size_t>(capacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(thumbprints, chosen.c_str(), chosen.size() + 1);
  return KVRDLG_OK;
}

int WINAPI KVRDlgAskPasswordEx(HWND parent, const wchar_t* title, const wchar_t* prompt,
                               const wchar_t* errorText, int offers, wchar_t* password, int capacity,
                               int* choice) {
  if (!choice) return Fail(ERROR_INVALID_PARAMETER);
  *choice = KVRDLG_UNLOCK_PASSWORD;
  auto q = Question(KVRDLG_KIND_PASSWORD, title, prompt);
  q.errorText = OrEmpty(errorText);
  // Only the two known offer bits are kept. Any other bits of offers are dropped.
  q.offers = offers & (KVRDLG_OFFER_RECOVERY_KEY | KVRDLG_OFFER_SECURITY_KEY);
  // choice was reset above, so a cancel still reports the password way.
  return Ask(parent, std::move(q), password, nullptr, capacity, nullptr, nullptr, choice);
}

int WINAPI KVRDlgAskRecoveryKey(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                const wchar_t* errorText, wchar_t* recoveryKey, int capacity) {
  auto q = Question(KVRDLG_KIND_RECOVERY_ENTRY, title, prompt);
  q.errorText = OrEmpty(errorText);
  // The recovery key is asked through the password path, under its own kind.
  return Ask(parent, std::move(q), recoveryKey, nullptr, capacity);
}

}  // extern "C"

// The signature display for the progress form (progress_form.cpp), answerable
// by the provider like every other dialog.
int kvrdlg::AskSignature(HWND parent, const KVRDlgSignerInfo& info) {
  const std::wstring intro = kvrdlg::SignerLine(info);
  // The title depends on whether the signature is valid.
  const wchar_t* title = kvrdlg::Text(info.valid ? LSText::DLG_SIGNATURE : LSText::DLG_SIGNATURE_NOT_VALID);
  if (const auto [provider, context] = Provider(); provider) {
    KVRDlgRequest request = Request(KVRDLG_KIND_SIGNATURE, title, intro.c_str());
    request.report = OrEmpty(info.details);
    // The provider's OK or cancel is passed on. Any other result fails through ProviderResult.
    return ProviderResult(provider(context, &request));
  }
  return kvrdlg::ShowSignatureDialog(g_module, parent, title, intro, OrEmpty(info.details), info.valid != 0);
}

int kvrdlg::AskCertificateFile(HWND parent, const std::wstring& title, const std::wstring& masks,
                               std::wstring& path) {
  const auto [provider, context] = Provider();
  if (!provider) return kvrdlg::ShowOpenFilePicker(parent, title, masks, path);
  constexpr int kCapacity = 32768;
  // Zeroed, with one character past capacity, so the answer always ends within the vector.
  std::vector<wchar_t> answer(kCapacity + 1, L'\0');
  KVRDlgRequest request = Request(KVRDLG_KIND_SELECT_FILES, title.c_str(), L"");
  request.capacity = kCapacity;
  request.startFolder = L"";
  request.folder = answer.data();
  request.filter = masks.c_str();
  const int result = ProviderResult(provider(context, &request));
  if (result != KVRDLG_OK) return result;
  path = answer.data();
  // An empty path counts as cancel.
  return path.empty() ? KVRDLG_CANCEL : KVRDLG_OK;
}

std::wstring kvrdlg::SignerLine(const KVRDlgSignerInfo& info) {
  const std::wstring signer =
      info.signer && *info.signer ? std::wstring(info.signer) : kvrdlg::Text(LSText::DLG_UNKNOWN_SIGNER);
  return kvrdlg::Text(info.valid ? LSText::DLG_SIGNED_BY : LSText::DLG_SIGNATURE_BAD, {signer});
}
