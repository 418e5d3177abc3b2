// The registry requests that programs send to the service's pipe: the bytes on
// the pipe, who may ask for what, and carrying a request out.
//
// On the pipe: an 8-byte header (command code, a word the service ignores),
// then for commands 32 and 0x4000 the registry request record in the memory
// layout of the service's build (1552 bytes for a 32-bit build, 1560 for a
// 64-bit one; see kRegRequestLayout32/64), then the service's reply: "OK" or a
// failure text, with its terminating zero. The record's texts and the reply are
// in the system's ANSI code page, as the family's programs send and read them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ls/owner.h"

constexpr uint32_t LS_PIPE_SETREGTEXT = 32;  // DoSetRegText
constexpr uint32_t LS_PIPE_REG64 = 0x4000;   // DoReg64
constexpr size_t LS_PIPE_HEADER_SIZE = 8;
constexpr size_t LS_PIPE_TEXT_SIZE = 513;
constexpr size_t LS_PIPE_REPLY_MAX = 256;  // a failure text is cut to fit

// Operations carried in the type field.
enum TLSRegOperation : uint32_t {
  LS_REG_DELETE_VALUE = 500,
  LS_REG_DELETE_KEY = 501,
  LS_REG_COPY_SKELETON = 502,
  LS_REG_WRITE_TEXT = 503,
  LS_REG_MIRROR_VALUE = 504,
  LS_REG_MIRROR_VALUE_NAMES = 505,
  LS_REG_MIRROR_SUBKEY_NAMES = 506,
};

// Where the fields of the registry request lie.
struct TLSRegRequestLayout {
  size_t rootSize, s1, s2, s3, type, length, total;
};
inline constexpr TLSRegRequestLayout kRegRequestLayout32{4, 4, 517, 1030, 1544, 1548, 1552};
inline constexpr TLSRegRequestLayout kRegRequestLayout64{8, 8, 521, 1034, 1548, 1552, 1560};
// The layout this build of the service reads.
inline constexpr const TLSRegRequestLayout& kRegRequestLayout =
    sizeof(void*) == 8 ? kRegRequestLayout64 : kRegRequestLayout32;

// A registry request as read from the pipe.
struct TLSRegRequest {
  uint32_t root = 0;       // 0x80000000 HKEY_CLASSES_ROOT ... 0x80000003 HKEY_USERS
  std::string s1, s2, s3;  // as sent: text in the system's ANSI code page
  uint32_t type = 0;
  uint32_t length = 0;
  std::vector<uint8_t> s3Bytes;  // the whole third field, for binary data
};

// Reads a complete record; false when it is short, a root does not fit 32 bits
// or a text lacks its terminating zero within its field.
bool LSParseRegRequest(const uint8_t* data, size_t size, const TLSRegRequestLayout& layout,
                       TLSRegRequest* request);

// Who sent a request, as learnt by impersonating the pipe's client.
struct TLSPipeCaller {
  std::wstring sid;        // the caller's user SID in string form
  bool admin = false;      // an elevated administrator
  HANDLE token = nullptr;  // impersonation token of the caller (may be null)
};

// Whether the caller may touch a key. An elevated administrator may touch any
// key. Anyone else only the family's settings keys, "software\ostrel" and
// below, and their 64-to-32 mirrors
// "System\WOW6432Common\[KVR64TO32\][{own SID}\]software\ostrel" and below,
// under HKEY_LOCAL_MACHINE or below HKEY_USERS\{own SID}. Key paths with empty
// parts are refused for everyone. Nothing that decides what runs or what is
// trusted is ever read from these keys.
bool LSIsRegKeyAllowed(const TLSPipeCaller& caller, HKEY root, const std::wstring& key);

// What an ordinary caller may put below HKEY_LOCAL_MACHINE: values of at most
// this many bytes, at most this many values in a key, and at most this many new
// keys a minute.
constexpr DWORD LS_PIPE_MAX_VALUE_BYTES = 4096;
constexpr DWORD LS_PIPE_MAX_VALUES_PER_KEY = 256;
constexpr size_t LS_PIPE_MAX_NEW_KEYS_PER_MINUTE = 32;
// And at most this many bytes in all, ever: new keys and values with their
// names, and what values grew by. Each caller's total is kept (a REG_QWORD
// named by its SID) below HKEY_LOCAL_MACHINE\{LSPipeQuotaKey}, the service's
// own key, which ordinary callers may not touch; it outlives the service.
constexpr uint64_t LS_PIPE_MAX_TOTAL_BYTES = 1024 * 1024;
// Where the totals of the pipe of an owner's settings root are kept:
// "SYSTEM\CurrentControlSet\Services\{pipe's name}\PipeQuota".
std::wstring LSPipeQuotaKey(const std::wstring& settingsRoot);

// Carries out a request of command 32 or 0x4000 for the caller. A refused or
// failed request changes nothing that it was refused for and records its error
// on the owner. The current user's hive is always the caller's own
// (HKEY_USERS\{caller SID}).
bool LSExecuteRegRequest(TLSOwner* owner, uint32_t command, const TLSRegRequest& request,
                         const TLSPipeCaller& caller);

// The reply to a request: "OK", or the failure text (the recorded error's
// text, "ERROR" when none was recorded) cut to fewer than LS_PIPE_REPLY_MAX
// bytes, never within a character; without its terminating zero.
std::string LSPipeReply(bool ok, const std::wstring& recorded);

// The pipe's name for the settings root of an owner: "Ambrel" for this
// product's root, "kvrctrl" for any other.
std::wstring LSPipeNameForRoot(const std::wstring& settingsRoot);
