/* The dialog library KVRPDlg.dll (64-bit: KVRPDlgX64.dll) as its users see it.
 * Programs load it at run time from their own folder (see TOstrelDyn in ls/dyn.h)
 * and look its exports up by these plain names; every export is WINAPI.
 *
 * Results of the dialog exports: KVRDLG_OK (1) with the answer in the caller's
 * buffers, KVRDLG_CANCEL (0), KVRDLG_ERROR (-1) with GetLastError() telling why
 * (ERROR_INSUFFICIENT_BUFFER: the answer does not fit the caller's buffer; it is
 * never cut short). On cancel and error the caller's buffers hold empty strings.
 * The library wipes every copy of a password it made before it returns; the
 * caller wipes its own buffers after use.
 *
 * Windows, for programs that drive the dialogs by window messages (end-to-end
 * tests): each dialog is a top-level window of its own class below, found with
 * FindWindowW(class, NULL). Set a password with WM_SETTEXT on the edit control
 * (GetDlgItem(dialog, id)) and press a button with BM_CLICK on IDOK or IDCANCEL.
 */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN64
#define KVRDLG_LIBRARY_NAME L"KVRPDlgX64.dll"
#else
#define KVRDLG_LIBRARY_NAME L"KVRPDlg.dll"
#endif

/* What KVRDlgVersion returns; raised when an export is added or changed. */
#define KVRDLG_VERSION 1

#define KVRDLG_ERROR (-1)
#define KVRDLG_CANCEL 0
#define KVRDLG_OK 1

/* The longest password the dialogs hand out; callers that size their buffers
 * KVRDLG_MAX_PASSWORD + 1 never see ERROR_INSUFFICIENT_BUFFER. */
#define KVRDLG_MAX_PASSWORD 1024

/* Window classes of the dialogs. */
#define KVRDLG_CLASS_PASSWORD L"KVRPDlgPassword"
#define KVRDLG_CLASS_NEW_PASSWORD L"KVRPDlgNewPassword"
#define KVRDLG_CLASS_CHANGE_PASSWORD L"KVRPDlgChangePassword"

/* Control identifiers (besides IDOK and IDCANCEL). */
#define KVRDLG_ID_PROMPT 1001        /* static: the caller's prompt */
#define KVRDLG_ID_PASSWORD 1002      /* edit: the password, or the new password */
#define KVRDLG_ID_CONFIRM 1003       /* edit: the new password again */
#define KVRDLG_ID_OLD_PASSWORD 1004  /* edit: the current password (change) */
#define KVRDLG_ID_ERROR 1005         /* static: the caller's error line, red */
#define KVRDLG_ID_CAPSLOCK 1006      /* static: shown while Caps Lock is on */
#define KVRDLG_ID_STRENGTH_BAR 1007  /* owner-drawn static: strength of the new password */
#define KVRDLG_ID_STRENGTH 1008      /* static: "Strength: good" */
#define KVRDLG_ID_ADVICE 1009        /* static: what to change, or why OK is disabled */

/* Which dialog an answer provider stands in for. */
typedef enum KVRDlgKind {
  KVRDLG_KIND_PASSWORD = 1,
  KVRDLG_KIND_NEW_PASSWORD = 2,
  KVRDLG_KIND_CHANGE_PASSWORD = 3
} KVRDlgKind;

/* One question to an answer provider. The provider writes zero-terminated answers
 * of at most capacity - 1 characters into the output buffers, which belong to the
 * library and are wiped after the call. */
typedef struct KVRDlgRequest {
  int size;                 /* sizeof(KVRDlgRequest) */
  KVRDlgKind kind;
  const wchar_t* title;     /* never NULL */
  const wchar_t* prompt;    /* never NULL, may be empty */
  const wchar_t* errorText; /* password: the error line, may be empty; else empty */
  int minScore;             /* new and change password: the thresholds of the */
  int minLength;            /*   strength rules (ambrel/password_quality.h)    */
  wchar_t* password;        /* out: the password, or the new password */
  wchar_t* oldPassword;     /* out: change password: the current one; else NULL */
  int capacity;             /* characters of each output buffer, terminator included */
} KVRDlgRequest;

/* Answers a dialog instead of a person: returns KVRDLG_OK, KVRDLG_CANCEL or
 * KVRDLG_ERROR. A new password the dialog would refuse (too weak, too short)
 * turns an OK into KVRDLG_ERROR with ERROR_INVALID_PASSWORD. Called on the
 * thread that asked. */
typedef int(WINAPI* KVRDlgAnswerFn)(void* context, KVRDlgRequest* request);

/* Exports (name, type). */

/* "KVRDlgVersion": KVRDLG_VERSION. */
typedef int(WINAPI* KVRDlgVersionFn)(void);

/* "KVRDlgSetAnswerProvider": installs fn (NULL removes it) for every dialog of
 * the process until replaced. For tests only. */
typedef void(WINAPI* KVRDlgSetAnswerProviderFn)(KVRDlgAnswerFn fn, void* context);

/* "KVRDlgAskPassword": asks for an existing password. errorText, when not empty,
 * is shown in red above the field (e.g. after a wrong password). */
typedef int(WINAPI* KVRDlgAskPasswordFn)(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                         const wchar_t* errorText, wchar_t* password, int capacity);

/* "KVRDlgAskNewPassword": asks for a new password twice, with a live strength
 * display; OK is possible only when both entries match, the password is at least
 * minLength characters long and scores at least minScore, and it fits capacity. */
typedef int(WINAPI* KVRDlgAskNewPasswordFn)(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                            int minScore, int minLength, wchar_t* password,
                                            int capacity);

/* "KVRDlgAskChangePassword": asks for the current password and a new one (with
 * the rules of KVRDlgAskNewPassword). Both buffers hold capacity characters. */
typedef int(WINAPI* KVRDlgAskChangePasswordFn)(HWND parent, const wchar_t* title,
                                               const wchar_t* prompt, int minScore, int minLength,
                                               wchar_t* oldPassword, wchar_t* newPassword,
                                               int capacity);

#ifdef __cplusplus
}
#endif
