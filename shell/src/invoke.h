// A chosen item at work: on a thread of its own, so the shell never waits.
// A crypt command loads the crypt library by name from this library's folder
// and runs LSDoCryptOperation (the library asks for passwords and shows its
// progress form); "Add to box" starts Ambrel.exe from that folder with the files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ambrelshell {

struct TCommandRequest {
  DWORD code;  // a crypt menu command, or kAddToBox
  std::vector<std::wstring> paths;
};

// Starts the request's thread; false when it could not be started. The
// thread holds this library and counts as alive until it ends.
bool StartCommand(TCommandRequest request);

}  // namespace ambrelshell
