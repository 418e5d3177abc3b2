// Any bytes, read as the service pipe's registry request in both layouts and
// then put to the access policy with the keys the service builds from a
// request. A record is read exactly when it is long enough, its root fits 32
// bits and each text ends within its field; what is read is what the bytes
// say, and what a client writes for it reads back the same. The policy lets an
// administrator touch every well-formed key of a predefined root and an
// ordinary caller only the family's keys of its own: whatever it allows for an
// ordinary caller it allows for an administrator, in any case of ASCII
// letters, and below; and it names "software\ostrel" within the path, at its
// start or behind "System\WOW6432Common" and no more than "KVR64TO32" and the
// caller's own SID.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ambrel/pipe_request.h"

namespace {

using ambrel::pipe::Caller;
using ambrel::pipe::RegRequest;
using ambrel::pipe::RequestLayout;

void Check(bool condition) {
  if (!condition) std::abort();
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The bytes as the service would widen them, one character each.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text) c = Lower(c);
  return text;
}

std::wstring SwapAsciiCase(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') {
      c = static_cast<wchar_t>(c + 32);
    } else if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - 32);
    }
  }
  return text;
}

std::vector<std::wstring> Parts(const std::wstring& key) {
  std::vector<std::wstring> parts;
  for (size_t start = 0;;) {
    const size_t end = key.find(L'\\', start);
    parts.push_back(key.substr(start, end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

bool IsPredefined(uint32_t root) { return root >= 0x80000000 && root <= 0x80000003; }

// No part of the key is empty.
bool WellFormed(const std::wstring& key) {
  return !key.empty() && key.front() != L'\\' && key.back() != L'\\' &&
         key.find(L"\\\\") == std::wstring::npos;
}

// What any key the policy lets an ordinary caller touch looks like.
void CheckOrdinaryKey(const Caller& caller, uint32_t root, const std::wstring& key) {
  Check(root == ambrel::pipe::kLocalMachine || root == ambrel::pipe::kUsers);
  std::vector<std::wstring> parts = Parts(key);
  for (std::wstring& part : parts) part = LowerAscii(part);
  size_t first = 0;
  if (root == ambrel::pipe::kUsers) {
    Check(!caller.sid.empty() && parts[0] == LowerAscii(caller.sid));
    first = 1;
  }
  // "software\ostrel" at the start, or behind "System\WOW6432Common" and then
  // "KVR64TO32", the caller's own SID, both in this order, or neither.
  const std::wstring sid = LowerAscii(caller.sid);
  bool family = false;
  for (size_t i = first; !family && i <= first + 4 && i + 1 < parts.size(); ++i) {
    if (parts[i] != L"software" || parts[i + 1] != L"ostrel") continue;
    if (i == first) {
      family = true;
      continue;
    }
    if (i < first + 2 || parts[first] != L"system" || parts[first + 1] != L"wow6432common") continue;
    const std::vector<std::wstring> between(parts.begin() + static_cast<long>(first + 2),
                                            parts.begin() + static_cast<long>(i));
    family = between.empty() || between == std::vector<std::wstring>{L"kvr64to32"} ||
             between == std::vector<std::wstring>{sid} ||
             between == std::vector<std::wstring>{L"kvr64to32", sid};
  }
  Check(family);
}

void CheckPolicy(const Caller& caller, uint32_t root, const std::wstring& key, const std::wstring& child) {
  const bool allowed = ambrel::pipe::IsRegKeyAllowed(caller, root, key);
  Caller admin = caller;
  admin.admin = true;
  const bool adminAllowed = ambrel::pipe::IsRegKeyAllowed(admin, root, key);
  Check(adminAllowed == (IsPredefined(root) && WellFormed(key)));
  Check(!allowed || adminAllowed);
  Check(ambrel::pipe::IsRegKeyAllowed(caller, root, SwapAsciiCase(key)) == allowed);
  if (!allowed) return;
  if (!caller.admin) CheckOrdinaryKey(caller, root, key);
  Check(ambrel::pipe::IsRegKeyAllowed(caller, root, key + L"\\" + child));
}

// Reads data in one layout and checks the outcome against the bytes.
void CheckRecord(const uint8_t* data, size_t size, const RequestLayout& layout, const std::string& child) {
  RegRequest rq;
  const bool read = ambrel::pipe::ParseRegRequest(data, size, layout, &rq);
  bool readable = size >= layout.total;
  if (readable && layout.rootSize == 8) {
    const uint32_t high = U32(data + 4);
    readable = high == 0 || high == 0xFFFFFFFF;
  }
  for (size_t field : {layout.s1, layout.s2, layout.s3}) {
    readable = readable && std::memchr(data + field, 0, ambrel::pipe::kTextSize) != nullptr;
  }
  Check(read == readable);
  if (!read) return;

  Check(rq.root == U32(data) && rq.type == U32(data + layout.type) && rq.length == U32(data + layout.length));
  for (auto [field, text] : {std::pair{layout.s1, &rq.s1}, {layout.s2, &rq.s2}, {layout.s3, &rq.s3}}) {
    Check(text->size() < ambrel::pipe::kTextSize &&
          std::memcmp(data + field, text->data(), text->size()) == 0 && data[field + text->size()] == 0);
  }
  Check(rq.s3Bytes.size() == ambrel::pipe::kTextSize &&
        std::memcmp(rq.s3Bytes.data(), data + layout.s3, rq.s3Bytes.size()) == 0);

  std::vector<uint8_t> record;
  Check(ambrel::pipe::WriteRegRequest(rq, layout, &record) && record.size() == layout.total);
  RegRequest again;
  Check(ambrel::pipe::ParseRegRequest(record.data(), record.size(), layout, &again) && again == rq);

  // The keys the service builds from a request, for the callers it may have.
  const std::wstring s1 = Widen(rq.s1), s3 = Widen(rq.s3);
  // A caller whose SID the request names too, so that its own hive is reached.
  const Caller callers[] = {{L"S-1-5-21-1-2-3-1001", false}, {s3, false}};
  std::wstring leaf = Widen(child);
  for (wchar_t& c : leaf) c = c == L'\\' ? L'_' : c;
  if (leaf.empty()) leaf = L"x";
  for (const Caller& caller : callers) {
    const std::wstring mirror = caller.sid + L"\\System\\WOW6432Common\\KVR64TO32\\" + s1;
    const std::pair<uint32_t, std::wstring> keys[] = {
        {rq.root, s1},
        {ambrel::pipe::kLocalMachine, s1},
        {ambrel::pipe::kUsers, s3 + L"\\" + s1},
        {ambrel::pipe::kUsers, caller.sid + L"\\" + s1},
        {ambrel::pipe::kUsers, mirror},
    };
    for (const auto& [root, key] : keys) CheckPolicy(caller, root, key, leaf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What follows a 32-bit record's end names the child key the checks add.
  const std::string child =
      size > ambrel::pipe::kLayout32.total
          ? std::string(reinterpret_cast<const char*>(data) + ambrel::pipe::kLayout32.total,
                        size - ambrel::pipe::kLayout32.total)
          : std::string();
  CheckRecord(data, size, ambrel::pipe::kLayout32, child);
  CheckRecord(data, size, ambrel::pipe::kLayout64, child);
  return 0;
}
