// The audit log of file actions ("EXPPLUGIN.LOG"): UTF-8 text, one line per
// action, each line carrying a running HMAC-SHA256 chain value under a key of
// the user's own, so that a changed, removed or inserted line is found. The
// format is in docs/formats.md ("Audit log"). This is the portable part: the
// lines and their verification; where the key lives and how lines are appended
// belong to the platform (ls/securelog.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ambrel/crypto.h"

namespace ambrel::audit {

constexpr size_t kKeySize = 32;
using Chain = std::array<uint8_t, kSha256Size>;

// The first line of a log: "#AMBREL-AUDIT 1 key=<key id> #<chain>"; chain gets
// its chain value. False only when libgcrypt fails.
bool HeaderLine(const uint8_t key[kKeySize], std::string* line, Chain* chain);

// A line that starts the chain again in the middle of a log, because its writer
// could not vouch for what came before (the key or the kept tail was missing,
// or the last line was cut): "#AMBREL-AUDIT 1 key=<key id> restart #<chain>",
// chained like a header. Verification reports it.
bool RestartLine(const uint8_t key[kKeySize], std::string* line, Chain* chain);

// One action.
struct Entry {
  uint64_t number = 0;  // 1 for the first entry after the header, then one more each
  std::string time;     // UTC, "2024-05-02T10:14:03.123Z"
  uint32_t process = 0;
  std::string message;  // UTF-8; control characters are written as "?"
};

// "<number> <time> [<process>] <message> #<chain>" chained to previous (the
// header's or the last entry's chain value); chain gets the new value.
bool EntryLine(const uint8_t key[kKeySize], const Chain& previous, const Entry& entry, std::string* line,
               Chain* chain);

// Where a log ends: the number of its last entry (0: only the header) and
// that line's chain value. A writer keeps it apart from the file, so that
// lines cut off the end are found too.
struct Tail {
  uint64_t number = 0;
  Chain chain{};
};
// The tail that the last line of a log (its header or an entry, with or
// without the line end) gives the next append; false when it is neither.
bool ReadTail(std::string_view lastLine, Tail* tail);

enum class Finding {
  Intact,
  NotALog,    // line does not belong to an audit log (no header, or cut)
  OtherKey,   // the header names another key: the log cannot be checked with this one
  Changed,    // line was changed
  Inserted,   // line was inserted
  Removed,    // lines were removed just before line
  Truncated,  // lines were removed after line (0: every entry)
  Restarted,  // the chain was started again at line (the first such line); the rest is intact
};

struct Verdict {
  Finding finding = Finding::Intact;
  size_t line = 0;       // 1-based line of the file the finding names
  uint64_t entries = 0;  // entries checked and found intact before it
  size_t restart = 0;    // the first line where the chain was started again (0: none)
  size_t unchecked = 0;  // lines at the start written with another key (a key that is gone)
};

// Checks a whole log. anchor, when given, is the tail its writer kept (of the
// last chain); without it lines cut off the end cannot be told from a log that
// ends there. Lines before the first restart line of this key that were
// written with another key cannot be checked: they are counted, and the
// restart is the finding. Past a line of this key, a line of another key is a
// change.
Verdict Verify(const uint8_t key[kKeySize], std::string_view content, const Tail* anchor);

// The verdict in words ("line 7 was changed").
std::string Describe(const Verdict& verdict);

}  // namespace ambrel::audit
