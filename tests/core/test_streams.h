// Stream ends for tests: a source that remembers how much each read asked for
// (the tests of the memory bounds look at it), and a source and a sink that
// always fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ambrel/stream.h"

class CountingSource : public ambrel::ByteSource {
 public:
  explicit CountingSource(ambrel::ByteView bytes) : inner_(bytes) {}
  bool Read(uint8_t* data, size_t want, size_t* got) override {
    wants.push_back(want);
    return inner_.Read(data, want, got);
  }
  std::vector<size_t> wants;

 private:
  ambrel::MemorySource inner_;
};

struct FailingSource : ambrel::ByteSource {
  bool Read(uint8_t*, size_t, size_t*) override { return false; }
};

struct FailingSink : ambrel::ByteSink {
  bool Write(const uint8_t*, size_t) override { return false; }
};
