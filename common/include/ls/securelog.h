// The secure log: an audit log of file actions that only grows, one UTF-8 line
// per action with a running HMAC-SHA256 chain value (format and what it guards
// against: docs/formats.md, "Audit log"; lines: ambrel/auditlog.h). It lives in
// the trace log folder. The chain key is the user's own for that log file,
// kept in the user's registry protected with DPAPI, whatever program writes
// the log. A writer that finds the key or the kept tail gone starts the chain
// again in the same file and says why there; verification reports where.
// Never write a password or key to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ambrel/auditlog.h"
#include "ambrel/crypto.h"
#include "ls/owner.h"

class TLSSecureLog {
 public:
  TLSSecureLog(TLSOwner* owner, std::wstring path);
  TLSSecureLog(const TLSSecureLog&) = delete;
  TLSSecureLog& operator=(const TLSSecureLog&) = delete;

  // Appends one line (printf style, UTF-8; wide texts through LSU8). Several
  // processes may append at once: each line is added whole under a lock of the
  // file. False when it could not be written (traced; the action itself goes on).
  bool Write(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
  // Appends several lines at once (already formatted), under one lock of the
  // file: a run of many small actions logs them in one go.
  bool WriteLines(const std::vector<std::string>& messages);
  const std::wstring& Path() const { return path_; }

  // Checks the log at path with the user's key and the tail its writers kept.
  // False when there is no key to check with (no log was ever written by this
  // user) or the file cannot be read; verdict then stays untouched.
  static bool Verify(TLSOwner* owner, const std::wstring& path, ambrel::audit::Verdict* verdict);

 private:
  bool Append(const std::vector<std::string>& lines);

  TLSOwnerRef owner_;
  std::wstring path_;
  ambrel::SecureBytes key_;
  std::vector<uint8_t> keyBlob_;  // the stored form key_ was opened from
};

// The secure log named fileName ("EXPPLUGIN.LOG") in the trace log folder.
std::unique_ptr<TLSSecureLog> LS_SECURE_INIT_BYFILE(TLSOwner* owner, const wchar_t* fileName);
// The full path such a log has.
std::wstring LSSecureLogPath(const wchar_t* fileName);
