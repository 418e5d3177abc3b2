// The card readers a password file that asks for a smart card is searched
// with: the system's smart-card service (winscard) lists the readers and says
// which of them hold a card. Tests put their own readers in its place.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class TLSOwner;

namespace kvrcrypt {

// The value of the reader setting that searches every reader.
inline constexpr wchar_t kAnyCardReader[] = L"ANY CARD READER";

struct TCardReader {
  std::wstring name;
  bool cardPresent = false;
};

// Lists the readers: SCARD_S_SUCCESS with the list (empty when the service
// knows no reader), or the service's error.
using TCardReaderList = std::function<LONG(std::vector<TCardReader>* readers)>;
void SetCardReaderList(TCardReaderList list);  // empty: the system's service again
LONG ListCardReaders(std::vector<TCardReader>* readers);

// The readers to search, in the service's order: every reader holding a card
// when the user's reader setting is the any-reader value (stored when
// missing), else only the named one. A failure of the service is recorded in
// the owner's error handler and gives no reader.
std::vector<std::wstring> CardReadersToSearch(TLSOwner* owner);

}  // namespace kvrcrypt
