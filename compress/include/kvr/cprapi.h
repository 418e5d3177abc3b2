/* The compression library: KVRPCpr32.dll (32-bit) and KVRPCpr32X64.DLL (64-bit).
 *
 * It offers minizip's zip and unzip calls (zlib's contributed zip interface)
 * under their usual names, with these conventions of ours (docs/compress.md):
 *  - every char* path, entry name and entry comment is UTF-8; files are opened
 *    with the wide Win32 calls in the long-path form, never through a code page;
 *  - an archive is written into a temporary file beside it ("{zip}.~{random}.tmp")
 *    and put in place by zipClose in one rename: an archive that was being
 *    written when its process died is the old one, whole;
 *  - zipOpen has an entry-removal form, and IsInZipFileInZip asks an open
 *    archive for an entry; zipRemoveFileInZip and zipAbandon are additions;
 *  - Zip64 wherever an entry or the archive passes 4 GiB; entry names that are
 *    not plain ASCII carry general-purpose flag bit 11 (UTF-8);
 *  - the 64-bit forms of the information records and of unztell.
 * The library loads by name at run time; these are its export names and types.
 * The zip calls use the C calling convention, the three Dll* calls WINAPI. */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVRCPR_LIBRARY_NAME_32 L"KVRPCpr32.dll"
#define KVRCPR_LIBRARY_NAME_64 L"KVRPCpr32X64.DLL"

typedef void* kvrZipFile;
typedef void* kvrUnzFile;

/* Results (minizip's values). */
#define KVRZ_OK 0
#define KVRZ_END_OF_LIST_OF_FILE (-100)
#define KVRZ_ERRNO (-1)
#define KVRZ_EOF 0
#define KVRZ_PARAMERROR (-102)
#define KVRZ_BADZIPFILE (-103)
#define KVRZ_INTERNALERROR (-104)
#define KVRZ_CRCERROR (-105)

/* Compression methods. */
#define KVRZ_STORED 0
#define KVRZ_DEFLATED 8

/* Case rule of name comparisons: 0 the system's (case ignored on Windows),
 * 1 exact, 2 case ignored. Ignoring case compares the names code unit by
 * code unit after upper-casing them with the invariant Unicode table, much as
 * the file system compares them. */
#define KVRZ_CASE_DEFAULT 0
#define KVRZ_CASE_SENSITIVE 1
#define KVRZ_CASE_IGNORED 2

typedef struct KVRZipTime {
  unsigned int sec, min, hour, mday, mon, year; /* mon 0-11, year e.g. 2024 */
} KVRZipTime;

/* zipOpenNewFileInZip's entry information (minizip's zip_fileinfo). */
typedef struct KVRZipFileInfo {
  KVRZipTime date;       /* used when dosDate is 0 */
  unsigned long dosDate; /* MS-DOS date (high word) and time (low word) */
  unsigned long internalAttributes;
  unsigned long externalAttributes; /* e.g. FILE_ATTRIBUTE_DIRECTORY */
} KVRZipFileInfo;

/* unzGetGlobalInfo (minizip's unz_global_info64). */
typedef struct KVRUnzGlobalInfo {
  unsigned long long entries;
  unsigned long commentSize;
} KVRUnzGlobalInfo;

/* unzGetCurrentFileInfo (minizip's unz_file_info64). */
typedef struct KVRUnzFileInfo {
  unsigned long versionMadeBy;
  unsigned long versionNeeded;
  unsigned long flag; /* bit 0 encrypted, bit 11 UTF-8 name */
  unsigned long method;
  unsigned long dosDate;
  unsigned long crc;
  unsigned long long compressedSize;
  unsigned long long uncompressedSize;
  unsigned long nameSize; /* bytes of the UTF-8 name, without the terminator */
  unsigned long extraSize;
  unsigned long commentSize;
  unsigned long diskStart;
  unsigned long internalAttributes;
  unsigned long externalAttributes;
  KVRZipTime date;
} KVRUnzFileInfo;

/* "zipOpen": opens the archive at path for adding entries.
 *   createIfMissing: 1 creates a new archive when there is none; 0 fails then.
 *     An existing archive is always added to (its entries stay); to start
 *     afresh, delete it first. A file that is not a zip archive is never
 *     overwritten: the call fails.
 *   removeEntry: not NULL is the entry-removal form: the archive must exist,
 *     and the archive zipClose puts in place holds every entry but those with
 *     this name (case ignored). New entries may be added before zipClose.
 *   allowReadOnly: 0 refuses an archive that carries the read-only attribute
 *     (ERROR_FILE_READ_ONLY); the family marks an archive read-only while it
 *     writes it. 1 opens it all the same (the caller set the mark itself).
 * NULL on failure, with GetLastError() telling why. */
typedef kvrZipFile(__cdecl* kvrZipOpenFn)(const char* path, int createIfMissing, const char* removeEntry,
                                          int allowReadOnly);

/* "zipOpenNewFileInZip": starts an entry. name and comment UTF-8; method
 * KVRZ_STORED or KVRZ_DEFLATED, level 0-9 or -1 (zlib's default, 6); level 0
 * stores. The extra fields (may be NULL) are copied as given. An entry whose
 * name is already in the archive is refused (KVRZ_PARAMERROR): remove it first. */
typedef int(__cdecl* kvrZipOpenNewFileInZipFn)(kvrZipFile file, const char* name, const KVRZipFileInfo* info,
                                               const void* extraLocal, unsigned extraLocalSize,
                                               const void* extraGlobal, unsigned extraGlobalSize,
                                               const char* comment, int method, int level);
typedef int(__cdecl* kvrZipWriteInFileInZipFn)(kvrZipFile file, const void* data, unsigned size);
typedef int(__cdecl* kvrZipCloseFileInZipFn)(kvrZipFile file);

/* "zipClose": finishes the archive and puts it in place of the old one (its
 * attributes, read-only included, are kept). globalComment NULL keeps the old
 * archive's comment. The handle is gone afterwards, also on failure; a failed
 * close leaves the old archive (or none) as it was. */
typedef int(__cdecl* kvrZipCloseFn)(kvrZipFile file, const char* globalComment);

/* "zipRemoveFileInZip": takes every entry of that name (case ignored) out of
 * the open archive: zipClose puts the archive in place without them, in the
 * same single rename as everything else the handle did. An entry of the name
 * may be added again afterwards (that is how an entry is replaced). An entry
 * that is not there is no error. */
typedef int(__cdecl* kvrZipRemoveFileInZipFn)(kvrZipFile file, const char* name);

/* "zipAbandon": gives the handle up without changing the archive: what was
 * added since zipOpen is dropped with the temporary file. */
typedef int(__cdecl* kvrZipAbandonFn)(kvrZipFile file);

/* "IsInZipFileInZip": *exists becomes 1 when the open archive holds an entry of
 * that name (compared by caseRule, KVRZ_CASE_*), added now or before. */
typedef int(__cdecl* kvrIsInZipFileInZipFn)(kvrZipFile file, const char* name, int caseRule, int* exists);

/* "unzStringFileNameCompare": 0 when equal by caseRule, else < 0 or > 0. */
typedef int(__cdecl* kvrUnzStringFileNameCompareFn)(const char* a, const char* b, int caseRule);

/* "unzOpen": opens an archive for reading; NULL on failure (GetLastError()). */
typedef kvrUnzFile(__cdecl* kvrUnzOpenFn)(const char* path);
typedef int(__cdecl* kvrUnzCloseFn)(kvrUnzFile file);
typedef int(__cdecl* kvrUnzGetGlobalInfoFn)(kvrUnzFile file, KVRUnzGlobalInfo* info);
/* "unzGetGlobalComment": the comment's bytes as stored, NUL-terminated (cut to
 * size - 1); returns the number of bytes copied or an error. */
typedef int(__cdecl* kvrUnzGetGlobalCommentFn)(kvrUnzFile file, char* comment, unsigned long size);
typedef int(__cdecl* kvrUnzGoToFirstFileFn)(kvrUnzFile file);
/* "unzGoToNextFile": KVRZ_END_OF_LIST_OF_FILE after the last entry. */
typedef int(__cdecl* kvrUnzGoToNextFileFn)(kvrUnzFile file);
/* "unzLocateFile": makes the named entry current (KVRZ_END_OF_LIST_OF_FILE when
 * there is none; the current entry then stays). */
typedef int(__cdecl* kvrUnzLocateFileFn)(kvrUnzFile file, const char* name, int caseRule);

/* "unzGetCurrentFileInfo": the current entry. Its name is always UTF-8: taken
 * as stored when flag bit 11 is set, else from an Info-ZIP Unicode path field
 * that matches the stored name, else converted from the system's OEM code page
 * (as Windows Explorer writes names). info->nameSize is the UTF-8 length. A name
 * buffer too small for the whole name gets an empty string and the call fails
 * with KVRZ_PARAMERROR: a name is never cut. Pass name NULL to learn the size.
 * Extra field and comment are raw bytes, cut to their buffers. */
typedef int(__cdecl* kvrUnzGetCurrentFileInfoFn)(kvrUnzFile file, KVRUnzFileInfo* info, char* name,
                                                 unsigned long nameSize, void* extra, unsigned long extraSize,
                                                 char* comment, unsigned long commentSize);
/* "unzOpenCurrentFile": refuses encrypted entries and methods other than
 * stored and deflated (KVRZ_BADZIPFILE). */
typedef int(__cdecl* kvrUnzOpenCurrentFileFn)(kvrUnzFile file);
/* "unzCloseCurrentFile": KVRZ_CRCERROR when the whole entry was read and its
 * checksum does not match. */
typedef int(__cdecl* kvrUnzCloseCurrentFileFn)(kvrUnzFile file);
/* "unzReadCurrentFile": bytes read (0 at the end) or an error < 0. Never gives
 * more than the entry's declared uncompressed size. */
typedef int(__cdecl* kvrUnzReadCurrentFileFn)(kvrUnzFile file, void* buffer, unsigned size);
/* "unztell": bytes of the current entry read so far (64-bit). */
typedef unsigned long long(__cdecl* kvrUnztellFn)(kvrUnzFile file);
typedef int(__cdecl* kvrUnzeofFn)(kvrUnzFile file);
typedef int(__cdecl* kvrUnzGetLocalExtrafieldFn)(kvrUnzFile file, void* buffer, unsigned size);

/* "DllAddRef", "DllRelease": the library's reference count (new count; never
 * below zero). "DllCanUnloadNow": S_OK when no reference and no open archive
 * remain, else S_FALSE. */
typedef ULONG(WINAPI* kvrCprDllAddRefFn)(void);
typedef ULONG(WINAPI* kvrCprDllReleaseFn)(void);
typedef HRESULT(WINAPI* kvrCprDllCanUnloadNowFn)(void);

#ifdef __cplusplus
}
#endif
