// The menu commands of LSDoCryptOperation (kvr/cryptapi.h) in one table: what
// each command is, and the name the command-line tool ambrel-crypt gives it.
// Everything that asks what a command does reads this table; nothing compares
// command numbers.
#pragma once

#include "kvr/cryptapi.h"

namespace kvrcrypt {

// Which kind of key a command works with. Tool: none (wipe, zip, paste, find).
// Either: certificate files, and password files on the password path.
enum class TFamily { Tool, Certificate, Password, Either };

// The option flags a command sets before it runs (Unchanged: the caller's stay).
enum class TFlags { None, OpenOnly, ZipFirst, UnzipAfter, Unchanged };

// What the command does to each selected entry.
enum class TAction {
  None,
  PackMail,
  UnpackMail,
  Sign,
  Verify,
  Encrypt,
  Decrypt,
  VerifyDetached,
  PasteCopy,
  PasteMove,
  PasteMirror
};

// The captions the progress form shows (the display of a menu command, and
// the steps that belong to no command).
enum class TProgress {
  General,
  Count,
  Zip,
  Pack,
  Unpack,
  Sign,
  Verify,
  Encrypt,
  Decrypt,
  Paste,
  Move,
  Find,
  Unzip,
  Remove,
  CleanUp
};

// One row of the table (without its handler, which only the library has).
struct TMenuRow {
  KVRCryptMenuCommand code;
  TFamily family;
  TFlags flags;
  const wchar_t* mask;  // files that count ("*.*" all); null: the command counts nothing of its own
  TAction action;
  TProgress progress;
  bool needsSelection;  // false only for the crypt assistant
  bool driveCheck;      // a whole drive selected is asked about first
  bool count;           // the selection is counted first
  bool normalise;       // the selected paths are checked and normalised first
  const wchar_t* name;  // ambrel-crypt's name of the command
  const char* what;     // and what it says of it

  // Certificate mode (the removal setting and the keys of certificates).
  constexpr bool Certificate() const { return family == TFamily::Certificate || family == TFamily::Either; }
  constexpr bool OpenOnly() const { return flags == TFlags::OpenOnly; }
  // A password operation of the crypt layer: it needs a password.
  constexpr bool TakesPassword() const {
    return family == TFamily::Password && (action == TAction::Encrypt || action == TAction::Decrypt);
  }
  // It makes new password files: the password is chosen (and checked) anew.
  constexpr bool ChoosesPassword() const { return family == TFamily::Password && action == TAction::Encrypt; }
  constexpr bool ReadsPasswordFiles() const {
    return family == TFamily::Password && action == TAction::Decrypt;
  }
  // The selection stays after zip first whatever the removal settings say:
  // mail containers (their recipients decide whether the user can open them).
  constexpr bool KeepsZippedSources() const { return action == TAction::PackMail; }
  // The container of one file may be handed on as a mail.
  constexpr bool HandsMailOn() const { return action == TAction::PackMail && flags == TFlags::None; }
};

}  // namespace kvrcrypt

// The table: code, family, flags, mask, handler, action, progress, needs a
// selection, drive check, count, normalise, ambrel-crypt's name, what it does.
// The handler names the function of the library that carries the command out
// (Run<handler>); a new command is a row here and, when no handler fits, one
// handler file in the library.
#define KVRCRYPT_MENU_TABLE(X)                                                                               \
  X(KVRCRYPT_WIPE, Tool, None, nullptr, Wipe, None, General, true, false, false, false, L"wipe",             \
    "wipe files (whole drives when a drive is given)")                                                       \
  X(KVRCRYPT_COMPRESS, Tool, None, L"*.*", Compress, None, Zip, true, true, true, true, L"compress",         \
    "zip the files and open the zip manager")                                                                \
  X(KVRCRYPT_PACK_MAIL, Certificate, None, L"*.*", Crypt, PackMail, Pack, true, true, true, true,            \
    L"pack-mail", "pack a mail container for recipients")                                                    \
  X(KVRCRYPT_UNPACK_MAIL, Certificate, None, L"*.sme", Crypt, UnpackMail, Unpack, true, true, true, true,    \
    L"unpack-mail", "unpack mail containers (.sme)")                                                         \
  X(KVRCRYPT_SIGN, Certificate, None, L"*.*", Crypt, Sign, Sign, true, true, true, true, L"sign",            \
    "sign files (.sgn)")                                                                                     \
  X(KVRCRYPT_VERIFY, Certificate, None, L"*.sgn", Crypt, Verify, Verify, true, true, true, true, L"verify",  \
    "verify signed files (.sgn)")                                                                            \
  X(KVRCRYPT_ENCRYPT_CERT, Certificate, None, L"*.*", Crypt, Encrypt, Encrypt, true, true, true, true,       \
    L"encrypt-cert", "encrypt files with certificates (.crp)")                                               \
  X(KVRCRYPT_DECRYPT_CERT, Certificate, None, L"*.crp", Crypt, Decrypt, Decrypt, true, true, true, true,     \
    L"decrypt-cert", "decrypt certificate-encrypted files (.crp)")                                           \
  X(KVRCRYPT_VERIFY_OPEN, Certificate, OpenOnly, L"*.*", Crypt, Verify, Verify, true, true, true, true,      \
    L"verify-open", "verify and open")                                                                       \
  X(KVRCRYPT_DECRYPT_OPEN, Certificate, OpenOnly, L"*.*", Crypt, Decrypt, Decrypt, true, true, true, true,   \
    L"decrypt-open", "decrypt and open")                                                                     \
  X(KVRCRYPT_UNPACK_MAIL_OPEN, Certificate, OpenOnly, L"*.*", Crypt, UnpackMail, Unpack, true, true, true,   \
    true, L"unpack-mail-open", "unpack a mail container and open")                                           \
  X(KVRCRYPT_ZIP_PACK_MAIL, Certificate, ZipFirst, L"*.*", Crypt, PackMail, Pack, true, true, true, true,    \
    L"zip-pack-mail", "zip, then pack a mail container")                                                     \
  X(KVRCRYPT_UNPACK_MAIL_UNZIP, Certificate, UnzipAfter, L"*.*", Crypt, UnpackMail, Unpack, true, true,      \
    true, true, L"unpack-mail-unzip", "unpack a mail container, then unzip")                                 \
  X(KVRCRYPT_ZIP_SIGN, Certificate, ZipFirst, L"*.*", Crypt, Sign, Sign, true, true, true, true,             \
    L"zip-sign", "zip, then sign")                                                                           \
  X(KVRCRYPT_VERIFY_UNZIP, Certificate, UnzipAfter, L"*.*", Crypt, Verify, Verify, true, true, true, true,   \
    L"verify-unzip", "verify, then unzip")                                                                   \
  X(KVRCRYPT_ZIP_ENCRYPT_CERT, Certificate, ZipFirst, L"*.*", Crypt, Encrypt, Encrypt, true, true, true,     \
    true, L"zip-encrypt-cert", "zip, then encrypt with certificates")                                        \
  X(KVRCRYPT_DECRYPT_CERT_UNZIP, Certificate, UnzipAfter, L"*.*", Crypt, Decrypt, Decrypt, true, true, true, \
    true, L"decrypt-cert-unzip", "decrypt, then unzip")                                                      \
  X(KVRCRYPT_ASSISTANT_CERT, Certificate, None, nullptr, Assistant, None, General, false, false, false,      \
    true, L"assistant-cert", "crypt assistant (certificates)")                                               \
  X(KVRCRYPT_ASSISTANT_CERT2, Certificate, None, nullptr, Assistant, None, General, false, false, false,     \
    true, L"assistant-cert2", "crypt assistant (certificates)")                                              \
  X(KVRCRYPT_ASSISTANT_PASSWORD, Password, None, nullptr, Assistant, None, General, false, false, false,     \
    true, L"assistant-password", "crypt assistant (password)")                                               \
  X(KVRCRYPT_PASTE, Tool, Unchanged, nullptr, Paste, PasteCopy, Paste, true, false, false, false, L"paste",  \
    "paste the clipboard's files into a folder")                                                             \
  X(KVRCRYPT_ENCRYPT_PASSWORD, Password, None, L"*.*", Crypt, Encrypt, Encrypt, true, true, true, true,      \
    L"encrypt-password", "encrypt files with a password (.cr2)")                                             \
  X(KVRCRYPT_DECRYPT_PASSWORD, Password, None, L"*.cr2", Crypt, Decrypt, Decrypt, true, true, true, true,    \
    L"decrypt-password", "decrypt password-encrypted files (.cr2)")                                          \
  X(KVRCRYPT_ZIP_ENCRYPT_PASSWORD, Password, ZipFirst, L"*.*", Crypt, Encrypt, Encrypt, true, true, true,    \
    true, L"zip-encrypt-password", "zip, then encrypt with a password")                                      \
  X(KVRCRYPT_DECRYPT_PASSWORD_UNZIP, Password, UnzipAfter, L"*.*", Crypt, Decrypt, Decrypt, true, true,      \
    true, true, L"decrypt-password-unzip", "decrypt with a password, then unzip")                            \
  X(KVRCRYPT_DECRYPT_PASSWORD_OPEN, Password, OpenOnly, L"*.*", Crypt, Decrypt, Decrypt, true, true, true,   \
    true, L"decrypt-password-open", "decrypt with a password and open")                                      \
  X(KVRCRYPT_DECRYPT_ANY, Either, None, L"*.CR*", Crypt, Decrypt, Decrypt, true, true, true, true,           \
    L"decrypt-any", "decrypt any encrypted file")                                                            \
  X(KVRCRYPT_DECRYPT_ANY_OPEN, Either, OpenOnly, L"*.*", Crypt, Decrypt, Decrypt, true, true, true, true,    \
    L"decrypt-any-open", "decrypt any encrypted file and open")                                              \
  X(KVRCRYPT_DECRYPT_ANY_UNZIP, Either, UnzipAfter, L"*.*", Crypt, Decrypt, Decrypt, true, true, true, true, \
    L"decrypt-any-unzip", "decrypt any encrypted file, then unzip")                                          \
  X(KVRCRYPT_FIND, Tool, None, nullptr, Find, None, Find, true, false, false, false, L"find", "find files")  \
  X(KVRCRYPT_UNZIP, Tool, None, L"*.zip", Unzip, None, Unzip, true, true, true, true, L"unzip",              \
    "unzip one zip file into its folder")                                                                    \
  X(KVRCRYPT_DUPLICATES, Tool, None, nullptr, Duplicates, None, General, true, true, false, false,           \
    L"duplicates", "find duplicate files")                                                                   \
  X(KVRCRYPT_PASTE_MOVED, Tool, Unchanged, nullptr, Paste, PasteMove, Move, true, false, false, false,       \
    L"paste-moved", "paste the clipboard's files, moving them")                                              \
  X(KVRCRYPT_PASTE_MIRROR, Tool, Unchanged, nullptr, Paste, PasteMirror, Paste, true, false, false, false,   \
    L"paste-mirror", "paste as a mirror of the sources")                                                     \
  X(KVRCRYPT_VERIFY_DETACHED_OPEN, Certificate, OpenOnly, L"*.*", Crypt, VerifyDetached, Verify, true, true, \
    true, true, L"verify-detached-open", "verify a detached signature (.axx) and open")

namespace kvrcrypt {

#define KVRCRYPT_MENU_ROW(code, family, flags, mask, handler, action, progress, selection, drive, count,   \
                          normalise, name, what)                                                           \
  TMenuRow{                                                                                                \
      code,  TFamily::family, TFlags::flags, mask, TAction::action, TProgress::progress, selection, drive, \
      count, normalise,       name,          what},
inline constexpr TMenuRow kMenuRows[] = {KVRCRYPT_MENU_TABLE(KVRCRYPT_MENU_ROW)};
#undef KVRCRYPT_MENU_ROW

// The row of a command; null for an unknown one.
constexpr const TMenuRow* FindMenuRow(DWORD code) {
  for (const TMenuRow& row : kMenuRows) {
    if (static_cast<DWORD>(row.code) == code) return &row;
  }
  return nullptr;
}

}  // namespace kvrcrypt
