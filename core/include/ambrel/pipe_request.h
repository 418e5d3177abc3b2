// The registry request record that programs send to the service's pipe, and
// who may touch which key with it. The service reads the bytes of any local
// user inside a LocalSystem process: everything here is pure, so that it can
// be tested and fuzzed natively; the service adds only the Windows calls.
//
// The record, in the memory layout of the sender's build (1552 bytes from a
// 32-bit program, 1560 from a 64-bit one): the root key handle (4 or 8 bytes;
// a 64-bit program's predefined handles are sign-extended), three text fields
// of kTextSize bytes each (in the system's ANSI code page, each ended by a
// zero within its field; the third also carries binary data), the type and
// the length (4 bytes each, little-endian like everything on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::pipe {

inline constexpr size_t kTextSize = 513;

// The predefined roots as a request names them.
inline constexpr uint32_t kClassesRoot = 0x80000000;
inline constexpr uint32_t kCurrentUser = 0x80000001;
inline constexpr uint32_t kLocalMachine = 0x80000002;
inline constexpr uint32_t kUsers = 0x80000003;

// Where the fields of the record lie.
struct RequestLayout {
  size_t rootSize, s1, s2, s3, type, length, total;
};
inline constexpr RequestLayout kLayout32{4, 4, 517, 1030, 1544, 1548, 1552};
inline constexpr RequestLayout kLayout64{8, 8, 521, 1034, 1548, 1552, 1560};
// The layout of this build, which its own service reads.
inline constexpr const RequestLayout& kLayout = sizeof(void*) == 8 ? kLayout64 : kLayout32;

// A registry request as read from the pipe.
struct RegRequest {
  uint32_t root = 0;       // kClassesRoot ... kUsers, or anything the sender put there
  std::string s1, s2, s3;  // as sent, up to their terminating zero
  uint32_t type = 0;
  uint32_t length = 0;
  std::vector<uint8_t> s3Bytes;  // the whole third field, for binary data

  bool operator==(const RegRequest&) const = default;
};

// Reads a complete record (bytes beyond layout.total are not looked at);
// false when it is short, a root does not fit 32 bits or a text lacks its
// terminating zero within its field.
bool ParseRegRequest(const uint8_t* data, size_t size, const RequestLayout& layout, RegRequest* request);

// The record a client sends for a request: the root sign-extended to the
// layout's handle size, each text with its zero, the third field from s3Bytes
// when it is not empty (binary data) and from s3 otherwise, zeros elsewhere.
// False (record untouched) when a text does not fit its field or holds a zero,
// or s3Bytes is longer than the field or holds no zero. What it writes reads
// back (ParseRegRequest) as the request, s3 and s3Bytes as the field holds them.
bool WriteRegRequest(const RegRequest& request, const RequestLayout& layout, std::vector<uint8_t>* record);

// Who sent a request.
struct Caller {
  std::wstring sid;    // the caller's user SID in string form
  bool admin = false;  // an elevated administrator
};

// Whether the caller may touch a key below one of the predefined roots (any
// other root is refused for everyone). An elevated administrator may touch any
// key. Anyone else only the family's settings keys, "software\ostrel" and
// below, and their 64-to-32 mirrors
// "System\WOW6432Common\[KVR64TO32\][{own SID}\]software\ostrel" and below,
// under kLocalMachine or below kUsers\{own SID}. Key paths with empty parts are
// refused for everyone. Names compare without regard to the case of ASCII
// letters (the family's names and SIDs are ASCII); any other character must
// match exactly. Whatever is allowed, every key below it is allowed too.
// Nothing that decides what runs or what is trusted is ever read from these
// keys.
bool IsRegKeyAllowed(const Caller& caller, uint32_t root, const std::wstring& key);

// The parts of a key path between its backslashes, empty ones included ("a\\b"
// gives "a", "", "b"; "" gives one empty part): views into key.
std::vector<std::wstring_view> SplitRegKey(std::wstring_view key);

}  // namespace ambrel::pipe
