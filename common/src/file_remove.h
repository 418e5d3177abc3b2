// Inside the common library: the removal of one file at a wipe level, shared by
// TLSFile::RmvFile and the tree removal of TLSTree, and of several files whose
// flushes run together.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "handles/handle.h"
#include "ls/errors.h"

// Removes one file at a wipe level as TLSFile::RmvFile does; a failing step is
// recorded on err with the caller's summary.
bool LSRemoveFileAtLevel(TLSErrHandler* err, const std::wstring& path, int level, const wchar_t* summary);

// A file on its way out at a wipe level: checked, opened and overwritten; the
// flush of its last pass, the cut, the random name and the delete are still to
// come. It is held open without sharing: nobody else can open it meanwhile.
struct TLSPendingWipe {
  std::wstring longPath;
  DWORD attr = 0;
  TLSHandle file;
};

// Removes files at a wipe level as LSRemoveFileAtLevel does, a batch at a
// time: each file added is overwritten at once (without waiting for the disk
// on its last pass), and when the batch is full or on Finish its files are
// flushed and finished side by side, so that the disk is waited for a few
// times per batch instead of once per file. Every file's content still reaches
// the disk before that file is cut and its name goes. done(path,
// tag, removed) hears of each file when it is finished, with the tag it was
// added with.
class TLSWipeBatch {
 public:
  using TDone = std::function<void(const std::wstring& path, size_t tag, bool removed)>;
  TLSWipeBatch(TLSErrHandler* err, int level, const wchar_t* summary, TDone done);
  ~TLSWipeBatch();  // finishes what is pending
  TLSWipeBatch(const TLSWipeBatch&) = delete;
  TLSWipeBatch& operator=(const TLSWipeBatch&) = delete;

  void Add(const std::wstring& path, size_t tag = 0);
  // Flushes and finishes every pending file.
  void Finish();

 private:
  TLSErrHandler* err_;
  const int level_;
  const wchar_t* summary_;
  TDone done_;
  struct TItem {
    std::wstring path;
    size_t tag;
    std::unique_ptr<TLSPendingWipe> wipe;
  };
  std::vector<TItem> pending_;
  uint64_t pendingBytes_ = 0;
};
