// The pipe server: one thread that accepts connections on "\\.\pipe\{name}"
// and one request thread per connection (a bounded number at a time), each
// carrying out one request.
//
// The pipe admits local clients only (remote clients are rejected): SYSTEM,
// administrators and interactive users may connect; nobody but the service
// may create instances of it, so clients open it with GENERIC_READ |
// FILE_WRITE_DATA. Every request is checked against the identity
// of its caller (see ambrel::pipe::IsRegKeyAllowed).
#pragma once

#include <windows.h>

#include "service/pipe_request.h"
#include "service/serapi.h"

// Learns who is on the other end of a connected pipe instance (after the first
// read). The service asks the system; tests put a caller of their choice here.
// A token the source puts into the caller is handed over: the server closes it
// when the request is done.
using TLSPipeCallerSource = bool (*)(HANDLE pipe, TLSPipeCaller* caller);
void LSSetPipeCallerSource(TLSPipeCallerSource source);
// The system's answer: impersonates the client to read its token, then reverts.
bool LSPipeCallerFromClient(HANDLE pipe, TLSPipeCaller* caller);

// The pipe server thread. The record carries the pipe owner (its settings root
// chooses the pipe's name), the stop flag and the service object. It serves at
// most LS_PIPE_MAX_CONNECTIONS connections at a time, each on a thread of its
// own with a small stack. When the pipe's name cannot be had (another program
// holds it) it gives up after a few seconds with an entry in the event log.
DWORD WINAPI LSPipeServerThread(void* record);
constexpr int LS_PIPE_MAX_CONNECTIONS = 16;
// No calling process holds more than LS_PIPE_MAX_PER_PROCESS of them and no
// user more than LS_PIPE_MAX_PER_USER (told apart by the client's process id
// and its token, right when it connects), and the last one is kept for a
// process that holds none. A further connection is never served: it is held
// unread (so that its client cannot come straight back for the listening
// instance) and dropped after LS_PIPE_FIRST_BYTE_TIMEOUT_MS, at once when over
// a thousand such are held.
constexpr int LS_PIPE_MAX_PER_PROCESS = 4;
constexpr int LS_PIPE_MAX_PER_USER = 12;

// A client gets this long to send its complete request.
constexpr DWORD LS_PIPE_READ_TIMEOUT_MS = 10000;
// A client that sends nothing at all this long after it connected is dropped.
constexpr DWORD LS_PIPE_FIRST_BYTE_TIMEOUT_MS = 500;
