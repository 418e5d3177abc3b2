// The drag-source factory, exported by name from the programs that carry the
// explorer, for the family's programs that drag through them. Compiled into
// each program (not the static library) so that the exports reach its image.
#include <windows.h>

#include "drag_factory.h"

extern "C" {

__declspec(dllexport) TLSDragSrcIF* CreateDragSrcIFInstance(TLSOwner* owner, TLSAppMessageHook* hook,
                                                            bool withHook, TLSDragSrcCallback* callback) {
  return LSNewDragSrc(owner, hook, withHook, callback);
}

__declspec(dllexport) bool FreeDragSrcIFInstance(TLSDragSrcIF* object) { return LSFreeDragSrc(object); }

}  // extern "C"
