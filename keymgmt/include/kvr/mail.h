// The one way the programs hand a mail to the user's mail program: Simple
// MAPI's MAPISendMailW, with the mail window shown for the user to check,
// address and send.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ls/owner.h"

// Opens a new mail in the user's mail program: to (an address, or empty for
// the user to fill in), subject, body and the files to attach. True when the
// mail was sent or the user closed it (then *cancelled is set); false, with
// the error recorded and shown to the user, when no mail program took it.
bool SendEMail(TLSOwner* owner, HWND parent, const std::wstring& to, const std::wstring& subject,
               const std::wstring& body, const std::vector<std::wstring>& attachments, bool* cancelled);
