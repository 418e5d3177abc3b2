// The drag library's factory under names of its own, for the programs'
// exported C entry points (drag_exports.cpp), which carry the library's names.
#pragma once

#include <windows.h>

#include <functional>

class TLSOwner;
class TLSDragSrcIF;
class TLSDragSrcCallback;
using TLSAppMessageHook = std::function<void(MSG& msg, bool& handled)>;

TLSDragSrcIF* LSNewDragSrc(TLSOwner* owner, TLSAppMessageHook* hook, bool withHook,
                           TLSDragSrcCallback* callback);
bool LSFreeDragSrc(TLSDragSrcIF* object);
