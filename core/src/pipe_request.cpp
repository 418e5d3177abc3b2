/*
 * Converts a registry request between a fixed-size binary record and a RegRequest, and decides
 * whether a caller may reach a key. A RequestLayout gives the record's offsets: a little-endian
 * root of rootSize bytes, three zero-terminated text fields of kTextSize bytes each, and two
 * 32-bit values. WriteRegRequest builds records that ParseRegRequest accepts back. IsRegKeyAllowed
 * splits the key with SplitRegKey and matches its parts case-insensitively.
 */
#include "ambrel/pipe_request.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ambrel::pipe {
namespace {

// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The text of a field up to its terminating zero; false when the field has none.
bool ReadText(const uint8_t* p, std::string* out) {
  const void* end = std::memchr(p, 0, kTextSize);
  if (!end) return false;
  out->assign(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(end) - p);
  return true;
}

bool FitsField(const std::string& text) {
  // Strictly shorter than the field, so the terminator still fits; an inner zero would cut the
  // text short when read back.
  return text.size() < kTextSize && text.find('\0') == std::string::npos;
}

// Only A to Z are folded, so non-ASCII letters must match exactly.
wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

// Whether parts, from index first on, name "software\ostrel" or a key below it.
bool AtFamilyKey(const std::vector<std::wstring_view>& parts, size_t first) {
  return parts.size() >= first + 2 && EqualNoCase(parts[first], L"software") &&
         EqualNoCase(parts[first + 1], L"ostrel");
}

// Whether parts, from index first on, name one of the family's settings keys:
// "software\ostrel" and below, or its 64-to-32 mirrors
// "System\WOW6432Common\[KVR64TO32\][{own SID}\]software\ostrel" and below.
bool AtFamilyKeyOrMirror(const std::vector<std::wstring_view>& parts, size_t first, const std::wstring& sid) {
  if (AtFamilyKey(parts, first)) return true;
  if (parts.size() < first + 2 || !EqualNoCase(parts[first], L"System") ||
      !EqualNoCase(parts[first + 1], L"WOW6432Common")) {
    return false;
  }
  size_t at = first + 2;
  // The optional parts must come in this order: System\WOW6432Common\KVR64TO32\software\ostrel
  // moves at from 2 to 3 before matching. An empty sid skips nothing.
  if (at < parts.size() && EqualNoCase(parts[at], L"KVR64TO32")) ++at;
  if (at < parts.size() && !sid.empty() && EqualNoCase(parts[at], sid)) ++at;
  return AtFamilyKey(parts, at);
}

}  // namespace

bool ParseRegRequest(const uint8_t* data, size_t size, const RequestLayout& layout, RegRequest* request) {
  // The fields go into a local, so *request changes only on success.
  if (!data || size < layout.total) return false;
  RegRequest rq;
  uint64_t root = ReadU32(data);
  if (layout.rootSize == 8) root |= static_cast<uint64_t>(ReadU32(data + 4)) << 32;
  // A 64-bit client's predefined root handles are sign-extended.
  const uint32_t high = static_cast<uint32_t>(root >> 32);
  // The upper half must be all zeros or all ones: 0xFFFFFFFF there passes and keeps the low 32
  // bits, while 0x00000001 fails.
  if (high != 0 && high != 0xFFFFFFFF) return false;
  rq.root = static_cast<uint32_t>(root);
  if (!ReadText(data + layout.s1, &rq.s1) || !ReadText(data + layout.s2, &rq.s2) ||
      !ReadText(data + layout.s3, &rq.s3)) {
    return false;
  }
  // Keeps the whole raw field, bytes after the terminator included, so WriteRegRequest can write
  // it back unchanged.
  rq.s3Bytes.assign(data + layout.s3, data + layout.s3 + kTextSize);
  rq.type = ReadU32(data + layout.type);
  rq.length = ReadU32(data + layout.length);
  *request = std::move(rq);
  return true;
}

bool WriteRegRequest(const RegRequest& request, const RequestLayout& layout, std::vector<uint8_t>* record) {
  const std::vector<uint8_t>& binary = request.s3Bytes;
  const bool binaryFits =
      binary.size() <= kTextSize && std::find(binary.begin(), binary.end(), 0) != binary.end();
  if (!FitsField(request.s1) || !FitsField(request.s2) ||
      (binary.empty() ? !FitsField(request.s3) : !binaryFits)) {
    return false;
  }
  std::vector<uint8_t> out(layout.total, 0);
  WriteU32(request.root, &out[0]);
  // Sign-extends bit 31 into the upper half, the only form ParseRegRequest accepts back.
  if (layout.rootSize == 8) WriteU32(request.root & 0x80000000 ? 0xFFFFFFFF : 0, &out[4]);
  std::memcpy(&out[layout.s1], request.s1.data(), request.s1.size());
  std::memcpy(&out[layout.s2], request.s2.data(), request.s2.size());
  if (binary.empty()) {
    std::memcpy(&out[layout.s3], request.s3.data(), request.s3.size());
  } else {
    std::memcpy(&out[layout.s3], binary.data(), binary.size());
  }
  WriteU32(request.type, &out[layout.type]);
  WriteU32(request.length, &out[layout.length]);
  *record = std::move(out);
  return true;
}

bool IsRegKeyAllowed(const Caller& caller, uint32_t root, const std::wstring& key) {
  if (root < kClassesRoot || root > kUsers) return false;
  const std::vector<std::wstring_view> parts = SplitRegKey(key);
  for (std::wstring_view part : parts) {
    // An empty key, or a leading, trailing or doubled backslash, yields an empty part.
    if (part.empty()) return false;
  }
  if (caller.admin) return true;
  if (root == kLocalMachine) return AtFamilyKeyOrMirror(parts, 0, caller.sid);
  if (root == kUsers) {
    // The first part must be the caller's own SID; the rest is then matched as under
    // kLocalMachine, mirrors included.
    return !caller.sid.empty() && parts.size() > 1 && EqualNoCase(parts[0], caller.sid) &&
           AtFamilyKeyOrMirror(parts, 1, caller.sid);
  }
  return false;
}

std::vector<std::wstring_view> SplitRegKey(std::wstring_view key) {
  std::vector<std::wstring_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = key.find(L'\\', start);
    // When no backslash is left, slash is npos and substr takes the rest: a\b gives {a, b}, and an
    // empty key gives one empty part.
    parts.push_back(key.substr(start, slash - start));
    if (slash == std::wstring_view::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace ambrel::pipe
