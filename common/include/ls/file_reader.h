// Reading a file from its start to its end as the source of a stream.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/plain_sink.h"
#include "ambrel/stream.h"
#include "handles/handle.h"

// Compares what a decryption puts out with what a source gives, in order:
// Same(), once the decryption has ended, tells whether both held exactly the
// same bytes and the whole input authenticated. A difference stops the
// decryption (the write fails). It keeps nothing.
class TLSCompareSink : public ambrel::PlainSink {
 public:
  explicit TLSCompareSink(ambrel::ByteSource& expected) : expected_(expected) {}
  bool Same();

 private:
  bool Write(const uint8_t* data, size_t size) override;
  bool Commit() override { return true; }
  void Discard() override { same_ = false; }

  ambrel::ByteSource& expected_;
  std::vector<uint8_t> buffer_;
  bool same_ = true;
};

// Fills data with the next bytes of an open file, fewer than want only at its
// end, asking for at most chunk bytes per read; false (with GetLastError()
// set) when a read fails.
bool LSReadUpTo(HANDLE file, uint8_t* data, size_t want, size_t* got, size_t chunk);

class TLSFileReader : public ambrel::ByteSource {
 public:
  struct TOptions {
    // Others may read the file meanwhile but not write it: a file that another
    // program is still writing does not open.
    DWORD share = FILE_SHARE_READ;
    DWORD flagsAndAttributes = FILE_FLAG_SEQUENTIAL_SCAN;
    bool longPath = true;    // opened through LSLongPath (deep paths)
    size_t chunk = 1 << 20;  // the most one ReadFile call asks for (at most MAXDWORD)
  };

  explicit TLSFileReader(const std::wstring& path) : TLSFileReader(path, TOptions()) {}
  TLSFileReader(const std::wstring& path, const TOptions& options);
  // Reads through a duplicate of a handle the caller keeps open (it shares
  // that handle's file position), in pieces of at most chunk bytes.
  explicit TLSFileReader(HANDLE file, size_t chunk = 1 << 20);

  // False when the file did not open; GetLastError() then tells why.
  explicit operator bool() const { return static_cast<bool>(file_); }
  HANDLE Handle() const { return file_.get(); }

  // Fills data with the next bytes of the file, fewer than want only at its
  // end; false (with GetLastError() set) when a read fails.
  bool Read(uint8_t* data, size_t want, size_t* got) override;

  // The whole content of a small file, read before anything else. False with
  // GetLastError() set: ERROR_FILE_TOO_LARGE beyond maxBytes, ERROR_HANDLE_EOF
  // when the file ends before its size.
  bool ReadWhole(std::string* content, uint64_t maxBytes);

 private:
  TLSHandle file_;
  size_t chunk_;
};
