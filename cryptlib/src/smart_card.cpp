/*
 * Lists the smart-card readers and picks the ones a search uses. The list function sits in g_list
 * under a mutex. ListCardReaders copies it and calls it, or uses SystemReaders when it is empty.
 * SystemReaders opens a user-scope context, reads the reader names with the two-call size pattern
 * and asks each reader's state without waiting. CardReadersToSearch reads the reader setting,
 * stores the any-reader value when the setting is missing or empty, and keeps the readers that
 * hold a card.
 */
#include "smart_card.h"

#include <winscard.h>

#include <mutex>

#include "kvr/settings.h"
#include "ls/errors.h"
#include "ls/strings.h"
#include "ls/texts.h"
#include "ls/trace.h"

namespace kvrcrypt {
namespace {

constexpr wchar_t kSource[] = L"smartcard";

// Guards g_list. An empty g_list means the system's service.
std::mutex g_listMutex;
TCardReaderList g_list;

// One context of the smart-card service, released when it goes.
class TCardContext {
 public:
  // status_ is set before any use, and the destructor releases only a context that was
  // established.
  TCardContext() { status_ = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_); }
  ~TCardContext() {
    if (status_ == SCARD_S_SUCCESS) SCardReleaseContext(context_);
  }
  TCardContext(const TCardContext&) = delete;
  TCardContext& operator=(const TCardContext&) = delete;
  LONG status() const { return status_; }
  SCARDCONTEXT get() const { return context_; }

 private:
  SCARDCONTEXT context_ = 0;
  LONG status_;
};

LONG SystemReaders(std::vector<TCardReader>* readers) {
  readers->clear();
  TCardContext context;
  if (context.status() != SCARD_S_SUCCESS) return context.status();
  DWORD length = 0;
  LONG status = SCardListReadersW(context.get(), nullptr, nullptr, &length);
  // No readers is no failure: success with an empty list.
  if (status == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return SCARD_S_SUCCESS;
  if (status != SCARD_S_SUCCESS) return status;
  // The extra null ends the multi-string even if the service leaves its last terminator out.
  std::vector<wchar_t> names(length + 1, L'\0');
  status = SCardListReadersW(context.get(), nullptr, names.data(), &length);
  if (status == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return SCARD_S_SUCCESS;
  if (status != SCARD_S_SUCCESS) return status;
  // Names follow one another, each ending in a null, and an empty name ends the list: "A\0B\0\0"
  // gives A, then B.
  for (const wchar_t* name = names.data(); *name; name += wcslen(name) + 1) {
    SCARD_READERSTATEW state{};
    state.szReader = name;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // A zero timeout with SCARD_STATE_UNAWARE returns the present state at once. A reader whose
    // state cannot be read counts as holding no card.
    const bool known = SCardGetStatusChangeW(context.get(), 0, &state, 1) == SCARD_S_SUCCESS;
    readers->push_back({name, known && (state.dwEventState & SCARD_STATE_PRESENT) != 0});
  }
  return SCARD_S_SUCCESS;
}

}  // namespace

void SetCardReaderList(TCardReaderList list) {
  std::lock_guard lock(g_listMutex);
  g_list = std::move(list);
}

LONG ListCardReaders(std::vector<TCardReader>* readers) {
  TCardReaderList list;
  {
    std::lock_guard lock(g_listMutex);
    // The list function runs after the lock is released, so a slow service call never blocks
    // SetCardReaderList.
    list = g_list;
  }
  readers->clear();
  return list ? list(readers) : SystemReaders(readers);
}

std::vector<std::wstring> CardReadersToSearch(TLSOwner* owner) {
  std::wstring wanted;
  if (!TOstrelReg::KVRGetRegVal(owner, KVR_SECTION_CRYPT, L"DEF_SYMM_CARDREADER", &wanted, KVR_AREA_USER) ||
      wanted.empty()) {
    wanted = kAnyCardReader;
    TOstrelReg::KVRSetRegVal(owner, KVR_SECTION_CRYPT, L"DEF_SYMM_CARDREADER", wanted, KVR_AREA_USER);
  }
  std::vector<TCardReader> readers;
  const LONG status = ListCardReaders(&readers);
  std::vector<std::wstring> found;
  // A failure is recorded only when an owner is given, and it always gives an empty list.
  if (status != SCARD_S_SUCCESS) {
    if (owner) {
      SetDefError(owner->ErrHandler(), false, kSource, __LINE__, static_cast<DWORD>(status),
                  XLS_ERR_CARD_READERS(owner));
    }
    return found;
  }
  const bool any = wanted == kAnyCardReader;
  for (const TCardReader& reader : readers) {
    // A reader whose own name is the any-reader value is never picked. With the setting "Reader
    // 1", only "Reader 1" is picked, and only when it holds a card.
    if (reader.cardPresent && reader.name != kAnyCardReader && (any || reader.name == wanted)) {
      found.push_back(reader.name);
    }
  }
  LS_TRACE_LOG(LSLog(owner), 5, "smart card: %zu of %zu readers hold a card", found.size(), readers.size());
  return found;
}

}  // namespace kvrcrypt
