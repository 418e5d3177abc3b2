// The handlers of the menu commands, one for each name in the handler column
// of the table (kvr/cryptmenu.h): Run<handler>. Each lives in a file of its
// own under handlers/.
#pragma once

#include "menucodes.h"

namespace kvrcrypt {

#define KVRCRYPT_DECLARE_HANDLER(code, family, flags, mask, handler, ...) \
  bool Run##handler(TCommand& command);
KVRCRYPT_MENU_TABLE(KVRCRYPT_DECLARE_HANDLER)
#undef KVRCRYPT_DECLARE_HANDLER

}  // namespace kvrcrypt
