// The decrypting calls' side of a PlainSink (ambrel/plain_sink.h): the
// plaintext goes in as a ByteSink, and Finish commits or discards.
#pragma once

#include "ambrel/plain_sink.h"
#include "ambrel/stream.h"

namespace ambrel::detail {

class PlainSinkRun : public ByteSink {
 public:
  explicit PlainSinkRun(PlainSink& sink) : sink_(sink) {}
  // A run that never finished (an exception on the way) leaves nothing.
  ~PlainSinkRun() override {
    if (sink_.state_ == PlainSink::State::Open) Finish(false);
  }
  PlainSinkRun(const PlainSinkRun&) = delete;
  PlainSinkRun& operator=(const PlainSinkRun&) = delete;

  bool Write(const uint8_t* data, size_t size) override {
    return sink_.state_ == PlainSink::State::Open && sink_.Write(data, size);
  }

  // Commit when the whole input authenticated, else Discard. True when the
  // output was handed over; a sink that an earlier run finished commits no
  // more.
  bool Finish(bool authentic) {
    if (sink_.state_ != PlainSink::State::Open) return false;
    if (authentic && sink_.Commit()) {
      sink_.state_ = PlainSink::State::Committed;
      return true;
    }
    sink_.Discard();
    sink_.state_ = PlainSink::State::Discarded;
    return false;
  }

 private:
  PlainSink& sink_;
};

}  // namespace ambrel::detail
