// The password file's benchmark driver (run by bench/cr2_bench.sh): encrypts
// or decrypts one file the way the crypt library does, and reports on stderr
// how long the password key took, how long the data took, and the peak memory
// up to the password key (Argon2id's memory) and of the data work alone (the
// Argon2 memory is freed before it starts; the high-water mark is reset).
//
//   cr2_bench encrypt PLAIN OUT PASSWORD_FILE [--kdf-m KIB] [--kdf-t N] [--threads N]
//   cr2_bench decrypt IN OUT PASSWORD_FILE [--threads N]
//   cr2_bench unlock IN PASSWORD_FILE
//   cr2_bench speed          (libgcrypt's AES-256-CTR, HMAC-SHA256 and AES-256-GCM on one thread)
//
// Decrypting writes "OUT.~cr2.tmp" and renames it to OUT only when the file
// verified; otherwise the temporary file is wiped and removed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gcrypt.h>
#include <sys/resource.h>

#include "ambrel/cr2.h"
#include "ambrel/keyfile.h"
#include "peak_memory.h"
#include "stdio_streams.h"

namespace {

using benchio::FileSink;
using benchio::FileSource;
using benchpeak::PeakKib;
using benchpeak::ResetPeak;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of this process so far (user and system), in seconds.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string ReadPassword(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// One-thread throughput of the primitives, in GB/s: the floor under the data work.
int Speed() {
  ambrel::CryptoInit();
  std::vector<uint8_t> data(256 << 20, 0x5A);
  const uint8_t key[32] = {1};
  const auto rate = [&](Clock::time_point start) { return data.size() / Since(start) / 1e9; };
  gcry_cipher_hd_t c = nullptr;
  gcry_cipher_open(&c, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CTR, 0);
  gcry_cipher_setkey(c, key, sizeof key);
  auto start = Clock::now();
  gcry_cipher_encrypt(c, data.data(), data.size(), nullptr, 0);
  std::printf("AES-256-CTR  %.2f GB/s\n", rate(start));
  gcry_cipher_close(c);
  gcry_md_hd_t h = nullptr;
  gcry_md_open(&h, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
  gcry_md_setkey(h, key, sizeof key);
  start = Clock::now();
  gcry_md_write(h, data.data(), data.size());
  gcry_md_read(h, GCRY_MD_SHA256);
  std::printf("HMAC-SHA256  %.2f GB/s\n", rate(start));
  gcry_md_close(h);
  gcry_cipher_open(&c, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  gcry_cipher_setkey(c, key, sizeof key);
  gcry_cipher_setiv(c, key, 12);
  start = Clock::now();
  gcry_cipher_encrypt(c, data.data(), data.size(), nullptr, 0);
  std::printf("AES-256-GCM  %.2f GB/s\n", rate(start));
  gcry_cipher_close(c);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: cr2_bench encrypt PLAIN OUT PASSWORD_FILE [--kdf-m KIB] [--kdf-t N] [--threads N]\n"
               "       cr2_bench decrypt IN OUT PASSWORD_FILE [--threads N]\n"
               "       cr2_bench unlock IN PASSWORD_FILE\n"
               "       cr2_bench speed\n");
  return 2;
}

int Failed(const char* what, ambrel::Cr2Error error) {
  std::fprintf(stderr, "%s: %s\n", what, ambrel::Cr2ErrorText(error));
  return 1;
}

// Finds, parses and opens the record of the file at path: the steps before the data.
ambrel::Cr2Error OpenRecord(const char* path, const std::string& password, ambrel::Cr2FileKey* key,
                            double* kdfSeconds, double* kdfCpu) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return ambrel::Cr2Error::ReadFailed;
  fseeko(f, 0, SEEK_END);
  const uint64_t size = static_cast<uint64_t>(ftello(f));
  std::vector<uint8_t> tail(std::min<uint64_t>(size, ambrel::kCr2TailSize));
  fseeko(f, static_cast<off_t>(size - tail.size()), SEEK_SET);
  const bool read = std::fread(tail.data(), 1, tail.size(), f) == tail.size();
  std::fclose(f);
  if (!read) return ambrel::Cr2Error::ReadFailed;
  ambrel::Cr2Found found;
  ambrel::Cr2Record record;
  ambrel::Cr2Error error = ambrel::FindCr2Record(tail, size, &found);
  if (error == ambrel::Cr2Error::Ok && found.old) error = ambrel::Cr2Error::Unsupported;  // not here
  if (error == ambrel::Cr2Error::Ok)
    error = ambrel::ParseCr2Record(ambrel::ByteView(tail).last(ambrel::kCr2RecordSize), &record);
  if (error == ambrel::Cr2Error::Ok) error = ambrel::CheckCr2FileSize(record, size);
  if (error != ambrel::Cr2Error::Ok) return error;
  const auto start = Clock::now();
  const double cpu = CpuSeconds();
  ambrel::Cr2PasswordKey passwordKey;
  error = ambrel::Cr2PasswordKey::ForRecord({password}, record, &passwordKey);
  if (error == ambrel::Cr2Error::Ok) error = ambrel::Cr2FileKey::Open(record, passwordKey, key);
  *kdfSeconds = Since(start);
  *kdfCpu = CpuSeconds() - cpu;
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "speed")) return Speed();
  if (argc < 4) return Usage();
  const std::string command = argv[1];
  ambrel::KdfParams kdf = ambrel::kDefaultKdfParams;
  ambrel::Cr2Options options;
  for (int i = 4; i + 1 < argc; i += 2) {
    const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--kdf-m"))
      kdf.m_cost_kib = static_cast<uint32_t>(value);
    else if (!std::strcmp(argv[i], "--kdf-t"))
      kdf.t_cost = static_cast<uint32_t>(value);
    else if (!std::strcmp(argv[i], "--threads"))
      options.threads = static_cast<unsigned>(value);
  }

  if (command == "unlock") {
    ambrel::Cr2FileKey key;
    double kdfSeconds = 0, kdfCpu = 0;
    const ambrel::Cr2Error error = OpenRecord(argv[2], ReadPassword(argv[3]), &key, &kdfSeconds, &kdfCpu);
    if (error != ambrel::Cr2Error::Ok) return Failed("unlock", error);
    std::fprintf(stderr, "kdf %.3f s kdf-cpu %.3f s\n", kdfSeconds, kdfCpu);
    return 0;
  }
  if (argc < 5 || (command != "encrypt" && command != "decrypt")) return Usage();
  const std::string password = ReadPassword(argv[4]);

  if (command == "encrypt") {
    auto start = Clock::now();
    const double cpu = CpuSeconds();
    ambrel::Cr2PasswordKey key;
    ambrel::Cr2Error error = ambrel::Cr2PasswordKey::Create({password}, kdf, &key);
    if (error != ambrel::Cr2Error::Ok) return Failed("password key", error);
    const double kdfSeconds = Since(start), kdfCpu = CpuSeconds() - cpu;
    std::FILE* in = std::fopen(argv[2], "rb");
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!in || !out) return Failed("open", ambrel::Cr2Error::ReadFailed);
    const long kdfPeak = PeakKib();
    ResetPeak();
    start = Clock::now();
    ambrel::Cr2Info info;
    info.path = argv[2];
    info.timeStamp = "bench";
    FileSource source(in);
    FileSink sink(out);
    const ambrel::Cr2Result result = ambrel::EncryptCr2(key, info, source, sink, options);
    const bool closed = std::fclose(out) == 0;
    std::fclose(in);
    if (!result.ok()) return Failed("encrypt", result.error);
    if (!closed) return Failed("encrypt", ambrel::Cr2Error::WriteFailed);
    std::fprintf(stderr, "kdf %.3f s kdf-cpu %.3f s data %.3f s peak-data %ld KiB peak-kdf %ld KiB\n",
                 kdfSeconds, kdfCpu, Since(start), PeakKib(), kdfPeak);
    return 0;
  }

  ambrel::Cr2FileKey key;
  double kdfSeconds = 0, kdfCpu = 0;
  const ambrel::Cr2Error error = OpenRecord(argv[2], password, &key, &kdfSeconds, &kdfCpu);
  if (error != ambrel::Cr2Error::Ok) return Failed("open", error);
  std::FILE* in = std::fopen(argv[2], "rb");
  ambrel::PlainFile out(argv[3]);  // the plain file appears only once the whole file verified
  if (!in || !out.Open()) return Failed("open", ambrel::Cr2Error::ReadFailed);
  const long kdfPeak = PeakKib();
  ResetPeak();
  const auto start = Clock::now();
  FileSource source(in);
  const ambrel::Cr2Result result = ambrel::DecryptCr2(key, source, &out, options);
  std::fclose(in);
  if (!result.ok()) return Failed("decrypt", result.error);
  std::fprintf(stderr, "kdf %.3f s kdf-cpu %.3f s data %.3f s peak-data %ld KiB peak-kdf %ld KiB\n",
               kdfSeconds, kdfCpu, Since(start), PeakKib(), kdfPeak);
  return 0;
}
