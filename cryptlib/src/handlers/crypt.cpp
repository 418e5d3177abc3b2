// The commands of the crypt layer: encrypt, decrypt, sign, verify and the mail
// containers, each selected entry (or the zip of them) in turn.
#include "handlers.h"
#include "ostrelcrypt.h"

namespace kvrcrypt {

bool RunCrypt(TCommand& command) { return command.crypt.RunCryptOperation(command); }

}  // namespace kvrcrypt
