// Stream ends for tests: a source that remembers how much each read asked for
// (the tests of the memory bounds look at it), a source and sinks that always
// fail, and a plain sink that counts how it was finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ambrel/plain_sink.h"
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

// Keeps nothing; writes succeed unless failWrite says otherwise (by the
// write's index from 0).
class CountingPlainSink : public ambrel::PlainSink {
 public:
  bool (*failWrite)(size_t index) = nullptr;
  size_t writes = 0, commits = 0, discards = 0;

 private:
  bool Write(const uint8_t*, size_t) override {
    const size_t index = writes++;
    return !(failWrite && failWrite(index));
  }
  bool Commit() override {
    ++commits;
    return true;
  }
  void Discard() override { ++discards; }
};

struct FailingPlainSink : CountingPlainSink {
  FailingPlainSink() {
    failWrite = [](size_t) { return true; };
  }
};

namespace teststreams {

// Bytes that differ from place to place and from seed to seed.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 12));
  return out;
}

// A fixed box key.
inline ambrel::BoxKey BoxKey() {
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(0x20 + i);
  return ambrel::BoxKey::FromBytes(bytes);
}

}  // namespace teststreams
