/* The dialog library KVRPDlg.dll (64-bit: KVRPDlgX64.dll) as its users see it.
 * Programs load it at run time from their own folder (see TOstrelDyn in dlgload/dyn.h)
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
#define KVRDLG_VERSION 8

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
#define KVRDLG_CLASS_PROGRESS L"TfrmDlgProgress"
#define KVRDLG_CLASS_ABOUT L"KVRPDlgAbout"
#define KVRDLG_CLASS_SETTINGS L"KVRPDlgSettings"              /* since version 4 */
#define KVRDLG_CLASS_REPORT L"KVRPDlgReport"                  /* since version 4 */
#define KVRDLG_CLASS_YES_NO_ALL L"KVRPDlgYesNoAll"            /* since version 5 */
#define KVRDLG_CLASS_SIGNATURE L"KVRPDlgSignature"            /* since version 5 */
#define KVRDLG_CLASS_FILE_PASSWORD L"KVRPDlgFilePassword"     /* since version 6 */
#define KVRDLG_CLASS_DUPLICATES L"KVRPDlgDuplicates"          /* since version 7 */
#define KVRDLG_CLASS_FIND_FILE L"KVRPDlgFindFile"             /* since version 7 */
#define KVRDLG_CLASS_CRYPT_ASSISTANT L"KVRPDlgCryptAssistant" /* since version 7 */
#define KVRDLG_CLASS_WIPE L"KVRPDlgWipe"                      /* since version 7 */
#define KVRDLG_CLASS_CERTIFICATES L"KVRPDlgCertificates"      /* since version 7 */
#define KVRDLG_CLASS_RECOVERY_KEY L"KVRPDlgRecoveryKey"       /* since version 8: the new key shown */
#define KVRDLG_CLASS_RECOVERY_CHECK L"KVRPDlgRecoveryCheck"   /* since version 8: its group 3 typed back */
#define KVRDLG_CLASS_RECOVERY_ENTRY L"KVRPDlgRecoveryEntry"   /* since version 8: a recovery key typed */

/* Control identifiers (besides IDOK and IDCANCEL). */
#define KVRDLG_ID_PROMPT 1001           /* static: the caller's prompt */
#define KVRDLG_ID_PASSWORD 1002         /* edit: the password, or the new password */
#define KVRDLG_ID_CONFIRM 1003          /* edit: the new password again */
#define KVRDLG_ID_OLD_PASSWORD 1004     /* edit: the current password (change) */
#define KVRDLG_ID_ERROR 1005            /* static: the caller's error line, red */
#define KVRDLG_ID_CAPSLOCK 1006         /* static: shown while Caps Lock is on */
#define KVRDLG_ID_STRENGTH_BAR 1007     /* owner-drawn static: strength of the new password */
#define KVRDLG_ID_STRENGTH 1008         /* static: "Strength: good" */
#define KVRDLG_ID_ADVICE 1009           /* static: what to change, or why OK is disabled */
#define KVRDLG_ID_SECOND_PASSWORD 1010  /* file password, four-eye: edit, the second person's password */
#define KVRDLG_ID_SECOND_CONFIRM 1011   /* file password, four-eye, new: edit, the second person's again */
#define KVRDLG_ID_SECURE 1012           /* file password: check box, secure password */
#define KVRDLG_ID_SMART_CARD 1013       /* file password: check box, the password is kept on a smart card */
#define KVRDLG_ID_FILE 1101             /* progress: static, the file name */
#define KVRDLG_ID_DETAIL 1102           /* progress: static, the detail text */
#define KVRDLG_ID_BAR 1103              /* progress: the progress bar (range 0..10000) */
#define KVRDLG_ID_SIGNER 1104           /* progress: static, who signed (since version 7) */
#define KVRDLG_ID_ABOUT_TEXT 1201       /* about: static, product and version */
#define KVRDLG_ID_WIPE_LEVEL 1301       /* settings: combo, "Delete only", "1 pass", "3 passes", "7 passes" */
#define KVRDLG_ID_TRACE_LEVEL 1302      /* settings: combo, levels 0 (off) .. 9 (everything) in order */
#define KVRDLG_ID_ASK_USER 1303         /* settings: check box, ask the user before set-up */
#define KVRDLG_ID_ASK_USER_MACHINE 1304 /* settings: check box, ask new users before set-up */
#define KVRDLG_ID_SERVICE_START                                 \
  1305 /* settings: combo, "Automatic", "On demand", "Disabled" \
          (and "Not installed", disabled, when it is not) */
#define KVRDLG_ID_LANGUAGE \
  1306                        /* settings (since version 7): combo, "System default", "English", "Deutsch" */
#define KVRDLG_ID_REPORT 1401 /* report: read-only multi-line edit, the report */
#define KVRDLG_ID_COPY 1402   /* report: button, copies the report to the clipboard */
#define KVRDLG_ID_REPORT_INTRO 1403 /* report and signature: static, the caller's intro (when not empty) */
#define KVRDLG_ID_VERDICT 1405      /* signature: static, the verdict explained */
#define KVRDLG_ID_QUESTION 1501     /* yes/no/all: static, the question */
#define KVRDLG_ID_YES_ALL 1502      /* yes/no/all: button "Yes to all" (IDYES, IDNO and IDCANCEL beside it) */
#define KVRDLG_ID_NO_ALL 1503       /* yes/no/all: button "No to all" */
#define KVRDLG_ID_DUP_STATUS 1601   /* duplicates: static, what the scan found */
#define KVRDLG_ID_DUP_LIST 1602     /* duplicates: list view with check boxes, a row per file */
#define KVRDLG_ID_DUP_TICK 1603     /* duplicates: button, ticks every file of a group but the oldest */
#define KVRDLG_ID_DUP_UNTICK 1604   /* duplicates: button, unticks every file */
#define KVRDLG_ID_DUP_WIPE \
  1605 /* duplicates: button, wipes the ticked files (at least one of each group stays) */
#define KVRDLG_ID_FIND_NAME 1701    /* find: edit, the name patterns ("*.doc;*.txt") */
#define KVRDLG_ID_FIND_TEXT 1702    /* find: edit, the text the files hold (empty: any) */
#define KVRDLG_ID_FIND_FOLDER 1703  /* find: edit, where to look */
#define KVRDLG_ID_FIND_BROWSE 1704  /* find: button, picks the folder */
#define KVRDLG_ID_FIND_SUB 1705     /* find: check box, sub-folders too */
#define KVRDLG_ID_FIND_STOP 1706    /* find: button, stops the search (IDOK starts it) */
#define KVRDLG_ID_FIND_LIST 1707    /* find: list view, the files found */
#define KVRDLG_ID_FIND_STATUS 1708  /* find: static, searching or what was found */
#define KVRDLG_ID_FIND_OPEN 1709    /* find: button, opens the selected file's folder */
#define KVRDLG_ID_CA_FILES 1801     /* crypt assistant: read-only edit, the files, one a line */
#define KVRDLG_ID_CA_ADD 1802       /* crypt assistant: button, adds files */
#define KVRDLG_ID_CA_CLEAR 1803     /* crypt assistant: button, empties the list */
#define KVRDLG_ID_CA_OPERATION 1804 /* crypt assistant: combo, the operation */
#define KVRDLG_ID_CA_ZIP 1805       /* crypt assistant: check box, zip the files first */
#define KVRDLG_ID_CA_KEY 1806 /* crypt assistant: static, how the key is chosen (password or recipients) */
#define KVRDLG_ID_WIPE_INTRO 1901  /* wipe: static, what will be wiped */
#define KVRDLG_ID_WIPE_LIST 1902   /* wipe: list view, the entries (or drives), sizes, refusals */
#define KVRDLG_ID_WIPE_PASSES 1903 /* wipe: combo, "1 pass", "3 passes", "7 passes" */
#define KVRDLG_ID_WIPE_DRIVE 1904  /* wipe, free space: combo, the local drives */
#define KVRDLG_ID_WIPE_SURE 1905   /* wipe: check box, must be ticked before "Wipe" */
#define KVRDLG_ID_WIPE_WHOLE 1906  /* wipe, drives: check box, wipe the whole content */
#define KVRDLG_ID_WIPE_TYPED 1907  /* wipe, drives: edit, the drives' letters and labels typed */
#define KVRDLG_ID_WIPE_AS_ADMIN                                                                            \
  1908 /* wipe, drives: button, hands the whole-drive wipe to the administrative program (since version 8) \
        */
#define KVRDLG_ID_CERT_LIST 2001   /* certificates: list view, a row each (check boxes: picking) */
#define KVRDLG_ID_CERT_IMPORT 2002 /* certificates: button "Import..." */
#define KVRDLG_ID_CERT_REMOVE 2003 /* certificates: button "Remove" (the selected rows) */
#define KVRDLG_ID_CERT_STATUS 2004 /* certificates: static, the outcome of the last step (red: refused) */
/* Since version 8: */
#define KVRDLG_ID_RECOVERY_KEY 2101     /* recovery key: owner-drawn static, the key (its text too) */
#define KVRDLG_ID_RECOVERY_SAVE 2102    /* recovery key: button "Save..." (a text file) */
#define KVRDLG_ID_RECOVERY_PRINT 2103   /* recovery key: button "Print" */
#define KVRDLG_ID_RECOVERY_COPY 2104    /* recovery key: button "Copy" (the key only) */
#define KVRDLG_ID_RECOVERY_STATUS 2105  /* recovery key: static, where it was saved, printed or copied */
#define KVRDLG_ID_USE_RECOVERY 2106     /* password with offers: button "Use the recovery key" */
#define KVRDLG_ID_USE_SECURITY_KEY 2107 /* password with offers: button "Use my security key" */
#define KVRDLG_ID_REPORT_ACTION \
  2110 /* report with actions: the first action's button (the next ones follow) */

/* Which dialog an answer provider stands in for. */
typedef enum KVRDlgKind {
  KVRDLG_KIND_PASSWORD = 1,
  KVRDLG_KIND_NEW_PASSWORD = 2,
  KVRDLG_KIND_CHANGE_PASSWORD = 3,
  KVRDLG_KIND_SELECT_FOLDER = 4,
  KVRDLG_KIND_ABOUT = 5,
  KVRDLG_KIND_SELECT_FILES = 6,   /* since version 3 */
  KVRDLG_KIND_SETTINGS = 7,       /* since version 4 */
  KVRDLG_KIND_REPORT = 8,         /* since version 4 */
  KVRDLG_KIND_YES_NO_ALL = 9,     /* since version 5 */
  KVRDLG_KIND_SAVE_AS = 10,       /* since version 5 */
  KVRDLG_KIND_SIGNATURE = 11,     /* since version 5 */
  KVRDLG_KIND_FILE_PASSWORD = 12, /* since version 6 */
  /* The wipe dialog: prompt, what will be wiped; report, the
     entries (one a line) and what is refused; options, the mode (1, 4, 9);
     answer, in/out: the wipe level (passes: 1, 3 or 7); startFolder, the drive
     proposed (free space); folder (capacity), out: the drive chosen ("E:\\");
     password, out: drives only, the confirmation typed for a whole-drive wipe
     (empty: only the free space); fileFlags, out: drives only,
     KVRDLG_WIPE_AS_ADMIN hands the whole-drive wipe to the administrative
     program where the prompt offers it (since version 8). */
  KVRDLG_KIND_WIPE = 13,         /* since version 7 */
  KVRDLG_KIND_CERTIFICATES = 14, /* since version 7 */
  /* Since version 7, the tools (numbers from 20 on; see KVRDlgRequest): */
  KVRDLG_KIND_DUPLICATES = 20,      /* report: the groups found; out: folder, the copies to wipe */
  KVRDLG_KIND_FIND_FILE = 21,       /* startFolder; out: pattern, text, subFolders */
  KVRDLG_KIND_FIND_RESULTS = 22,    /* report: the files found, one a line (a search that ran) */
  KVRDLG_KIND_CRYPT_ASSISTANT = 23, /* report: the files; options: menu command; out: answer, folder */
  /* Since version 8, the recovery key: */
  KVRDLG_KIND_RECOVERY_KEY =
      30, /* report: the key shown; errorText after a wrong group; out: password, group 3 typed back */
  KVRDLG_KIND_RECOVERY_ENTRY = 31 /* errorText; out: password, the recovery key typed */
} KVRDlgKind;

/* Answers of the yes/no/all question (since version 5). */
#define KVRDLG_EVENT_YES 0
#define KVRDLG_EVENT_YES_ALL 1
#define KVRDLG_EVENT_NO 2
#define KVRDLG_EVENT_NO_ALL 3
#define KVRDLG_EVENT_CANCEL 6

/* Flags of the file password dialog (since version 6). */
#define KVRDLG_FILE_NEW 0x01        /* in: a password for a new file (chosen and typed twice) */
#define KVRDLG_FILE_FOUR_EYE 0x02   /* in: two people, each types a password of their own */
#define KVRDLG_FILE_SECURE 0x04     /* in/out: secure password (new file: the user's choice) */
#define KVRDLG_FILE_SMART_CARD 0x08 /* in/out: kept on a smart card (new file: the user's choice) */
#define KVRDLG_WIPE_AS_ADMIN 0x01   /* wipe, drives, out: the administrative program wipes the drives */

/* What the certificate manager's provider chooses (since version 7): its
 * request has options = the mode (KVRDLG_CERTMGR_*), prompt = the intro,
 * errorText = why the last step was refused (else empty) and report = the
 * certificates, one line each ended by \r\n, fields separated by \t:
 * thumbprint (40 hex digits), "own" or "other", name, e-mail, issuer, expiry
 * (YYYY-MM-DD, UTC), usable for ("sign", "encrypt", "sign, encrypt" or
 * empty), "expired" or empty. The provider answers KVRDLG_CANCEL (Close,
 * Cancel) or KVRDLG_OK with answer one of these and, for remove and choose,
 * the thumbprints meant in folder, separated by '\n'. Import asks for the file
 * (KVRDLG_KIND_SELECT_FILES, filter the masks offered) and a ".pfx"/".p12"
 * file's password (KVRDLG_KIND_PASSWORD; asked again after a wrong one);
 * remove asks first (KVRDLG_KIND_YES_NO_ALL, KVRDLG_YESNO_ONLY). The manager
 * asks again after each step until the provider closes it or a choice is taken. */
#define KVRDLG_CERTS_IMPORT 1
#define KVRDLG_CERTS_REMOVE 2
#define KVRDLG_CERTS_CHOOSE 3 /* OK of KVRDLG_CERTMGR_PICK_RECIPIENTS */

/* Options of the yes/no/all question. */
#define KVRDLG_YESNO_ONLY 0x01 /* no "to all" buttons: yes, no or cancel */

/* The settings the settings dialog edits (since version 4). */
typedef struct KVRDlgSettings {
  int size;            /* sizeof(KVRDlgSettings) */
  int page;            /* in: 0 every setting, 1 only the user's own (machine group hidden) */
  int machineEditable; /* in: 0 shows the machine group disabled (no administrator rights) */
  int wipeLevel;       /* in/out: passes over plain copies before they are deleted: 0, 1, 3 or 7 */
  int traceLevel;      /* in/out: level of the trace logs, 0 (off) .. 9 (everything) */
  int askUser;         /* in/out: 1 the user is asked before Ambrel is set up for them */
  int askUserMachine;  /* in/out, machine group: 1 new users are asked before set-up */
  int serviceStart;    /* in/out, machine group: 0 automatic, 1 on demand, 2 disabled;
                          -1 the service is not installed (control shown disabled, value kept) */
  int language;        /* in/out (since version 7): the language of the texts, a KVRDLG_LANGUAGE_ value */
} KVRDlgSettings;

/* Languages of the texts (since version 7). */
#define KVRDLG_LANGUAGE_WINDOWS 0 /* the language of the user's Windows */
#define KVRDLG_LANGUAGE_ENGLISH 1
#define KVRDLG_LANGUAGE_GERMAN 2

/* One question to an answer provider. The provider writes zero-terminated answers
 * of at most capacity - 1 characters into the output buffers, which belong to the
 * library and are wiped after the call. */
typedef struct KVRDlgRequest {
  int size; /* sizeof(KVRDlgRequest) */
  KVRDlgKind kind;
  const wchar_t* title;     /* never NULL */
  const wchar_t* prompt;    /* never NULL, may be empty */
  const wchar_t* errorText; /* password: the error line, may be empty; else empty */
  int minScore;             /* new and change password: the thresholds of the */
  int minLength;            /*   strength rules (ambrel/password_quality.h)    */
  wchar_t* password;        /* out: the password, or the new password */
  wchar_t* oldPassword;     /* out: change password: the current one; else NULL */
  int capacity;             /* characters of each output buffer, terminator included */
  /* Since version 2: */
  const wchar_t* startFolder; /* select folder or files: where the picker starts; else NULL */
  wchar_t* folder;            /* out: select folder: the chosen folder; select files: the
                                 chosen files' full paths, each ended by a zero, the list
                                 ended by one more zero; else NULL */
  /* Since version 4: */
  KVRDlgSettings* settings; /* settings: the caller's values to change (a copy); else NULL */
  const wchar_t* report;    /* report and signature: the text (prompt holds the intro); else NULL */
  /* Since version 5: */
  int options;           /* yes/no/all: its options (KVRDLG_YESNO_ONLY) */
  int answer;            /* out: yes/no/all: the KVRDLG_EVENT_ value chosen with KVRDLG_OK */
  const wchar_t* filter; /* save as, and the certificate manager's file choice: the
                            file masks offered ("*.zip"), never NULL */
  /* Since version 6: */
  int fileFlags; /* in/out: file password: KVRDLG_FILE_ flags; out: the secure and smart-card choices */
  wchar_t* secondPassword; /* out: file password, four-eye: the second person's password; else NULL */
  /* Since version 7, the tools:
   * duplicates: report holds the groups of equal files (one path a line, an
   *   empty line after each group); the provider writes the copies to wipe
   *   into folder (a list as in select files; empty: none). Ticking every file
   *   of a group, or a file of no group, is refused (KVRDLG_ERROR,
   *   ERROR_INVALID_DATA) and nothing is wiped.
   * find: startFolder holds where to look; the provider writes the name
   *   patterns into pattern and the text into text (capacity characters
   *   each) and sets subFolders; the search runs and a KVRDLG_KIND_FIND_RESULTS
   *   request shows what it found.
   * crypt assistant: report holds the selected files, options the menu
   *   command (18 to 20); the provider sets answer to the menu command of the
   *   operation to run (22, 24, 23, 7, 16, 5, 14, 27 or 6) and may write
   *   other files into folder (empty: the selection). */
  wchar_t* pattern; /* out: find: the name patterns; else NULL */
  wchar_t* text;    /* out: find: the text the files hold; else NULL */
  int subFolders;   /* in/out: find: 1 sub-folders too */
  /* Since version 8:
   * password: options holds the offers (KVRDLG_OFFER_); a provider answers
   *   KVRDLG_OK with answer KVRDLG_UNLOCK_PASSWORD and the password, or with
   *   answer an offered KVRDLG_UNLOCK_ value (the password empty).
   * report with actions: actions holds the labels of its buttons, each ended
   *   by '\n'; a provider answers KVRDLG_OK with answer 0 (closed) or the
   *   number (1..) of the action pressed. */
  const wchar_t* actions; /* report: the action buttons' labels; else NULL */
} KVRDlgRequest;

/* What a signature shows (since version 5): who signed, and the signers' details. */
typedef struct KVRDlgSignerInfo {
  int size;               /* sizeof(KVRDlgSignerInfo) */
  int valid;              /* 1: every signature checked out */
  const wchar_t* signer;  /* the first signer's name, never NULL */
  const wchar_t* details; /* one block per signer, lines ended by \r\n; never NULL */
} KVRDlgSignerInfo;

/* A progress record, handed to the progress form and posted between the
 * components of a program as a block of exactly sizeof(KVRDlgUpdateData) =
 * 1616 bytes; one layout in 32- and 64-bit programs. Texts are zero-terminated
 * and shown cut to their field. */
typedef struct KVRDlgUpdateData {
  int displayKind; /* 0 normal, 7 general */
  int updateType;  /* 1 file, 2 signer, 3 reset, 5 bytes, 6 ready; else working */
  int flags;       /* reserved, 0 */
  int reserved;
  unsigned long long current;   /* index of the item being worked on */
  unsigned long long maximum;   /* number of items; 0: unknown */
  unsigned long long bytesDone; /* of the current item */
  unsigned long long bytesTotal;
  wchar_t fileName[384];
  wchar_t detail[256];
  wchar_t caption[72];     /* the form's caption; empty: the default (or the last one) */
  wchar_t description[72]; /* what is being done; shown when detail is empty */
} KVRDlgUpdateData;

/* The progress form, a modeless window of class KVRDLG_CLASS_PROGRESS with the
 * file name, the detail text, a bar and a Cancel button. Made by
 * KVRDlgProgressCreate and freed by KVRDlgProgressFree, both on the thread
 * that uses it; it appears only when an operation lasts longer than a moment,
 * and it steps aside while a question of the library is shown. */
typedef struct KVRDlgProgress KVRDlgProgress;

/* Answers a dialog instead of a person: returns KVRDLG_OK, KVRDLG_CANCEL or
 * KVRDLG_ERROR. A new password the dialog would refuse (too weak, too short)
 * turns an OK into KVRDLG_ERROR with ERROR_INVALID_PASSWORD. Called on the
 * thread that asked. */
typedef int(WINAPI* KVRDlgAnswerFn)(void* context, KVRDlgRequest* request);

/* What the password dialog offers beside the password (since version 8). */
#define KVRDLG_OFFER_RECOVERY_KEY 0x01
#define KVRDLG_OFFER_SECURITY_KEY 0x02
/* What the user chose there. */
#define KVRDLG_UNLOCK_PASSWORD 0
#define KVRDLG_UNLOCK_RECOVERY_KEY 1
#define KVRDLG_UNLOCK_SECURITY_KEY 2

/* Exports (name, type). */

/* "KVRDlgVersion": KVRDLG_VERSION. */
typedef int(WINAPI* KVRDlgVersionFn)(void);

/* "KVRDlgSetLanguage" (since version 7): the language of the library's own
 * texts (labels, buttons, advice) for every dialog of the process until
 * changed: a KVRDLG_LANGUAGE_ value; KVRDLG_LANGUAGE_WINDOWS (the start) takes
 * the language of the user's Windows. The loader hands it the owner's. */
typedef void(WINAPI* KVRDlgSetLanguageFn)(int language);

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
                                            int minScore, int minLength, wchar_t* password, int capacity);

/* "KVRDlgAskChangePassword": asks for the current password and a new one (with
 * the rules of KVRDlgAskNewPassword). Both buffers hold capacity characters. */
typedef int(WINAPI* KVRDlgAskChangePasswordFn)(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                               int minScore, int minLength, wchar_t* oldPassword,
                                               wchar_t* newPassword, int capacity);

/* "KVRDlgAskFilePassword" (since version 6): the password of a password
 * file. *flags (KVRDLG_FILE_) says the mode: with KVRDLG_FILE_NEW the password
 * is chosen and typed twice under the rules of KVRDlgAskNewPassword, and the
 * secure and smart-card check boxes can be changed (their choice comes back in
 * *flags); without it the password is typed once, errorText (may be empty) is
 * shown in red and the check boxes show the file's flags. With
 * KVRDLG_FILE_FOUR_EYE two people each type a password: the first into
 * password, the second into secondPassword (both required then, else NULL). */
typedef int(WINAPI* KVRDlgAskFilePasswordFn)(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                             const wchar_t* errorText, int minScore, int minLength,
                                             int* flags, wchar_t* password, wchar_t* secondPassword,
                                             int capacity);

/* "KVRDlgSelectFolder": the system's folder picker. folder holds the start
 * folder (may be empty) and receives the chosen one. */
typedef int(WINAPI* KVRDlgSelectFolderFn)(HWND parent, const wchar_t* title, wchar_t* folder, int capacity);

/* "KVRDlgSelectFiles" (since version 3): the system's file chooser, several
 * files at once. startFolder may be NULL or empty. files receives the chosen
 * files' full paths, each ended by a zero, the list ended by one more zero;
 * capacity counts every character of it. Nothing chosen counts as cancel. */
typedef int(WINAPI* KVRDlgSelectFilesFn)(HWND parent, const wchar_t* title, const wchar_t* startFolder,
                                         wchar_t* files, int capacity);

/* "KVRDlgShowAbout": the about box of the product with the caller's version text. */
typedef int(WINAPI* KVRDlgShowAboutFn)(HWND parent, const wchar_t* caption, const wchar_t* version);

/* "KVRDlgEditSettings" (since version 4): the settings dialog. A group "Your
 * settings" (wipe level, trace level, language, ask before set-up) and, unless page is 1,
 * a group "All users of this computer" (ask new users, service start), disabled
 * when machineEditable is 0. Values out of range are shown as the nearest valid
 * choice (a wipe level as the next allowed one up). OK writes what the user may
 * change into settings; cancel leaves it alone. settings NULL or its size not
 * sizeof(KVRDlgSettings): KVRDLG_ERROR with ERROR_INVALID_PARAMETER. An answer
 * provider gets a copy in request->settings; what it writes is taken, under the
 * same rules, only when it answers KVRDLG_OK. */
typedef int(WINAPI* KVRDlgEditSettingsFn)(HWND parent, const wchar_t* title, KVRDlgSettings* settings);

/* "KVRDlgShowReport" (since version 4): a report (properties, support data) to
 * read and copy: intro on top, report (lines ended by \r\n) in a read-only
 * field with scroll bars, "Copy" puts the whole report on the clipboard as
 * CF_UNICODETEXT, "Close" or Escape ends it. KVRDLG_OK once closed. */
typedef int(WINAPI* KVRDlgShowReportFn)(HWND parent, const wchar_t* title, const wchar_t* intro,
                                        const wchar_t* report);

/* "KVRDlgProgressCreate": a progress form, closed; NULL when out of memory. */
typedef KVRDlgProgress*(WINAPI* KVRDlgProgressCreateFn)(void);

/* "KVRDlgProgressSetState": open 1 opens the form over parent (may be NULL)
 * showing data, open 0 closes it. kind names the operation (a caption when the
 * record has none). Clears the form's cancel request on opening. */
typedef int(WINAPI* KVRDlgProgressSetStateFn)(KVRDlgProgress* form, HWND parent, const KVRDlgUpdateData* data,
                                              int open, int kind);

/* "KVRDlgProgressUpdate": shows data, lets the form handle its pending
 * messages and sets *cancelled (may be NULL) to 1 when Cancel was pressed since
 * the form was opened. KVRDLG_OK, or KVRDLG_CANCEL after a cancel. */
typedef int(WINAPI* KVRDlgProgressUpdateFn)(KVRDlgProgress* form, const KVRDlgUpdateData* data,
                                            int* cancelled);

/* "KVRDlgProgressFree": closes and frees the form. */
typedef void(WINAPI* KVRDlgProgressFreeFn)(KVRDlgProgress* form);

/* Since version 5, the operations a driver of the form needs around its
 * questions. Each is for the thread that made the form. */

/* "KVRDlgProgressSetStateEx": KVRDlgProgressSetState with a result: on
 * opening *result (may be NULL) becomes 1 when the form is open; on closing
 * it becomes 1 when the user had pressed Cancel (else it is left alone), so a
 * cancel pressed just before the end is not lost. flags: 0. */
typedef int(WINAPI* KVRDlgProgressSetStateExFn)(KVRDlgProgress* form, HWND parent,
                                                const KVRDlgUpdateData* data, int open, int kind, int* result,
                                                int flags);

/* "KVRDlgProgressLock", "KVRDlgProgressUnlock": hold the form for one update
 * (recursive; every lock needs its unlock). */
typedef void(WINAPI* KVRDlgProgressLockFn)(KVRDlgProgress* form);

/* "KVRDlgProgressPause": an open form steps aside for a question: 1 when it
 * was open (then "KVRDlgProgressResume" brings it back once the question is
 * answered), 0 when there was nothing to hide. */
typedef int(WINAPI* KVRDlgProgressPauseFn)(KVRDlgProgress* form);
typedef void(WINAPI* KVRDlgProgressResumeFn)(KVRDlgProgress* form);

/* "KVRDlgProgressIsReady": 1 when a question may be shown over the form: it
 * is open and this is its thread. */
typedef int(WINAPI* KVRDlgProgressIsReadyFn)(KVRDlgProgress* form);

/* "KVRDlgProgressShowSignature": shows who signed (window class
 * KVRDLG_CLASS_SIGNATURE, the details in KVRDLG_ID_REPORT) with the form
 * stepped aside: KVRDLG_OK when the user goes on, KVRDLG_CANCEL, or
 * KVRDLG_ERROR (ERROR_INVALID_PARAMETER for a record of another size). */
typedef int(WINAPI* KVRDlgProgressShowSignatureFn)(KVRDlgProgress* form, const KVRDlgSignerInfo* info);

/* "KVRDlgAskYesNoAll" (since version 5): a question with "Yes", "Yes to all",
 * "No", "No to all" and "Cancel" (only "Yes", "No" and "Cancel" with
 * KVRDLG_YESNO_ONLY). KVRDLG_OK with *event one of KVRDLG_EVENT_YES ..
 * KVRDLG_EVENT_NO_ALL, or KVRDLG_CANCEL with *event KVRDLG_EVENT_CANCEL. */
typedef int(WINAPI* KVRDlgAskYesNoAllFn)(HWND parent, const wchar_t* title, const wchar_t* question,
                                         int options, int* event);

/* "KVRDlgAskSaveAs" (since version 5): the system's save dialog. fileName
 * holds the proposed path (folder and name) and receives the chosen one;
 * filter is the mask offered ("*.zip"; NULL or empty: every file). An
 * existing file is chosen only after the dialog asked whether to replace it. */
typedef int(WINAPI* KVRDlgAskSaveAsFn)(HWND parent, const wchar_t* title, wchar_t* fileName, int capacity,
                                       const wchar_t* filter);

/* Dialogs of the tools that a later version of the library brings; a loader
 * looks them up and reports them as not available while they are missing.
 * files: full paths, each ended by a zero, the list ended by one more zero. */
/* "KVRDlgShredder": the wipe dialog; mode 1 files, 4 free space, 9 drives, 12 duplicates. */
typedef int(WINAPI* KVRDlgShredderFn)(HWND parent, const wchar_t* files, int mode);
/* "KVRDlgFindFile": the find dialog, starting in startFolder. */
typedef int(WINAPI* KVRDlgFindFileFn)(HWND parent, const wchar_t* files, const wchar_t* startFolder);
/* "KVRDlgCryptAssistant": the crypt assistant for a menu command. */
typedef int(WINAPI* KVRDlgCryptAssistantFn)(HWND parent, const wchar_t* files, int menuCommand);
/* "KVRDlgCertificateManager": the certificate manager. KVRDLG_CERTMGR_MANAGE
 * lists, imports and removes the user's certificates; KVRDLG_CERTMGR_PICK_RECIPIENTS
 * also lets the user pick recipients: on KVRDLG_OK, thumbprints (capacity
 * characters) receives their SHA-1 thumbprints, 40 upper-case hex digits each,
 * separated by '\n' and zero-terminated. Only certificates that may encrypt
 * and have not expired can be chosen. Exported since version 7 (window class
 * KVRDLG_CLASS_CERTIFICATES; KVRDLG_KIND_CERTIFICATES for a provider). */
#define KVRDLG_CERTMGR_MANAGE 1
#define KVRDLG_CERTMGR_PICK_RECIPIENTS 3
typedef int(WINAPI* KVRDlgCertificateManagerFn)(HWND parent, const wchar_t* title, int mode,
                                                wchar_t* thumbprints, int capacity);

/* The wipe work of the dialog library's tools. The library
 * links none of the common runtime: the program that loads it hands over its
 * own wipe with "KVRDlgSetWipeEngine" before it shows a tool. Each call
 * returns 1 on success, 0 with GetLastError() telling why (ERROR_CANCELLED
 * after a stop from step). */
typedef struct KVRDlgWipeSink {
  void* context;
  /* Before each file (done, total: files), or after each block of fill data
     (bytes of the whole run); 0 stops. */
  int(WINAPI* step)(void* context, const wchar_t* item, unsigned long long done, unsigned long long total);
  /* Each file or folder that could not be wiped. */
  void(WINAPI* failed)(void* context, const wchar_t* item, DWORD error);
} KVRDlgWipeSink;

typedef struct KVRDlgWipeEngine {
  int size; /* sizeof(KVRDlgWipeEngine) */
  void* context;
  int level; /* the user's wipe level */
  /* 1 when path must never be wiped (why: the reason, capacity characters). */
  int(WINAPI* refused)(void* context, const wchar_t* path, wchar_t* why, int capacity);
  int(WINAPI* wipeEntry)(void* context, const wchar_t* path, int level, const KVRDlgWipeSink* sink);
  int(WINAPI* wipeFreeSpace)(void* context, const wchar_t* root, int level, const KVRDlgWipeSink* sink);
  /* The wipe of a whole drive: NULL where the program does not offer it. */
  int(WINAPI* driveRefused)(void* context, const wchar_t* root, wchar_t* why, int capacity);
  int(WINAPI* driveConfirmation)(void* context, const wchar_t* root, wchar_t* text, int capacity);
  int(WINAPI* wipeDrive)(void* context, const wchar_t* root, int level, const KVRDlgWipeSink* sink);
  /* Since version 8: where the program does not wipe drives itself, hands the
   * wipe of whole drives to the administrative program (started elevated; it
   * asks for the typed confirmation): drives, each root ("E:\\") ended by a
   * zero, the list by one more. 1 when it started, else 0 with the system's
   * error (ERROR_CANCELLED: the user declined). NULL: not offered. */
  int(WINAPI* wipeDrivesAsAdmin)(void* context, const wchar_t* drives);
} KVRDlgWipeEngine;

/* "KVRDlgSetWipeEngine": installs a copy of engine (NULL removes it) for the
 * tools of the process. Without one "KVRDlgShredder" fails with
 * ERROR_NOT_READY. */
typedef void(WINAPI* KVRDlgSetWipeEngineFn)(const KVRDlgWipeEngine* engine);

/* Since version 8, the unlock methods beside the password. */

/* "KVRDlgAskPasswordEx": KVRDlgAskPassword with buttons for the other ways
 * to open the box (offers: KVRDLG_OFFER_ flags). KVRDLG_OK with *choice
 * KVRDLG_UNLOCK_PASSWORD and the password, or with *choice the way chosen
 * (the password empty). */
typedef int(WINAPI* KVRDlgAskPasswordExFn)(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                           const wchar_t* errorText, int offers, wchar_t* password,
                                           int capacity, int* choice);

/* "KVRDlgShowRecoveryKey": shows a new recovery key once, large, with "Save..."
 * (document as a text file; fileName the name proposed), "Print" (document) and
 * "Copy" (the key), then asks for its group 3 to be typed back (a wrong group
 * is named and asked again). KVRDLG_OK once it was typed back, KVRDLG_CANCEL
 * when the user stopped before. */
typedef int(WINAPI* KVRDlgShowRecoveryKeyFn)(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                             const wchar_t* recoveryKey, const wchar_t* document,
                                             const wchar_t* fileName);

/* "KVRDlgAskRecoveryKey": asks for a recovery key (48 digits, groups
 * separated or not); errorText (may be empty) is shown in red. */
typedef int(WINAPI* KVRDlgAskRecoveryKeyFn)(HWND parent, const wchar_t* title, const wchar_t* prompt,
                                            const wchar_t* errorText, wchar_t* recoveryKey, int capacity);

/* "KVRDlgShowReportEx": KVRDlgShowReport with action buttons (actions: their
 * labels, each ended by '\n'). KVRDLG_OK with *action 0 when closed, or the
 * number (1..) of the action pressed; the dialog is closed then. */
typedef int(WINAPI* KVRDlgShowReportExFn)(HWND parent, const wchar_t* title, const wchar_t* intro,
                                          const wchar_t* report, const wchar_t* actions, int* action);

#ifdef __cplusplus
}
static_assert(sizeof(KVRDlgUpdateData) == 1616, "the progress record is exchanged as a block");
#endif
