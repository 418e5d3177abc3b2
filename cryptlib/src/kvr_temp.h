// The crypt library's temporary area "kvr" below the user's temporary folder,
// for plain files it makes on the user's behalf: the working copies of opened
// password files (exec), files decrypted for a place that cannot be written
// (temp) and the copies packed for a mail (mailcrypt).
//
// It works as a box's TEMPBOX does (box/temp_area.h): each process keeps its
// files in a folder of its own, kvr\{operation}\{process id}-{start time},
// holds the owner's marker in it while it runs, and every level is the user's
// alone (no link, nobody else's). Whenever a process takes its folder, what
// processes that have ended left in the area is wiped; a running process's
// folder is never touched.
#pragma once

#include <string>

#include "box/box_store.h"

class TLSOwner;

namespace kvrcrypt {

inline constexpr wchar_t kKvrExecFolder[] = L"exec";
inline constexpr wchar_t kKvrTempFolder[] = L"temp";
inline constexpr wchar_t kKvrMailFolder[] = L"mailcrypt";

// The area as a temporary area of its own: {user's temporary folder}\kvr with
// the three operations, no folder for kept copies.
TBoxPaths KvrTempPaths();

// This process's folder for an operation of the area, made when missing; then
// the leftovers of ended processes are wiped. Empty (the reason recorded, and
// nothing listed or wiped) when the area or a level of it is refused or cannot
// be made.
std::wstring KvrOwnFolder(TLSOwner* owner, const wchar_t* operation);

}  // namespace kvrcrypt
