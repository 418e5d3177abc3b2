// The commands that open a tool of the dialog library or the zip layer: wipe,
// zip, the crypt assistant, find, unzip and the duplicate finder.
#include "handlers.h"
#include "ostrelcrypt.h"

namespace kvrcrypt {

bool RunWipe(TCommand& command) { return command.crypt.DoSchredder(TOstrelCrypt::kWipeMode); }
bool RunCompress(TCommand& command) { return command.crypt.DoOstrelZipOperation(); }
bool RunAssistant(TCommand& command) { return command.crypt.DoCryptOst(command.code.code); }
bool RunFind(TCommand& command) { return command.crypt.DoFindFile(); }
bool RunUnzip(TCommand& command) { return command.crypt.DoUnZipFile(); }
bool RunDuplicates(TCommand& command) { return command.crypt.DoDuplikatFinder(); }

}  // namespace kvrcrypt
