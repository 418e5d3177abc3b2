// Paste: the clipboard's files (or the caller's) copied, moved or mirrored
// into a folder.
#include "handlers.h"
#include "ostrelcrypt.h"

namespace kvrcrypt {

bool RunPaste(TCommand& command) { return command.crypt.DoPaste(command.code, command.request); }

}  // namespace kvrcrypt
