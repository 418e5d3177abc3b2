// Opens a stored file as the explorer's open worker does, so that a test can
// end it while the program shows the copy:
//   open_child RECORDTEXT ROOT STORED APPLICATION
// RECORDTEXT is the key record's text form; the copy lies in this process's
// folder TEMPBOX\OPEN\{process stamp} of the box at ROOT. Exit code 0 when the
// file was opened and, when changed, stored back.
#include <windows.h>

#include <string>

#include "box/open_copy.h"
#include "box/temp_area.h"
#include "ls/path.h"
#include "ls/trace.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  TBoxKeySession session;
  if (!ambrel::KeyRecordFromText(LSU8(argv[1]), &session.record)) return 3;
  session.method = session.record.method;
  session.keyLength = session.record.keyLength;
  TLSOwnerRef owner(GetLSOwnerHandle(L"OpenChild.exe", nullptr, nullptr, false, L"x"), false);
  const TBoxPaths paths = TBoxPaths::For(argv[2], L"Ambrel");
  TOpenStoredRequest request;
  request.stored = argv[3];
  request.shownName = LSSplitPath(request.stored).name;  // the stored name without ".amb"
  request.openFolder = OwnTempFolder(owner.get(), paths, kBoxOpenFolder);
  request.keptFolder = paths.keptFolder;
  request.application = argv[4];
  return OpenStoredFile(owner.get(), session, request, nullptr).ok ? 0 : 1;
}
