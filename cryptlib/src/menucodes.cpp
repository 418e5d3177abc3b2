/*
 * Builds the library's command list from the shared menu table, pairing each row with the Run
 * function named in its handler column. The list is then used for enumeration, for finding a
 * command by code and for picking progress captions.
 */
#include "menucodes.h"

#include <iterator>

#include "handlers.h"

namespace kvrcrypt {
namespace {

// The inner braces initialise the TMenuRow base from the row's columns; then the handler column is
// pasted onto Run to name the function declared in handlers.h.
#define KVRCRYPT_MENU_CODE(code, family, flags, mask, handler, action, progress, selection, drive, count, \
                           normalise, name, what)                                                         \
  TMenuCode{{code, TFamily::family, TFlags::flags, mask, TAction::action, TProgress::progress, selection, \
             drive, count, normalise, name, what},                                                        \
            &Run##handler},
// The array keeps the table's row order, which both enumeration and lookup follow.
const TMenuCode kCodes[] = {KVRCRYPT_MENU_TABLE(KVRCRYPT_MENU_CODE)};
#undef KVRCRYPT_MENU_CODE

}  // namespace

const TMenuCode* MenuCodesBegin() { return std::begin(kCodes); }
const TMenuCode* MenuCodesEnd() { return std::end(kCodes); }

// A linear scan over the list; if two rows share a code, the earlier row is returned.
const TMenuCode* FindMenuCode(DWORD code) {
  for (const TMenuCode& entry : kCodes) {
    if (static_cast<DWORD>(entry.code) == code) return &entry;
  }
  return nullptr;
}

TProgressTexts ProgressTexts(TProgress progress, int wipeLevel) {
  switch (progress) {
    case TProgress::Zip:
      return {LSText::CRYPT_OP_ZIP, LSText::CRYPT_OP_ZIP_INFO, 0};
    case TProgress::Pack:
      return {LSText::CRYPT_OP_PACK, LSText::CRYPT_OP_PACK_INFO, 0};
    case TProgress::Unpack:
      return {LSText::CRYPT_OP_UNPACK, LSText::CRYPT_OP_UNPACK_INFO, 0};
    case TProgress::Sign:
      return {LSText::CRYPT_OP_SIGN, LSText::CRYPT_OP_SIGN_INFO, 0};
    case TProgress::Verify:
      return {LSText::CRYPT_OP_VERIFY, LSText::CRYPT_OP_VERIFY_INFO, 0};
    case TProgress::Encrypt:
      return {LSText::CRYPT_OP_ENCRYPT, LSText::CRYPT_OP_ENCRYPT_INFO, 0};
    case TProgress::Decrypt:
      return {LSText::CRYPT_OP_DECRYPT, LSText::CRYPT_OP_DECRYPT_INFO, 0};
    case TProgress::Paste:
      return {LSText::CRYPT_OP_PASTE, LSText::CRYPT_OP_PASTE_INFO, 0};
    case TProgress::Find:
      return {LSText::CRYPT_OP_FIND, LSText::CRYPT_OP_FIND_INFO, 0};
    case TProgress::Move:
      return {LSText::CRYPT_OP_MOVE, LSText::CRYPT_OP_MOVE_INFO, 0};
    case TProgress::Unzip:
      return {LSText::CRYPT_OP_UNZIP, LSText::CRYPT_OP_UNZIP_INFO, 0};
    case TProgress::Remove:
      // Example: wipeLevel 0 gives the delete captions, and any other level, such as 3, gives the
      // wipe captions.
      return wipeLevel ? TProgressTexts{LSText::CRYPT_OP_WIPE, LSText::CRYPT_OP_WIPE_INFO, 0}
                       : TProgressTexts{LSText::CRYPT_OP_DELETE, LSText::CRYPT_OP_DELETE_INFO, 0};
    case TProgress::CleanUp:
      return {LSText::CRYPT_OP_CLEANUP, LSText::CRYPT_OP_CLEANUP_INFO, 0};
    case TProgress::Count:
      // Count and General both show kind 7 with the general caption; every other step shows kind
      // 0.
      return {LSText::CRYPT_OP_GENERAL, LSText::CRYPT_OP_COUNT_INFO, 7};
    case TProgress::General:
      break;
  }
  // Also reached by any TProgress value the switch does not name.
  return {LSText::CRYPT_OP_GENERAL, LSText::CRYPT_OP_GENERAL_INFO, 7};
}

}  // namespace kvrcrypt
