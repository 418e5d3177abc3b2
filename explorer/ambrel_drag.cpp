/*
 * Connects the generic drag source to the explorer's box commands through one cipher context,
 * which is set up in the constructor and released in the destructor. Each dragged entry is
 * prepared by decrypting the row whose index arrives as origin text, and dropped paths are
 * encrypted by the commands. The two free functions forward to the generic factory.
 */
#include "ambrel_drag.h"

#include <cwctype>

#include "box_commands.h"
#include "drag_factory.h"
#include "ls/errors.h"
#include "ls/trace.h"

TAmbrelDrag::TAmbrelDrag(TLSOwner* owner, TBoxCommands& commands)
    : TLSDragSrc(owner, nullptr), commands_(commands) {
  DoSymmCryptInit(owner, &crypt_);
}

TAmbrelDrag::~TAmbrelDrag() { DoSymmCryptClose(Owner(), KVR_CLOSE_RELEASE, &crypt_); }

bool TAmbrelDrag::PrepareFile(const std::wstring& dragPath, const std::wstring& originText, int index,
                              int count) {
  TLSTraceScope scope(LSLog(Owner()), "TAmbrelDrag::PrepareFile", "DragFile = '%s', OrginalFile = '%s'",
                      LSU8(dragPath).c_str(), LSU8(originText).c_str());
  ClearLSError(LSErr(Owner()));
  // The leading digit check keeps text with no number away from std::stoi, which would throw on
  // it; "3" names row 3.
  const bool ok = !dragPath.empty() && !originText.empty() && count >= index &&
                  std::iswdigit(originText.front()) &&
                  commands_.PrepareDragCopy(std::stoi(originText), dragPath, &crypt_, index, count);
  return scope.Result(ok);
}

bool TAmbrelDrag::DropFiles(const std::vector<std::wstring>& paths) {
  return commands_.AddPaths(paths, &crypt_);
}

TLSDragSrcIF* LSNewDragSrc(TLSOwner* owner, TLSAppMessageHook* hook, bool withHook,
                           TLSDragSrcCallback* callback) {
  return CreateDragSrcIFInstance(owner, hook, withHook, callback);
}

bool LSFreeDragSrc(TLSDragSrcIF* object) { return FreeDragSrcIFInstance(object); }
