// The registry requests that programs send to the service's pipe: carrying a
// request out, and the reply.
//
// On the pipe: an 8-byte header (command code, a word the service ignores),
// then for commands 32 and 0x4000 the registry request record in the memory
// layout of the service's build (ambrel/pipe_request.h: the record, how it is
// read and who may touch which key), then the service's reply: "OK" or a
// failure text, with its terminating zero. The record's texts and the reply are
// in the system's ANSI code page, as the family's programs send and read them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/pipe_request.h"
#include "ls/owner.h"

constexpr uint32_t LS_PIPE_SETREGTEXT = 32;  // DoSetRegText
constexpr uint32_t LS_PIPE_REG64 = 0x4000;   // DoReg64
constexpr size_t LS_PIPE_HEADER_SIZE = 8;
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

// Who sent a request, as learnt by impersonating the pipe's client.
struct TLSPipeCaller : ambrel::pipe::Caller {
  HANDLE token = nullptr;  // impersonation token of the caller (may be null)
};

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

// Carries out a request of command 32 or 0x4000 for the caller, each key it
// touches first checked with ambrel::pipe::IsRegKeyAllowed. A refused or
// failed request changes nothing that it was refused for and records its error
// on the owner. The current user's hive is always the caller's own
// (HKEY_USERS\{caller SID}).
bool LSExecuteRegRequest(TLSOwner* owner, uint32_t command, const ambrel::pipe::RegRequest& request,
                         const TLSPipeCaller& caller);

// The reply to a request: "OK", or the failure text (the recorded error's
// text, "ERROR" when none was recorded) cut to fewer than LS_PIPE_REPLY_MAX
// bytes, never within a character; without its terminating zero.
std::string LSPipeReply(bool ok, const std::wstring& recorded);

// The pipe's name for the settings root of an owner: "Ambrel" for this
// product's root, "kvrctrl" for any other.
std::wstring LSPipeNameForRoot(const std::wstring& settingsRoot);
