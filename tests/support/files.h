// Small file helpers that the Windows tests share: whole files as text, files
// of a given size and age, what a folder tree holds, and a fresh folder per
// test program.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

bool PathExists(const std::wstring& path);
// Writes the whole file, replacing what was there.
bool WriteText(const std::wstring& path, const std::string& text);
// The whole file; empty when it cannot be read.
std::string ReadText(const std::wstring& path);
// A file of size bytes ('x') whose last change lies daysAgo days back.
bool WriteAgedFile(const std::wstring& path, size_t size, int daysAgo);
// The files below folder, as paths relative to it, in the file system's order;
// files named as in leftOut (a marker, say) are not listed.
std::vector<std::wstring> FilesBelow(const std::wstring& folder,
                                     const std::vector<std::wstring>& leftOut = {});
// "{temporary folder}\{name} {process id}" in its long form: a folder of this
// test program's own (not made here).
std::wstring TestFolder(const std::wstring& name);
