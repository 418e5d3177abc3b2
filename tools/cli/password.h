// Reading passwords for the command-line tools (ambrel-cli, ambrel-crypt):
// from a file (for scripts) or from the terminal without echo. Passwords are
// UTF-8, as the Windows programs use them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/secret.h"

namespace cli {

// A password that is wiped when it goes.
using Secret = ambrel::Secret;

class PasswordSource {
 public:
  // With a file, its lines are the answers in order (for passwd: old, new).
  explicit PasswordSource(std::optional<std::filesystem::path> file);
  ~PasswordSource();
  // The next password; nullopt when none can be had (no terminal, file used up).
  std::optional<Secret> Ask(const char* prompt);
  // A new password: asked twice on a terminal; refused when weak.
  std::optional<Secret> AskNew(std::string* error);

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
  bool fromFile_ = false;
};

}  // namespace cli
