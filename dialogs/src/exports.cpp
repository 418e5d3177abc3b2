// KVRPDlg.dll / KVRPDlgX64.dll: the exports of kvr/dlgapi.h. Their plain names
// come from KVRPDlg.def, so both builds export them undecorated.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <utility>

#include "kvr/dlgapi.h"
#include "password_dialogs.h"

namespace {

HMODULE g_module = nullptr;

std::mutex g_providerMutex;
KVRDlgAnswerFn g_provider = nullptr;
void* g_providerContext = nullptr;

const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }

int Fail(DWORD error) {
  SetLastError(error);
  return KVRDLG_ERROR;
}

// Lets the installed provider answer instead of a person, under the rules the
// dialog itself would enforce.
int AskProvider(KVRDlgAnswerFn provider, void* context, const kvrdlg::PasswordQuestion& q,
                kvrdlg::PasswordAnswer& answer) {
  const bool change = q.kind == KVRDLG_KIND_CHANGE_PASSWORD;
  answer.password.Reset(KVRDLG_MAX_PASSWORD + 1);
  if (change) answer.oldPassword.Reset(KVRDLG_MAX_PASSWORD + 1);
  KVRDlgRequest request{};
  request.size = sizeof request;
  request.kind = q.kind;
  request.title = q.title.c_str();
  request.prompt = q.prompt.c_str();
  request.errorText = q.errorText.c_str();
  request.minScore = q.minScore;
  request.minLength = q.minLength;
  request.password = answer.password.data();
  request.oldPassword = change ? answer.oldPassword.data() : nullptr;
  request.capacity = KVRDLG_MAX_PASSWORD + 1;
  const int result = provider(context, &request);
  if (result == KVRDLG_CANCEL) return KVRDLG_CANCEL;
  if (result != KVRDLG_OK) return Fail(GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
  if (!answer.password.Terminated() || (change && !answer.oldPassword.Terminated())) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (q.kind != KVRDLG_KIND_PASSWORD && answer.password.view().size() <= q.maxLength) {
    const auto view = answer.password.view();
    if (!kvrdlg::CheckNewPassword(q, view, view, answer.oldPassword.view()).ok) return Fail(ERROR_INVALID_PASSWORD);
  }
  return KVRDLG_OK;
}

// Asks the question (provider or window) and hands the answer over whole or not at all.
int Ask(HWND parent, kvrdlg::PasswordQuestion q, wchar_t* password, wchar_t* oldPassword, int capacity) {
  const bool change = q.kind == KVRDLG_KIND_CHANGE_PASSWORD;
  if (!password || capacity < 1 || (change && !oldPassword)) return Fail(ERROR_INVALID_PARAMETER);
  password[0] = L'\0';
  if (oldPassword) oldPassword[0] = L'\0';
  q.maxLength = std::min<size_t>(static_cast<size_t>(capacity) - 1, KVRDLG_MAX_PASSWORD);

  KVRDlgAnswerFn provider;
  void* context;
  {
    std::lock_guard lock(g_providerMutex);
    provider = g_provider;
    context = g_providerContext;
  }
  kvrdlg::PasswordAnswer answer;
  const int result =
      provider ? AskProvider(provider, context, q, answer) : kvrdlg::ShowPasswordDialog(g_module, parent, q, answer);
  if (result != KVRDLG_OK) return result;

  const auto value = answer.password.view();
  const auto old = answer.oldPassword.view();
  if (value.size() > q.maxLength || old.size() > q.maxLength) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(password, value.data(), value.size());
  password[value.size()] = L'\0';
  if (change) {
    std::wmemcpy(oldPassword, old.data(), old.size());
    oldPassword[old.size()] = L'\0';
  }
  return KVRDLG_OK;
}

kvrdlg::PasswordQuestion Question(KVRDlgKind kind, const wchar_t* title, const wchar_t* prompt) {
  kvrdlg::PasswordQuestion q;
  q.kind = kind;
  q.title = OrEmpty(title);
  q.prompt = OrEmpty(prompt);
  return q;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded by FreeLibrary (not process exit): a later load may sit elsewhere.
    kvrdlg::ReleaseDialogResources(instance);
  }
  return TRUE;
}

int WINAPI KVRDlgVersion() { return KVRDLG_VERSION; }

void WINAPI KVRDlgSetAnswerProvider(KVRDlgAnswerFn fn, void* context) {
  std::lock_guard lock(g_providerMutex);
  g_provider = fn;
  g_providerContext = fn ? context : nullptr;
}

int WINAPI KVRDlgAskPassword(HWND parent, const wchar_t* title, const wchar_t* prompt, const wchar_t* errorText,
                             wchar_t* password, int capacity) {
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
  return Ask(parent, std::move(q), newPassword, oldPassword, capacity);
}

}  // extern "C"
