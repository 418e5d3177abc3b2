/*
 * Supplies passwords either from a file, whose lines are handed out in order, or from the terminal
 * with echo off. The constructor splits the file into lines up front and wipes the file's text,
 * and the destructor wipes the stored lines. Callers must ask in the order the file holds the
 * answers. AskNew rates a new password against the minimums below and, on a terminal only, asks
 * for it a second time.
 */
#include "password.h"

#include <cstdio>
#include <iostream>

#include "ambrel/crypto.h"
#include "ambrel/password_quality.h"
#include "files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

constexpr int kMinScore = 30;
constexpr int kMinLength = 10;

// One line from the terminal with echo off.
std::optional<Secret> ReadHidden(const char* prompt) {
  std::fprintf(stderr, "%s", prompt);
  std::fflush(stderr);
  std::string line;
#ifdef _WIN32
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // With input that is not a console, GetConsoleMode fails, so no password is read rather than one
  // read with echo.
  if (!GetConsoleMode(in, &mode)) return std::nullopt;
  SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
  std::wstring wide;
  wchar_t c;
  DWORD read = 0;
  // Enter (CR or LF) or a failed read ends the line.
  while (ReadConsoleW(in, &c, 1, &read, nullptr) && read == 1 && c != L'\r' && c != L'\n') {
    wide.push_back(c);
  }
  SetConsoleMode(in, mode);
  if (!wide.empty()) {
    // The first call only measures the UTF-8 length; the second writes into the sized string.
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    line.resize(n);
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), line.data(), n, nullptr, nullptr);
    ambrel::WipeString(wide);
  }
#else
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  termios old{};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::getline(std::cin, line);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
#endif
  // The user's Enter was not echoed, so the next output starts on a fresh line.
  std::fprintf(stderr, "\n");
  return Secret(std::move(line));
}

}  // namespace

PasswordSource::PasswordSource(std::optional<std::filesystem::path> file) {
  if (!file) return;
  fromFile_ = true;
  bool ok = false;
  std::string content = ReadWholeFile(*file, &ok);
  size_t start = 0;
  // For example "old\r\nnew\n" gives "old" and "new". A final newline adds no empty line, and an
  // unreadable file gives no lines, so Ask returns nullopt.
  while (ok && start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    start = end + 1;
  }
  ambrel::WipeString(content);
}

PasswordSource::~PasswordSource() {
  for (auto& line : lines_) ambrel::WipeString(line);
}

std::optional<Secret> PasswordSource::Ask(const char* prompt) {
  if (fromFile_) {
    if (next_ >= lines_.size()) return std::nullopt;
    return Secret(lines_[next_++]);
  }
  return ReadHidden(prompt);
}

std::optional<Secret> PasswordSource::AskNew(std::string* error) {
  auto first = Ask("New password: ");
  if (!first) {
    *error = "no password given";
    return std::nullopt;
  }
  const auto rating = ambrel::RatePassword(first->str());
  if (!ambrel::IsPasswordAcceptable(rating, kMinScore, kMinLength)) {
    *error = "the password is too weak: " + ambrel::PasswordAdvice(rating, kMinScore, kMinLength);
    return std::nullopt;
  }
  // A file holds each new password once, so there is nothing to repeat.
  if (!fromFile_) {
    auto again = Ask("Repeat the password: ");
    if (!again || again->str() != first->str()) {
      *error = "the passwords differ";
      return std::nullopt;
    }
  }
  return first;
}

}  // namespace cli
