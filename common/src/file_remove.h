// Inside the common library: the removal of one file at a wipe level, shared by
// TLSFile::RmvFile and the tree removal of TLSTree.
#pragma once

#include <string>

#include "ls/errors.h"

// Removes one file at a wipe level as TLSFile::RmvFile does; a failing step is
// recorded on err with the caller's summary.
bool LSRemoveFileAtLevel(TLSErrHandler* err, const std::wstring& path, int level, const wchar_t* summary);
