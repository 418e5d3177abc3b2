/* The crypt library KVRPCryptx86.dll (32-bit) and KVRPCryptx64.dll (64-bit, for
 * 64-bit processes such as the shell of 64-bit Windows) as its callers see it:
 * the file operations of the shell's context menu (encrypt, decrypt, sign,
 * verify, mail containers, zip, paste, wipe) and the clean-up of a folder.
 *
 * Loading: callers load the library by name at run time (LoadLibraryW with the
 * full path of the installation folder) and look the exports up by name or by
 * their fixed ordinal; nothing links against it. The library loads its dialog
 * library (KVRPDlg.dll / KVRPDlgX64.dll, kvrdlg/dlgapi.h) from its own folder.
 *
 * Calling convention: every export is WINAPI (__stdcall in 32-bit processes,
 * the platform's convention in 64-bit ones) and exported under its plain,
 * undecorated name. Strings are UTF-16. No C++ exception leaves an export: a
 * failure inside counts as a false result (or the cancel event of a question)
 * and is written to the library's trace log.
 *
 *   ordinal  export
 *    1       DllCanUnloadNow    0 (S_OK) when nothing of the library is in use, else 1
 *    2       DllAddRef          one more reference; returns the new count
 *    3       DllRelease         one reference less (never below zero); returns the count
 *    4       FLS_KVR_VERSION    the product family's version text ("9.50")
 *    5..10   (reserved, no function)
 *   11       LSDoCryptOperation
 *   12       LSDoCleanUpOperation
 *   13       LSDoSymmCrypt
 *   14       OpenLSStatus
 *   15       UpdateLSStatus
 *   16       CloseLSStatus
 *   17       LSAskYesNoAllReadOnly
 *   18       LSAskYesNoAllFileExist
 *   19       LSAskFileSaveAs
 *   20       LSAskSelectDir
 *   21       ShowSigInfo
 *   22       LSGetCryptMenu
 *
 * Owner: every export that takes an owner accepts NULL, and then uses the
 * library's own (module name "KVRPCrypt.dll", settings below
 * "software\ostrel\AMBREL"). A caller that links the product's common runtime
 * of the same build may pass its own TLSOwner instead (its flags, error record
 * and trace log are then used: LS_OWNER_SILENT shows no message and asks no
 * question, LS_OWNER_QUIET shows no progress form).
 *
 * Reference count: besides DllAddRef/DllRelease, every running operation or
 * question, every open status handle and every object the library keeps for a
 * caller (LSDoSymmCrypt's object) holds one; unload the library only when
 * DllCanUnloadNow returns 0.
 */
#pragma once

#include <windows.h>
#include <stddef.h>

#include "kvrdlg/dlgapi.h"

#ifdef __cplusplus
class TLSOwner;
extern "C" {
#else
typedef struct TLSOwner TLSOwner;
#endif

#ifdef _WIN64
#define KVRPCRYPT_LIBRARY_NAME L"KVRPCryptx64.dll"
#else
#define KVRPCRYPT_LIBRARY_NAME L"KVRPCryptx86.dll"
#endif

/* Texts exchanged in fixed fields hold at most this many characters with
 * their terminator: selection entries, file and folder names in and out. A
 * path that does not fit is refused, never cut. */
#define KVRCRYPT_PATH_CHARS 511

/* One selected file or folder (the shell's selection: an array of these). */
typedef struct KVRCryptPath {
  wchar_t szFile[KVRCRYPT_PATH_CHARS];
} KVRCryptPath;

/* One certificate record of the certificate operations: the certificate's
 * DER from the first byte (its own length says where it ends; the bytes after
 * it are zero), at most 2199 bytes, and in the last byte what it is for:
 * KVRCRYPT_CERT_RECIPIENT, or KVRCRYPT_CERT_SIGNER for the certificate that
 * signs instead of the user's first own signing certificate. */
typedef struct KVRCryptCert {
  BYTE data[2200];
} KVRCryptCert;
#define KVRCRYPT_CERT_RECIPIENT 0
#define KVRCRYPT_CERT_SIGNER 1

/* Menu commands of LSDoCryptOperation. */
enum KVRCryptMenuCommand {
  KVRCRYPT_WIPE = 1,      /* wipe the selection (drives: whole drives; none: free space) */
  KVRCRYPT_COMPRESS = 2,  /* zip the selection and open the zip manager */
  KVRCRYPT_PACK_MAIL = 3, /* pack a mail container for recipients */
  KVRCRYPT_UNPACK_MAIL = 4,
  KVRCRYPT_SIGN = 5,
  KVRCRYPT_VERIFY = 6,
  KVRCRYPT_ENCRYPT_CERT = 7,
  KVRCRYPT_DECRYPT_CERT = 8,
  KVRCRYPT_VERIFY_OPEN = 9,
  KVRCRYPT_DECRYPT_OPEN = 10,
  KVRCRYPT_UNPACK_MAIL_OPEN = 11,
  KVRCRYPT_ZIP_PACK_MAIL = 12,
  KVRCRYPT_UNPACK_MAIL_UNZIP = 13,
  KVRCRYPT_ZIP_SIGN = 14,
  KVRCRYPT_VERIFY_UNZIP = 15,
  KVRCRYPT_ZIP_ENCRYPT_CERT = 16,
  KVRCRYPT_DECRYPT_CERT_UNZIP = 17,
  KVRCRYPT_ASSISTANT_CERT = 18,
  KVRCRYPT_ASSISTANT_CERT2 = 19,
  KVRCRYPT_ASSISTANT_PASSWORD = 20,
  KVRCRYPT_PASTE = 21,
  KVRCRYPT_ENCRYPT_PASSWORD = 22,
  KVRCRYPT_DECRYPT_PASSWORD = 23,
  KVRCRYPT_ZIP_ENCRYPT_PASSWORD = 24,
  KVRCRYPT_DECRYPT_PASSWORD_UNZIP = 25,
  KVRCRYPT_DECRYPT_PASSWORD_OPEN = 26,
  KVRCRYPT_DECRYPT_ANY = 27,
  KVRCRYPT_DECRYPT_ANY_OPEN = 28,
  KVRCRYPT_DECRYPT_ANY_UNZIP = 29,
  KVRCRYPT_FIND = 30,
  KVRCRYPT_UNZIP = 31,
  KVRCRYPT_DUPLICATES = 32,
  KVRCRYPT_PASTE_MOVED = 33,
  KVRCRYPT_PASTE_MIRROR = 34,
  KVRCRYPT_VERIFY_DETACHED_OPEN = 109
};

/* Answers of the yes/no/all questions (tag_TLSEvent). */
enum KVRCryptEvent {
  KVRCRYPT_EVENT_YES = 0,
  KVRCRYPT_EVENT_YES_ALL = 1,
  KVRCRYPT_EVENT_NO = 2,
  KVRCRYPT_EVENT_NO_ALL = 3,
  KVRCRYPT_EVENT_GO_ON = 4,
  KVRCRYPT_EVENT_CANCEL = 6
};

/* Told of each file an operation takes on: its name (twice), its number and
 * the number of files, the operation's cancel flag (set it to stop) and the
 * caller's values of the options record. Returning FALSE fails that file. */
typedef BOOL(WINAPI* TLSCryptFileCallback)(const wchar_t* file, const wchar_t* shownName, DWORD current,
                                           DWORD maximum, BOOL* cancel, DWORD callerValue, DWORD callerValue2,
                                           BYTE* callerBuffer);

/* The options of LSDoCryptOperation, 288 bytes in both bitnesses. */
typedef struct TLSCryptOptions {
  BYTE bOpenOnly;      /* 0: decrypt or unpack for viewing instead of keeping the result */
  BYTE bZipFirst;      /* 1: pack the selection into one zip first */
  BYTE bUnzipAfter;    /* 2: unpack a zip the operation produced */
  BYTE bPlain;         /* 3: set from the plain flag of LSDoCryptOperation */
  BYTE bThreadAllowed; /* 4: the operation may run on a worker thread */
  BYTE bReserved[3];
  DWORD dwPurpose;        /* 8: 2 chooses the mail algorithm setting, else the file setting */
  DWORD dwCallerValue;    /* 12: handed to the callback */
  DWORD dwCallback32;     /* 16: the TLSCryptFileCallback in a 32-bit process, else 0 */
  DWORD dwCallerValue2;   /* 20: handed to the callback */
  BYTE callerBuffer[248]; /* 24: handed to the callback by address */
  ULONGLONG qwCallback64; /* 272: the TLSCryptFileCallback in a 64-bit process, else 0 */
  DWORD dwReadOnlyAnswer; /* 280: remembered answer to the read-only question (KVRCryptEvent, 2) */
  DWORD dwExistsAnswer;   /* 284: remembered answer to the file-exists question (KVRCryptEvent, 2) */
} TLSCryptOptions;

/* The callback field of this process's bitness. */
#ifdef _WIN64
#define KVRCRYPT_SET_CALLBACK(options, fn) ((options)->qwCallback64 = (ULONGLONG)(ULONG_PTR)(fn))
#else
#define KVRCRYPT_SET_CALLBACK(options, fn) ((options)->dwCallback32 = (DWORD)(ULONG_PTR)(fn))
#endif

/* A status handle: the progress form a caller drives (OpenLSStatus). */
typedef struct TLSStatusDlg TLSStatusDlg;

/* Progress record (kvrdlg/dlgapi.h). */
typedef KVRDlgUpdateData TLSUpdateData;
/* What ShowSigInfo shows (kvrdlg/dlgapi.h). */
typedef KVRDlgSignerInfo TLSSignerInfo;

/* The exports, as types for GetProcAddress. */
typedef HRESULT(WINAPI* DllCanUnloadNowFn)(void);
typedef ULONG(WINAPI* DllAddRefFn)(void);
typedef ULONG(WINAPI* DllReleaseFn)(void);
typedef const wchar_t*(WINAPI* FLS_KVR_VERSIONFn)(void);

/* Runs one menu command on the selection: pSelFiles holds dwSelFiles entries
 * and is never NULL (NULL is refused); only the crypt assistant (18 to 20)
 * runs with dwSelFiles 0. A request with an unknown command, a missing or an
 * empty entry fails as it is, with nothing shown. pCerts: recipients (may be NULL);
 * pPassword: the password to use (may be NULL: the user is asked); pCancel
 * (may be NULL): TRUE when the user cancelled, which is no failure (a failure
 * leaves it FALSE; the library has told the user already, unless the owner is
 * silent, and the caller shows nothing more); bPlain:
 * this request runs as if the mail, zip-first, unzip-after, open-only and
 * source-removal settings were switched off (the user's settings are never
 * written for it), and no mail is handed on; pTarget: a folder for the results (may
 * be NULL); pOptions: may be NULL. */
typedef BOOL(WINAPI* LSDoCryptOperationFn)(TLSOwner* owner, DWORD dwMenuCmd, DWORD dwSelFiles,
                                           const KVRCryptPath* pSelFiles, const KVRCryptCert* pCerts,
                                           DWORD dwCerts, const wchar_t* pPassword, BOOL* pCancel,
                                           BOOL bPlain, const wchar_t* pTarget,
                                           const TLSCryptOptions* pOptions);
/* Wipes everything below pPath (a folder; it stays, empty) at the clean-up
 * wipe level; files of the system and Windows folders are never touched, and
 * a whole drive is refused. An empty folder is done at once (TRUE). */
typedef BOOL(WINAPI* LSDoCleanUpOperationFn)(TLSOwner* owner, const wchar_t* pPath, BOOL bShowProgress,
                                             BOOL* pCancel);
/* The keyed file crypt: dwStatus 1 makes the object (*ppObject), 2 runs
 * dwMenuCmd (111 encrypt, 112 decrypt, 100 and 104 progress only) for
 * pSource to pTarget, 3 closes the progress form, 4 frees the object. */
typedef BOOL(WINAPI* LSDoSymmCryptFn)(TLSOwner* owner, DWORD dwMenuCmd, DWORD dwAlgorithm, DWORD dwStatus,
                                      const wchar_t* pSource, const wchar_t* pTarget, DWORD dwCurrent,
                                      DWORD dwMaximum, const BYTE* pKey, DWORD dwKeyLength, BOOL bRestCrypt,
                                      BOOL* pCancel, void** ppObject, const wchar_t* pExtension);
/* A status handle: OpenLSStatus on a slot that holds an open handle shares
 * it (each open needs its close); the form belongs to the thread that opened
 * it. UpdateLSStatus: FALSE when the user cancelled (pCancel, may be NULL, says
 * so), TRUE always for a quiet owner. CloseLSStatus: pResult (may be NULL)
 * becomes TRUE when the user had pressed Cancel; a NULL handle is TRUE. */
typedef BOOL(WINAPI* OpenLSStatusFn)(TLSOwner* owner, TLSStatusDlg** ppStatus);
typedef BOOL(WINAPI* UpdateLSStatusFn)(TLSOwner* owner, TLSStatusDlg* pStatus, const TLSUpdateData* pData,
                                       BOOL* pCancel);
typedef BOOL(WINAPI* CloseLSStatusFn)(TLSOwner* owner, TLSStatusDlg* pStatus, BOOL* pResult);
/* Questions over the status handle's form, which steps aside meanwhile; they
 * return a KVRCryptEvent (KVRCRYPT_EVENT_CANCEL when nothing was asked). */
typedef int(WINAPI* LSAskYesNoAllReadOnlyFn)(TLSOwner* owner, TLSStatusDlg* pStatus, const wchar_t* pFile,
                                             const wchar_t* pMessage);
typedef int(WINAPI* LSAskYesNoAllFileExistFn)(TLSOwner* owner, TLSStatusDlg* pStatus, const wchar_t* pFile);
/* pFile: KVRCRYPT_PATH_CHARS characters, the proposed name in, the chosen out. */
typedef BOOL(WINAPI* LSAskFileSaveAsFn)(TLSOwner* owner, TLSStatusDlg* pStatus, wchar_t* pFile,
                                        BOOL* pCancel);
/* pFolder: KVRCRYPT_PATH_CHARS characters, the start in, the chosen folder out;
 * pStatus may be NULL. */
typedef BOOL(WINAPI* LSAskSelectDirFn)(TLSOwner* owner, wchar_t* pFolder, BOOL* pCancel,
                                       TLSStatusDlg* pStatus);
/* Shows who signed; FALSE when the user did not go on. */
typedef BOOL(WINAPI* ShowSigInfoFn)(TLSOwner* owner, TLSStatusDlg* pStatus, const TLSSignerInfo* pInfo);

/* One command of the menu table of LSDoCryptOperation (LSGetCryptMenu). */
#define KVRCRYPT_MENU_CERTIFICATE 1     /* certificate (hybrid) mode, else password */
#define KVRCRYPT_MENU_NEEDS_SELECTION 2 /* runs only with selected files or folders */
#define KVRCRYPT_MENU_MASK_CHARS 32
typedef struct KVRCryptMenuEntry {
  DWORD dwCode;
  DWORD dwFlags; /* KVRCRYPT_MENU_ flags */
  wchar_t
      szMask[KVRCRYPT_MENU_MASK_CHARS]; /* the files it fits ("*.cr2"); empty: it counts none of its own */
} KVRCryptMenuEntry;
/* Copies the menu table, in code order, into pEntries (up to dwCapacity
 * entries; pEntries may be NULL with dwCapacity 0) and returns the number of
 * commands the table holds. Shows nothing and holds no reference. */
typedef DWORD(WINAPI* LSGetCryptMenuFn)(KVRCryptMenuEntry* pEntries, DWORD dwCapacity);

#ifdef __cplusplus
}
static_assert(sizeof(TLSCryptOptions) == 288, "the options record is exchanged as a block");
static_assert(offsetof(TLSCryptOptions, bThreadAllowed) == 4 && offsetof(TLSCryptOptions, dwPurpose) == 8 &&
                  offsetof(TLSCryptOptions, dwCallerValue) == 12 &&
                  offsetof(TLSCryptOptions, dwCallback32) == 16 &&
                  offsetof(TLSCryptOptions, dwCallerValue2) == 20 &&
                  offsetof(TLSCryptOptions, callerBuffer) == 24 &&
                  offsetof(TLSCryptOptions, qwCallback64) == 272 &&
                  offsetof(TLSCryptOptions, dwReadOnlyAnswer) == 280 &&
                  offsetof(TLSCryptOptions, dwExistsAnswer) == 284,
              "offsets of the options record");
static_assert(sizeof(KVRCryptPath) == KVRCRYPT_PATH_CHARS * sizeof(wchar_t),
              "selection entries are fixed slots");
static_assert(sizeof(KVRCryptCert) == 2200, "certificate records are fixed");
#endif
