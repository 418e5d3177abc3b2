// Where a decrypting call puts plaintext before it knows that the whole input
// is authentic.
//
// A password file keeps the size of its plain file, so its content tag can be
// checked only at the end; a stored file can still turn out cut or extended
// after its last good chunk. Plaintext therefore exists before the verdict.
// The decrypting calls (DecryptCr2, DecryptStream) write only into a
// PlainSink, and they alone finish it: Commit once the whole input
// authenticated, Discard on every other outcome. A sink keeps what it is given
// where nobody else reaches it (a private temporary file, a buffer of its own)
// until Commit hands it over, and Discard wipes it. Write, Commit and Discard
// belong to the decrypting calls, so no caller can keep unauthenticated bytes
// by mistake.
//
// A sink takes one run: once committed or discarded it refuses further writes.
// Kinds: PlainBuffer (memory, here), PlainFile (a file, natively, here) and
// TLSPlainFile (a file on Windows, ls/atomic_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ambrel {

namespace detail {
class PlainSinkRun;
}  // namespace detail

class PlainSink {
 public:
  virtual ~PlainSink() = default;
  PlainSink(const PlainSink&) = delete;
  PlainSink& operator=(const PlainSink&) = delete;

  // After a run: the output was handed over (the whole input authenticated).
  bool committed() const { return state_ == State::Committed; }

 protected:
  PlainSink() = default;

 private:
  friend class detail::PlainSinkRun;
  // A kind overrides these privately: only the decrypting calls reach them.
  // Takes plaintext that may still turn out forged; false on an I/O error.
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  // Hands everything written over (e.g. renames the temporary file into
  // place). On failure nothing may be left, as after Discard.
  virtual bool Commit() = 0;
  // Destroys everything written: wiped, and a temporary file removed. May run
  // after a failed Commit; running twice does nothing more. A kind's
  // destructor does the same when no run finished it.
  virtual void Discard() = 0;

  enum class State { Open, Committed, Discarded };
  State state_ = State::Open;
};

// Plaintext in memory: *out receives it (appended) only on Commit. Until then
// it sits in a buffer of the sink's own that never moves without wiping what
// it leaves; Discard wipes it and leaves *out as it was.
class PlainBuffer : public PlainSink {
 public:
  // expected: room reserved up front (e.g. the plain size the input announces).
  explicit PlainBuffer(std::vector<uint8_t>* out, size_t expected = 0);
  ~PlainBuffer() override;

 private:
  bool Write(const uint8_t* data, size_t size) override;
  bool Commit() override;
  void Discard() override;

  std::vector<uint8_t>* out_;
  std::vector<uint8_t> pending_;
};

#ifndef _WIN32
// Plaintext into a file, natively: written to a temporary sibling
// "{target}.~{8 hex digits}.tmp", created new and readable by the user alone,
// which takes the target's name in one rename (flushed to the disk, with its
// folder) on Commit. Discard overwrites it with zeros and removes it; an
// existing target stays untouched until Commit.
class PlainFile : public PlainSink {
 public:
  explicit PlainFile(std::string target);
  ~PlainFile() override;

  // Creates the temporary file. False with errno set.
  bool Open();
  const std::string& target() const { return target_; }

 private:
  bool Write(const uint8_t* data, size_t size) override;
  bool Commit() override;
  void Discard() override;

  std::string target_;
  std::string temp_;  // empty once committed or removed
  int fd_ = -1;
};
#endif

}  // namespace ambrel
