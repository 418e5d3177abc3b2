/*
 * Reads files through Win32 handles in bounded pieces. TLSFileReader either opens a path itself or
 * works on its own duplicate of a caller's handle. Every read goes through LSReadUpTo, which calls
 * ReadFile repeatedly until the request is filled or the file ends. ReadWhole sizes a string from
 * the file size and insists on getting exactly that many bytes. TLSCompareSink checks each written
 * block against the next bytes of an expected reader, and Same then confirms that reader has
 * nothing left over.
 */
#include "ls/file_reader.h"

#include <algorithm>
#include <cstring>

#include "ls/file.h"

namespace {

HANDLE OpenForReading(const std::wstring& path, const TLSFileReader::TOptions& options) {
  const std::wstring name = options.longPath ? LSLongPath(path) : path;
  return CreateFileW(name.c_str(), GENERIC_READ, options.share, nullptr, OPEN_EXISTING,
                     options.flagsAndAttributes, nullptr);
}

}  // namespace

TLSFileReader::TLSFileReader(const std::wstring& path, const TOptions& options)
    : file_(OpenForReading(path, options)), chunk_(std::clamp<size_t>(options.chunk, 1, MAXDWORD)) {}

TLSFileReader::TLSFileReader(HANDLE file, size_t chunk) : chunk_(std::clamp<size_t>(chunk, 1, MAXDWORD)) {
  HANDLE duplicate = nullptr;
  // The reader keeps its own duplicate, so closing it leaves the caller's handle open. If
  // duplication fails, file_ is never set and later reads fail.
  if (DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &duplicate, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    file_.reset(duplicate);
  }
}

bool LSReadUpTo(HANDLE file, uint8_t* data, size_t want, size_t* got, size_t chunk) {
  *got = 0;
  while (*got < want) {
    // For example, want 10 with chunk 4 asks for 4, then 4, then 2.
    const DWORD ask = static_cast<DWORD>(std::min(want - *got, chunk));
    DWORD read = 0;
    if (!ReadFile(file, data + *got, ask, &read, nullptr)) return false;
    // A zero-byte read means end of file. The loop stops and still returns true with *got short,
    // so callers must compare got themselves.
    if (read == 0) break;
    *got += read;
  }
  return true;
}

bool TLSFileReader::Read(uint8_t* data, size_t want, size_t* got) {
  return LSReadUpTo(file_.get(), data, want, got, chunk_);
}

bool TLSFileReader::ReadWhole(std::string* content, uint64_t maxBytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file_.get(), &size)) return false;
  // The limit is checked before resize, so an oversized file never allocates its content.
  if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  content->resize(static_cast<size_t>(size.QuadPart));
  size_t got = 0;
  if (!Read(reinterpret_cast<uint8_t*>(content->data()), content->size(), &got)) return false;
  // The file shrank between the size query and the read. Bytes added after the size query are not
  // read at all.
  if (got != content->size()) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

bool TLSCompareSink::Write(const uint8_t* data, size_t size) {
  buffer_.resize(size);
  size_t got = 0;
  // Once a mismatch is seen, same_ stays false and short-circuiting skips any further reads.
  same_ = same_ && expected_.Read(buffer_.data(), size, &got) && got == size &&
          std::memcmp(buffer_.data(), data, size) == 0;
  return same_;
}

bool TLSCompareSink::Same() {
  uint8_t extra;
  size_t got = 0;
  // It asks for one more byte: true only when the expected data ended exactly where the written
  // data did.
  return same_ && expected_.Read(&extra, 1, &got) && got == 0;
}
