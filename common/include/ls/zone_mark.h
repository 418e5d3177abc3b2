// The Mark of the Web: the "Zone.Identifier" stream that browsers and mail
// programs put on what they download, which makes Office open it in Protected
// View and Windows ask before running it. Whatever this system makes out of a
// marked file (decrypted, unpacked) carries the same mark, as the system's own
// zip folder does; what it makes out of an unmarked file carries none.
#pragma once

#include <optional>
#include <string>

// The mark's content (nullopt when the file has none; a mark of more than
// 64 KiB is read as its first 64 KiB).
std::optional<std::string> LSReadZoneMark(const std::wstring& path);
// Gives the file that mark, or removes a mark it has when mark is nullopt.
// False when the stream could not be written or removed.
bool LSWriteZoneMark(const std::wstring& path, const std::optional<std::string>& mark);
// Gives target the mark of source, or none when source has none.
bool LSCopyZoneMark(const std::wstring& source, const std::wstring& target);
