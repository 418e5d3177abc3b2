// The exports of the tools' dialogs: find files and the crypt assistant.
#include <windows.h>

#include <exception>
#include <new>

#include "kvrdlg/dlgapi.h"
#include "tool_dialogs.h"

namespace kvrdlg {

// Runs a dialog so that no exception leaves the library.
template <class Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
  }
  return KVRDLG_ERROR;
}

}  // namespace kvrdlg

extern "C" {

int WINAPI KVRDlgFindFile(HWND parent, const wchar_t* files, const wchar_t* startFolder) {
  return kvrdlg::Guarded([&] {
    return RunFindFileDialog(parent, kvrdlg::ParseFileList(files), startFolder ? startFolder : L"");
  });
}

int WINAPI KVRDlgCryptAssistant(HWND parent, const wchar_t* files, int menuCommand) {
  return kvrdlg::Guarded(
      [&] { return RunCryptAssistantDialog(parent, kvrdlg::ParseFileList(files), menuCommand); });
}

}  // extern "C"
