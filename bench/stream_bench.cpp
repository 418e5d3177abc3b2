// The stored-file stream's benchmark driver (run by bench/crypto_bench.sh):
// with a new box key, seals IN into OUT.amb and opens that into OUT.plain the
// way ambrel-cli stores and takes out a file (a temporary sibling, flushed to
// the disk, then renamed), and reports on stderr for each way the time and
// the peak resident memory of the data work alone (the high-water mark is
// reset before each):
//   "seal 1.02 s peak-data 9000 KiB open 1.10 s peak-data 9100 KiB"
//   stream_bench IN OUT
#include <chrono>
#include <cstdio>
#include <string>

#include "ambrel/crypto.h"
#include "ambrel/stream.h"
#include "files.h"
#include "peak_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One way through the stream; false (with a message) when it failed.
bool Run(const ambrel::BoxKey& key, bool seal, const cli::fs::path& from, const cli::fs::path& to) {
  cli::File in(from, "rb");
  cli::AtomicOutput sealed(to, false);
  cli::PlainOutput plain(to, cli::AtomicOutput::Durability::EachFile);
  if (!in || !(seal ? sealed.Open() : plain.Open())) return false;
  cli::FileSource source(in.get());
  cli::FileSink sink(sealed.get());
  const ambrel::StreamResult result =
      seal ? ambrel::EncryptStream(key, source, sink) : ambrel::DecryptStream(key, source, plain);
  std::string error;
  bool ok = result.ok() && (seal ? sealed.Commit(&error) : plain.TakeFinished()->Publish(&error));
  if (!ok)
    std::fprintf(stderr, "stream_bench: %s %s\n", ambrel::StreamErrorText(result.error), error.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stream_bench IN OUT\n");
    return 2;
  }
  if (!ambrel::CryptoInit()) return 1;
  const ambrel::BoxKey key = ambrel::BoxKey::Generate();
  const cli::fs::path in = argv[1];
  const std::string out = argv[2];
  const cli::fs::path sealed = out + ".amb", opened = out + ".plain";
  double took[2];
  long peak[2];
  for (int way = 0; way < 2; ++way) {
    benchpeak::ResetPeak();
    const auto start = Clock::now();
    if (!Run(key, way == 0, way == 0 ? in : sealed, way == 0 ? sealed : opened)) return 1;
    took[way] = Since(start);
    peak[way] = benchpeak::PeakKib();
  }
  std::fprintf(stderr, "seal %.3f s peak-data %ld KiB open %.3f s peak-data %ld KiB\n", took[0], peak[0],
               took[1], peak[1]);
  return 0;
}
