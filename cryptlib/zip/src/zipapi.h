// The compression library's calls, bound once per process for every TLSZip.
#pragma once

#include <windows.h>

#include <string>

#include "kvr/cprapi.h"

// X(member, export name, type)
#define LS_ZIP_API_TABLE(X)                                                  \
  X(isInZip, "IsInZipFileInZip", kvrIsInZipFileInZipFn)                      \
  X(zipOpen, "zipOpen", kvrZipOpenFn)                                        \
  X(zipOpenNewFile, "zipOpenNewFileInZip", kvrZipOpenNewFileInZipFn)         \
  X(zipWrite, "zipWriteInFileInZip", kvrZipWriteInFileInZipFn)               \
  X(zipCloseFile, "zipCloseFileInZip", kvrZipCloseFileInZipFn)               \
  X(zipClose, "zipClose", kvrZipCloseFn)                                     \
  X(zipAbandon, "zipAbandon", kvrZipAbandonFn)                               \
  X(zipRemove, "zipRemoveFileInZip", kvrZipRemoveFileInZipFn)                \
  X(compareNames, "unzStringFileNameCompare", kvrUnzStringFileNameCompareFn) \
  X(unzOpen, "unzOpen", kvrUnzOpenFn)                                        \
  X(unzClose, "unzClose", kvrUnzCloseFn)                                     \
  X(unzGlobalInfo, "unzGetGlobalInfo", kvrUnzGetGlobalInfoFn)                \
  X(unzGlobalComment, "unzGetGlobalComment", kvrUnzGetGlobalCommentFn)       \
  X(unzFirst, "unzGoToFirstFile", kvrUnzGoToFirstFileFn)                     \
  X(unzNext, "unzGoToNextFile", kvrUnzGoToNextFileFn)                        \
  X(unzLocate, "unzLocateFile", kvrUnzLocateFileFn)                          \
  X(unzFileInfo, "unzGetCurrentFileInfo", kvrUnzGetCurrentFileInfoFn)        \
  X(unzOpenFile, "unzOpenCurrentFile", kvrUnzOpenCurrentFileFn)              \
  X(unzCloseFile, "unzCloseCurrentFile", kvrUnzCloseCurrentFileFn)           \
  X(unzRead, "unzReadCurrentFile", kvrUnzReadCurrentFileFn)                  \
  X(unzTell, "unztell", kvrUnztellFn)                                        \
  X(unzEof, "unzeof", kvrUnzeofFn)                                           \
  X(unzLocalExtra, "unzGetLocalExtrafield", kvrUnzGetLocalExtrafieldFn)

struct TLSZipApi {
#define LS_ZIP_API_MEMBER(member, name, type) type member = nullptr;
  LS_ZIP_API_TABLE(LS_ZIP_API_MEMBER)
#undef LS_ZIP_API_MEMBER
  kvrCprDllAddRefFn addRef = nullptr;
  kvrCprDllReleaseFn release = nullptr;
  kvrCprDllCanUnloadNowFn canUnloadNow = nullptr;
  bool complete = false;  // every call above is there
};

// The library's file name for this process's bitness.
const wchar_t* LSZipLibraryName();

// Binds one more user: loads the library (from the folder of the module that
// holds this code) when no user has it yet. Null when it is not there; the
// record may be incomplete (complete false) when the library lacks a call.
const TLSZipApi* LSBindZipApi();
// One user less; the last lets the library go (see zipapi.cpp).
void LSUnbindZipApi(bool processClosing);
