/*
 * Runs a chosen item off the shell's thread: StartCommand pins this library, raises the live count
 * and hands a heap TThreadStart to CommandThread. The thread runs StartProgram for kAddToBox and
 * RunCrypt otherwise, then frees the block, lowers the count and releases the library.
 */
#include "invoke.h"

#include <objbase.h>

#include <memory>

#include "kvr/cryptapi.h"
#include "handles/dll_search.h"
#include "dlgload/dyn.h"
#include "handles/handle.h"
#include "handles/module.h"
#include "ls/strings.h"
#include "menu.h"
#include "server.h"

namespace ambrelshell {
namespace {

constexpr wchar_t kProgram[] = L"Ambrel.exe";

bool RunCrypt(const TCommandRequest& request) {
  TLSOwnLibrary library(KVRPCRYPT_LIBRARY_NAME);
  const auto run = library.Proc<LSDoCryptOperationFn>("LSDoCryptOperation");
  const auto canUnload = library.Proc<DllCanUnloadNowFn>("DllCanUnloadNow");
  if (!run || !canUnload) return false;
  std::vector<KVRCryptPath> selection(request.paths.size());
  for (size_t i = 0; i < request.paths.size(); ++i) {
    // A path of KVRCRYPT_PATH_CHARS characters or more leaves no room for the terminator, so the
    // whole request is refused before the library is called.
    if (request.paths[i].size() >= KVRCRYPT_PATH_CHARS) return false;  // refused by the library as well
    wcscpy_s(selection[i].szFile, KVRCRYPT_PATH_CHARS, request.paths[i].c_str());
  }
  // This thread is the operation's own: the library need not start another.
  TLSCryptOptions options{};
  options.bThreadAllowed = 0;
  options.dwPurpose = 1;
  options.dwReadOnlyAnswer = KVRCRYPT_EVENT_NO;
  options.dwExistsAnswer = KVRCRYPT_EVENT_NO;
  BOOL cancelled = FALSE;
  const BOOL ok = run(nullptr, request.code, static_cast<DWORD>(selection.size()), selection.data(), nullptr,
                      0, nullptr, &cancelled, FALSE, nullptr, &options);
  // A form or object the library still keeps holds it in the shell.
  if (canUnload() != S_OK) library.Keep();
  return ok || cancelled;
}

bool StartProgram(const TCommandRequest& request) {
  const std::wstring program = LSProgramFolder() + L"\\" + kProgram;
  std::wstring line = LSQuoteArgument(program);
  for (const std::wstring& path : request.paths) line += L" " + LSQuoteArgument(path);
  STARTUPINFOW startup{sizeof startup};
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets the string's own buffer rather than
  // c_str().
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  TLSHandle(process.hThread).reset();
  TLSHandle(process.hProcess).reset();
  return true;
}

struct TThreadStart {
  TCommandRequest request;
  HMODULE self;
};

DWORD WINAPI CommandThread(void* parameter) {
  auto* start = static_cast<TThreadStart*>(parameter);
  // self is copied out first because start is deleted before the library is freed.
  const HMODULE self = start->self;
  try {
    const TLSApartment apartment;
    if (start->request.code == kAddToBox) {
      StartProgram(start->request);
    } else {
      RunCrypt(start->request);
    }
  } catch (...) {
    // Nothing leaves the thread; the library has told the user what it could.
  }
  delete start;
  ServerRelease();
  // One call frees the library and ends the thread, so none of this library's code runs
  // afterwards.
  FreeLibraryAndExitThread(self, 0);
}

}  // namespace

bool StartCommand(TCommandRequest request) {
  HMODULE self = nullptr;
  // Without the unchanged-refcount flag this call raises the library's load count, keeping it
  // mapped while the thread runs.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&StartCommand),
                          &self)) {
    return false;
  }
  auto start = std::make_unique<TThreadStart>(TThreadStart{std::move(request), self});
  // Counted before the thread exists, so DllCanUnloadNow cannot report idle in between; undone
  // with the library reference if creation fails.
  ServerAddRef();
  TLSHandle thread(CreateThread(nullptr, 0, &CommandThread, start.get(), 0, nullptr));
  if (!thread) {
    ServerRelease();
    FreeLibrary(self);
    return false;
  }
  start.release();
  return true;
}

}  // namespace ambrelshell
