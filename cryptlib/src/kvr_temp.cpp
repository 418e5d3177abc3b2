/*
 * Sets out the library's temporary area "kvr" under the user's temporary folder and gives each
 * process its own folder there for one operation. The paths come from the user's temporary folder;
 * taking a folder then wipes what ended processes left in the area.
 */
#include "kvr_temp.h"

#include "box/temp_area.h"
#include "ls/file.h"
#include "ls/path.h"
#include "library.h"
#include "ls/errors.h"
#include "ls/trace.h"
#include "pathrules.h"

namespace kvrcrypt {

// An empty user temporary folder leaves tempArea empty, and KvrOwnFolder treats that as failure
// rather than joining "kvr" onto nothing.
TBoxPaths KvrTempPaths() {
  TBoxPaths paths;
  const std::wstring temp = UserTempFolder();
  paths.tempArea = temp.empty() ? std::wstring() : LSJoinPath(temp, L"kvr");
  paths.tempOperations = {kKvrExecFolder, kKvrTempFolder, kKvrMailFolder};
  return paths;
}

std::wstring KvrOwnFolder(TLSOwner* owner, const wchar_t* operation) {
  TLSTraceScope scope(Trace(owner), "KvrOwnFolder", "%s", LSU8(operation).c_str());
  const TBoxPaths paths = KvrTempPaths();
  if (paths.tempArea.empty()) {
    // The last error is set before LS_FAIL so the recorded reason is "path not found".
    SetLastError(ERROR_PATH_NOT_FOUND);
    LS_FAIL(LSErr(owner), L"kvrtemp", L"KvrOwnFolder failed!");
    return {};
  }
  // Every level down to the process's folder is checked before anything in the
  // area is listed or wiped.
  const std::wstring folder = OwnTempFolder(owner, paths, operation);
  // Leftovers are wiped at the single-pass level, and only after this process holds its own
  // folder.
  if (!folder.empty()) WipeAreaLeftovers(owner, paths, LS_WIPE_ONCE);
  scope.Result(!folder.empty());
  return folder;
}

}  // namespace kvrcrypt
