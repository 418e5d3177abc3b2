// The pipe server: one thread that accepts connections on "\\.\pipe\{name}"
// and one request thread per connection, each carrying out one request.
//
// The pipe admits local clients only (remote clients are rejected): SYSTEM,
// administrators and interactive users may connect; nobody but the service
// may create instances of it, so clients open it with GENERIC_READ |
// FILE_WRITE_DATA. Every request is checked against the identity
// of its caller (see LSIsRegKeyAllowed).
#pragma once

#include <windows.h>

#include "pipe_request.h"
#include "serapi.h"

// Learns who is on the other end of a connected pipe instance (after the first
// read). The service asks the system; tests put a caller of their choice here.
using TLSPipeCallerSource = bool (*)(HANDLE pipe, TLSPipeCaller* caller);
void LSSetPipeCallerSource(TLSPipeCallerSource source);
// The system's answer: impersonates the client to read its token, then reverts.
bool LSPipeCallerFromClient(HANDLE pipe, TLSPipeCaller* caller);
// Closes the token of a caller.
void LSFreePipeCaller(TLSPipeCaller* caller);

// The pipe server thread. The record carries the pipe owner (its settings root
// chooses the pipe's name), the stop flag and the service object.
DWORD WINAPI LSPipeServerThread(void* record);

// A client gets this long to send its complete request.
constexpr DWORD LS_PIPE_READ_TIMEOUT_MS = 10000;  // a client that sends nothing is dropped
