/*
 * Writes and checks a chained log in which each line ends in " #" and the hex HMAC-SHA256 of the
 * previous line's chain value followed by the line's own text. A log opens with a header line
 * carrying a key id, and a restart header for the same key may begin a new chain further down.
 * Entry lines carry a decimal number counting up from 1 within their chain. Writers call
 * HeaderLine or RestartLine, then EntryLine with the chain each call returned; ReadTail recovers
 * the number and chain from a last line so writing can go on. Verify follows the chain and
 * explains its first break as an insertion, removal or change, or as truncation against the
 * writer's anchor.
 */
#include "ambrel/auditlog.h"

#include <cstring>
#include <optional>
#include <vector>

namespace ambrel::audit {
namespace {

constexpr std::string_view kHeaderPrefix = "#AMBREL-AUDIT 1 key=";
constexpr std::string_view kRestartMark = " restart";
constexpr std::string_view kChainMark = " #";
// Two hex digits per byte of the SHA-256 value.
constexpr size_t kChainHex = 2 * kSha256Size;
// The key id is the first 8 MAC bytes, so 16 hex characters after "key=".
constexpr size_t kKeyIdBytes = 8;

// chain = HMAC(key, previous || text)
bool Link(const uint8_t key[kKeySize], const Chain& previous, std::string_view text, Chain* chain) {
  // The previous chain value comes first, so each line's value depends on every line back to its
  // header: changing one line breaks its own value and every later one.
  std::string data(previous.begin(), previous.end());
  data.append(text);
  return HmacSha256(ByteView(key, kKeySize), AsBytes(data), chain->data());
}

// Derives a printable id from the key by MACing a fixed label, so headers can name the key without
// holding it and Verify can tell a log written with another key.
bool KeyId(const uint8_t key[kKeySize], std::string* id) {
  uint8_t mac[kSha256Size];
  if (!HmacSha256(ByteView(key, kKeySize), AsBytes("ambrel audit key id v1"), mac)) return false;
  *id = ToHex(ByteView(mac, kKeyIdBytes));
  return true;
}

// Drops any run of '\n' and '\r', so lines of a CRLF file verify like LF ones.
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A line split into what its chain value covers and that value.
struct Signed {
  // A view into the parsed line: valid only while the log content lives.
  std::string_view text;
  Chain chain{};
};

// The line must end in exactly " #" and 64 hex digits; "5 t [1] hi #" plus 64 digits gives the
// text "5 t [1] hi". Lines shorter than 66 characters, or with bad hex, are refused.
std::optional<Signed> SplitChain(std::string_view line) {
  line = WithoutLineEnd(line);
  if (line.size() < kChainMark.size() + kChainHex) return std::nullopt;
  const size_t mark = line.size() - kChainHex - kChainMark.size();
  if (line.substr(mark, kChainMark.size()) != kChainMark) return std::nullopt;
  Signed s;
  s.text = line.substr(0, mark);
  if (!FromHex(line.substr(mark + kChainMark.size()), s.chain.data(), s.chain.size())) return std::nullopt;
  return s;
}

struct Parsed {
  Signed signed_;
  uint64_t number = 0;
  bool header = false;
};

// Headers are known by their prefix only; their key id is compared by Verify. An entry needs
// decimal digits followed by a space: "12 x" gives 12, while "12x", "12" and " 12 x" are refused.
std::optional<Parsed> Parse(std::string_view line) {
  const auto s = SplitChain(line);
  if (!s) return std::nullopt;
  Parsed p;
  p.signed_ = *s;
  if (s->text.starts_with(kHeaderPrefix)) {
    p.header = true;
    return p;
  }
  size_t i = 0;
  for (; i < s->text.size() && s->text[i] >= '0' && s->text[i] <= '9'; ++i) {
    // Refuses a number before number * 10 + 9 could pass UINT64_MAX, so a 21-digit number fails
    // instead of wrapping.
    if (p.number > (UINT64_MAX - 9) / 10) return std::nullopt;
    p.number = p.number * 10 + static_cast<uint64_t>(s->text[i] - '0');
  }
  if (i == 0 || i >= s->text.size() || s->text[i] != ' ') return std::nullopt;
  return p;
}

bool Chains(const uint8_t key[kKeySize], const Chain& previous, const Parsed& p) {
  Chain computed;
  return Link(key, previous, p.signed_.text, &computed) && computed == p.signed_.chain;
}

// Splits on '\n' only; a trailing newline adds no empty last line, but "a\n\nb" gives an empty
// middle line, which Parse refuses.
std::vector<std::string_view> Lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    lines.push_back(content.substr(0, end));
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// Starts a chain from a value-initialized previous chain; the first EntryLine after it must be
// numbered 1, since Verify expects the last number plus one.
bool HeaderLine(const uint8_t key[kKeySize], std::string* line, Chain* chain) {
  std::string id;
  if (!KeyId(key, &id)) return false;
  const std::string text = std::string(kHeaderPrefix) + id;
  if (!Link(key, Chain{}, text, chain)) return false;
  *line = text + std::string(kChainMark) + ToHex(*chain);
  return true;
}

bool RestartLine(const uint8_t key[kKeySize], std::string* line, Chain* chain) {
  std::string id;
  if (!KeyId(key, &id)) return false;
  const std::string text = std::string(kHeaderPrefix) + id + std::string(kRestartMark);
  if (!Link(key, Chain{}, text, chain)) return false;
  *line = text + std::string(kChainMark) + ToHex(*chain);
  return true;
}

// Control characters and DEL become '?', so a message holding a newline cannot split into a second
// line that Verify would read on its own.
bool EntryLine(const uint8_t key[kKeySize], const Chain& previous, const Entry& entry, std::string* line,
               Chain* chain) {
  std::string message = entry.message;
  for (char& c : message) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  const std::string text =
      std::to_string(entry.number) + " " + entry.time + " [" + std::to_string(entry.process) + "] " + message;
  if (!Link(key, previous, text, chain)) return false;
  *line = text + std::string(kChainMark) + ToHex(*chain);
  return true;
}

// The chain value is taken as written, with no MAC computed; a header gives number 0 so the next
// entry is 1.
bool ReadTail(std::string_view lastLine, Tail* tail) {
  const auto p = Parse(lastLine);
  if (!p) return false;
  tail->number = p->header ? 0 : p->number;
  tail->chain = p->signed_.chain;
  return true;
}

Verdict Verify(const uint8_t key[kKeySize], std::string_view content, const Tail* anchor) {
  Verdict v;
  std::vector<std::string_view> lines = Lines(content);
  if (lines.empty()) {
    if (anchor && anchor->number > 0) v.finding = Finding::Truncated;
    return v;
  }
  // Line i of the file is lines[i - 1].
  const auto header = Parse(lines[0]);
  std::string id;
  // The first line must be a header of some key, and our key id must be computable.
  if (!header || !header->header || !KeyId(key, &id)) {
    v.finding = Finding::NotALog;
    v.line = 1;
    return v;
  }
  const std::string ours = std::string(kHeaderPrefix) + id;
  const std::string oursRestart = ours + std::string(kRestartMark);
  // Where this key's lines start: the first line, or the first restart line
  // of this key after lines of another one.
  size_t first = 0;
  // A log started under another key is checked only from our first restart line; the lines before
  // it are reported as unchecked. A plain header of ours later in the file does not qualify.
  if (header->signed_.text != ours && header->signed_.text != oursRestart) {
    for (first = 1; first < lines.size(); ++first) {
      const auto p = Parse(lines[first]);
      if (p && p->header && p->signed_.text == oursRestart) break;
    }
    if (first == lines.size()) {
      v.finding = Finding::OtherKey;
      v.line = 1;
      return v;
    }
    v.unchecked = first;
  }
  Chain previous{};
  uint64_t number = 0;   // of the last entry of the running chain
  size_t chainLine = 0;  // line of the running chain's first line
  // The chain value after the entry numbered like the anchor, within the last chain; each restart
  // clears it.
  std::optional<Chain> atAnchor;
  for (size_t i = first; i < lines.size(); ++i) {
    const size_t line = i + 1;
    const auto p = Parse(lines[i]);
    // A restart header may start a chain anywhere, our plain header only at the first checked
    // line.
    const bool startsChain =
        p && p->header && (p->signed_.text == oursRestart || (i == first && p->signed_.text == ours));
    if (startsChain && Chains(key, Chain{}, *p)) {
      // Only the first restart is recorded; a file whose first line is our restart header also
      // counts as restarted.
      if (p->signed_.text == oursRestart && v.restart == 0) v.restart = line;
      previous = p->signed_.chain;
      number = 0;
      chainLine = line;
      atAnchor.reset();
      if (anchor && anchor->number == 0) atAnchor = previous;
      continue;
    }
    const uint64_t expected = number + 1;
    // An entry holds only when numbered exactly one past the last and its MAC matches.
    if (!startsChain && p && !p->header && p->number == expected && Chains(key, previous, *p)) {
      previous = p->signed_.chain;
      number = p->number;
      ++v.entries;
      if (anchor && anchor->number == p->number) atAnchor = previous;
      continue;
    }
    // Which fault explains the break: the next line tells.
    const auto next = i + 1 < lines.size() ? Parse(lines[i + 1]) : std::nullopt;
    // Entries 1, 2, junk, 3: at the junk the next line continues the chain, so Inserted. Entries
    // 1, 2, 5, 6: 5 exceeds the expected 3 and 6 follows it, so Removed at the line of 5.
    v.line = line;
    if (!startsChain && next && !next->header && next->number == expected && Chains(key, previous, *next)) {
      v.finding = Finding::Inserted;  // without this line the chain goes on
    } else if (p && !p->header && p->number > expected && (!next || next->number == p->number + 1)) {
      // Numbered on from a later entry: the ones between are gone (a changed
      // number shows because the next line still counts on from the old one).
      v.finding = Finding::Removed;
    } else {
      v.finding = Finding::Changed;
    }
    return v;
  }
  if (anchor) {
    // Anchor 10 while the chain ends at 7 gives Truncated at the last line.
    if (number < anchor->number) {
      v.finding = Finding::Truncated;
      v.line = lines.size();
      return v;
    }
    if (!atAnchor || *atAnchor != anchor->chain) {
      // The entry the writer last noted is not the one the file holds.
      v.finding = Finding::Changed;
      v.line = chainLine + static_cast<size_t>(anchor->number);
      return v;
    }
  }
  // Restarted is reported only when no other fault was found.
  if (v.restart) {
    v.finding = Finding::Restarted;
    v.line = v.restart;
  }
  return v;
}

std::string Describe(const Verdict& v) {
  const std::string line = std::to_string(v.line);
  switch (v.finding) {
    case Finding::Intact:
      return "intact: " + std::to_string(v.entries) + " entries";
    case Finding::NotALog:
      return "line " + line + " is not part of an audit log";
    case Finding::OtherKey:
      return "the log was written with another key (another user or a new key)";
    case Finding::Changed:
      return "line " + line + " was changed";
    case Finding::Inserted:
      return "line " + line + " was inserted";
    case Finding::Removed:
      return "lines were removed before line " + line;
    case Finding::Truncated:
      return v.line ? "lines were removed after line " + line : "every line of the log was removed";
    case Finding::Restarted: {
      std::string text = "the chain was restarted at line " + line;
      if (v.unchecked)
        text += ": the " + std::to_string(v.unchecked) +
                " lines before it were written with another key and cannot be checked";
      return text + "; " + std::to_string(v.entries) + " entries intact";
    }
  }
  // Reached only for a value outside the enumeration.
  return "unknown";
}

}  // namespace ambrel::audit
