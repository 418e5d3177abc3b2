// Notifications between the programs of one user, across sessions: the service
// (session 0, working for the interactive user) or another program raises event
// bits; the user's explorer runs a notification thread that hands them to a
// callback. Bit 0x400 means the box changed.
//
// Per user (by SID) there is one auto-reset event "Global\Ambrel.Notify.{SID}",
// created by the listener, and a 32-bit word of pending bits in a file mapping
// "Global\Ambrel.NotifyBits.{SID}" (or "Local\..." when neither side may create
// global mappings and both run in one session). Both carry an access list for
// that user and SYSTEM only.
#pragma once

#include <windows.h>

#include "ls/owner.h"

constexpr DWORD LS_NOTIFY_BOX_CHANGED = 0x400;

// Called on the notification thread with the bits raised since the last call;
// it clears the bits it handled. window is the one given at the start.
using TLSNotifyProc = bool (*)(TLSOwner* owner, DWORD* events, HWND window);

// Starts the process's notification thread for the current user. False when
// one already runs or the objects cannot be created. thread (may be null)
// receives the thread's handle, which stays the library's.
bool DoStartLSNotifyThread(TLSOwner* owner, TLSNotifyProc proc, HWND window, HANDLE* thread);

// Raises bits for the user the calling thread runs as (the impersonated user
// when it impersonates). False when no listener of that user runs.
bool DoSetLSNotifyEvent(TLSOwner* owner, DWORD bits, bool reserved);

// Ends the notification thread and waits for it; thread (may be null) is cleared.
bool DoCloseLSNotifyThread(TLSOwner* owner, HANDLE* thread);
