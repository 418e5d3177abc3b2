// The password paths of the crypt layer: files encrypted into password files
// (".cr2", ambrel/cr2.h) and decrypted back, one at a time or for every file
// below a folder, with the password asked once per operation and kept only as
// long as the operation runs.
//
// Where a password comes from, in this order:
//   encrypting  the caller's preset password, else the prompt in new mode;
//               one password key (Argon2id) serves every file of the operation
//   decrypting  a password key made earlier in this operation that fits the
//               file's record (no new derivation), the password that opened
//               the last file, the process-wide last password (not for
//               four-eye or smart-card files), the preset password, and then
//               the prompt until the password is right or the user cancels
//
// Plain output is written into a temporary sibling and renamed into place only
// after the whole file verified; a wrong password, a changed byte or a cut
// file leaves no plain output, and an existing file of that name stays until
// the new one replaces it in one step. A file with the older 808-byte trailer
// is converted in memory and rewritten with the 1072-byte one (a new file,
// replaced in one step) only once its record opened with the password: a
// foreign or damaged file, or a wrong password, leaves it untouched.
//
// A stored Argon2id cost beyond our bounds (ambrel/keyfile.h) is refused before
// any derivation; a derivation runs on a worker that the progress display's
// Cancel stops waiting for.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/cr2.h"
#include "ls/walk.h"
#include "sticky_answer.h"

namespace kvrcrypt {

class TCryptLayer;

// One password question.
struct TPasswordRequest {
  bool newFile = false;                    // choose a password (asked twice by the dialog), else enter one
  bool fourEye = false;                    // two people, one password each (both asked at once)
  bool smartCard = false, secure = false;  // the record's flags (existing files)
  std::wstring file;                       // the file it is for
  std::wstring errorText;                  // after a wrong answer; else empty
  std::wstring reader;                     // smart-card search: the reader holding the card
};

struct TPasswordAnswer {
  std::wstring password;
  std::wstring second;  // four-eye: the second person's password
  bool secure = false;
  bool smartCard = false;
  ~TPasswordAnswer();  // wipes the password
};

// Asks for one password: true with the answer, false for a cancel (or when
// nobody can be asked). The default asks through the dialog library; tests
// answer instead (an empty function brings the default back).
using TPasswordPrompt = std::function<bool(TLSOwner* owner, const TPasswordRequest&, TPasswordAnswer*)>;
void SetPasswordPrompt(TPasswordPrompt prompt);

// The Argon2id cost of new password keys: the box key file's default unless
// tests make it cheaper.
void SetNewPasswordKeyCost(const ambrel::KdfParams& params);

// Called at named moments of writing a password file (the fault tests stop
// the process there): "target opened", "first piece", "further piece",
// "written", "replaced"; converting an older file: "old file read",
// "converted"; decrypting: "plain written", "old linked aside" (over an
// existing file), "plain replaced", "old wiped".
void SetPasswordFileWriteProbe(std::function<void(const char* moment)> probe);

class TPasswordPaths {
 public:
  explicit TPasswordPaths(TCryptLayer& layer);
  ~TPasswordPaths();
  TPasswordPaths(const TPasswordPaths&) = delete;
  TPasswordPaths& operator=(const TPasswordPaths&) = delete;

  // A selected file or folder (every file below it). files and bytes are the
  // operation's counted totals for the progress display.
  bool EncryptEntry(const std::wstring& path, uint64_t files, uint64_t bytes);
  bool DecryptEntry(const std::wstring& path, uint64_t files, uint64_t bytes);
  // The plain files the last DecryptEntry made.
  const std::vector<std::wstring>& Decrypted() const { return decrypted_; }

  // One file.
  bool LSEncFil(const std::wstring& source, const std::wstring& relativeFolder);
  bool LSDecFil(const std::wstring& source, const std::wstring& relativeFolder);

  // Opening with a watch: source decrypted into the working copy copy (no
  // questions about it: the caller made the place), and the changed copy
  // written back into source under the password key that opened it (its
  // path and flags kept, a new time stamp), as a new file that replaces the
  // old one in one step.
  bool DecryptForOpen(const std::wstring& source, const std::wstring& copy);
  bool StoreBack(const std::wstring& copy, const std::wstring& source);

  // Makes sure a verified password is at hand for the file: for a new file the
  // password key of the operation, for an existing one its opened record
  // (FileKey()). False on cancel (the cancel flag is set) or failure (recorded).
  bool KVRGetUserPassword(const std::wstring& file, bool newFile);
  // Tries a password on a parsed record; on success the record is opened.
  // WrongPassword, Damaged or CryptoFailure otherwise. quiet: no log line for
  // a wrong password.
  ambrel::Cr2Error DoCheckPassword(const ambrel::Cr2Password& password, const ambrel::Cr2Record& record,
                                   bool quiet);
  const ambrel::Cr2FileKey& FileKey() const { return fileKey_; }

 private:
  // What the end of a file held: its record in the 1072-byte form, and for
  // an older file the 808-byte trailer it was converted from.
  struct TFoundRecord {
    uint64_t fileSize = 0;
    uint8_t record[ambrel::kCr2RecordSize] = {};
    std::vector<uint8_t> oldTrailer;  // empty: the file has the new form
  };
  // The record at the end of file, converted in memory when it has the older
  // trailer (the file is not changed). False (recorded) when there is none or
  // it cannot be read.
  bool ReadRecord(const std::wstring& file, TFoundRecord* found, ambrel::Cr2Record* record);
  // The passwords at hand, then the prompt, until one opens the record.
  bool OpenRecord(const std::wstring& file, const ambrel::Cr2Record& record);
  // The password file of source into target, kept only when complete.
  ambrel::Cr2Result EncryptInto(const std::wstring& source, const std::wstring& target, uint64_t size,
                                const ambrel::Cr2PasswordKey& key, const ambrel::Cr2Info& info, DWORD* error);
  // The plain content of source into target, kept only when it verified.
  bool DecryptInto(const std::wstring& source, const std::wstring& target, uint64_t size, bool redirected);
  // Rewrites an older file with the converted record, once it opened; the
  // file must still end in the trailer that was read.
  bool ConvertOldTrailer(const std::wstring& file, const TFoundRecord& found);
  // The verified plain file over target (moveIn puts it onto the name): an
  // existing target stays whole until the new file replaces it in one step,
  // and is wiped only after.
  bool ReplaceWithPlain(const std::function<bool()>& moveIn, const std::wstring& target);
  // Tries the passwords at hand without asking anyone.
  bool TryKnownPasswords(const ambrel::Cr2Record& record, bool* damaged);
  bool AskPassword(const TPasswordRequest& request, std::wstring* first, std::wstring* second,
                   TPasswordAnswer* choices);
  // A file that asks for a smart card, after a wrong password: the password
  // of the card in each reader holding one, until one opens the record.
  bool SearchCardReaders(const ambrel::Cr2Record& record, TPasswordRequest request);
  // A password that opened a file or made the key: kept for the next file.
  void Remember(const std::wstring& first, const std::wstring& second);
  void RememberUtf8(const ambrel::SecureBytes& password);
  // The zero-size question with its remembered answer: true when the empty
  // file is to be left as it is.
  bool SkipEmptyFile(const std::wstring& file);
  // The walk below a folder; fn gets each file and its folder below path.
  bool WalkFiles(const std::wstring& path, const std::wstring& mask,
                 const std::function<bool(const std::wstring& file, const std::wstring& relative)>& fn);
  std::wstring TargetFor(const std::wstring& name, const std::wstring& besideFolder,
                         const std::wstring& relativeFolder);
  // A failure recorded already, told to the user with its text; false.
  bool Tell(const std::wstring& text);
  ambrel::Cr2Options PieceOptions(uint64_t total, std::atomic<bool>* cancel);

  TCryptLayer& layer_;
  uint64_t files_ = 0, bytes_ = 0;
  std::vector<ambrel::Cr2PasswordKey> keys_;  // every key that opened a file, newest last
  ambrel::Cr2PasswordKey newKey_;             // for the files this operation encrypts
  bool newSecure_ = false, newSmartCard_ = false;
  ambrel::Cr2FileKey fileKey_;
  std::wstring password_;  // the single password that last opened a file
  TStickyAnswer zeroSizeAnswer_;
  std::vector<std::wstring> decrypted_;
  std::optional<size_t> opened_;  // in keys_: the key of the file DecryptForOpen opened
  ambrel::Cr2Info openedInfo_;    // and what its record told
};

}  // namespace kvrcrypt
