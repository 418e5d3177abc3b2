// The byte source and sink of the benchmarks: a stdio file read or written in
// the pieces the caller asks for.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ambrel/stream.h"

namespace benchio {

class FileSource : public ambrel::ByteSource {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  bool Read(uint8_t* data, size_t want, size_t* got) override {
    *got = std::fread(data, 1, want, f_);
    return *got == want || !std::ferror(f_);
  }

 private:
  std::FILE* f_;
};

class FileSink : public ambrel::ByteSink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  bool Write(const uint8_t* data, size_t size) override { return std::fwrite(data, 1, size, f_) == size; }

 private:
  std::FILE* f_;
};

}  // namespace benchio
