// Runs a libFuzzer target without libFuzzer: every seed of its corpus folder,
// then a fixed number of deterministic mutations of them. It makes the fuzz
// targets regression tests under the native sanitizer build; real fuzzing
// builds the same targets with clang's -fsanitize=fuzzer (AMBREL_LIBFUZZER).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Mutate(const Bytes& seed, std::mt19937& rng) {
  Bytes out = seed;
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    const size_t at = out.empty() ? 0 : rng() % (out.size() + 1);
    switch (rng() % 5) {
      case 0:  // flip a byte
        if (!out.empty()) out[rng() % out.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // insert a random byte
        out.insert(out.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
        break;
      case 2:  // erase a run
        if (!out.empty()) {
          const size_t from = rng() % out.size();
          const size_t n = std::min<size_t>(out.size() - from, 1 + rng() % 16);
          out.erase(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(from + n));
        }
        break;
      case 3:  // duplicate a run
        if (!out.empty()) {
          const size_t from = rng() % out.size();
          const size_t n = std::min<size_t>(out.size() - from, 1 + rng() % 32);
          Bytes run(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(from + n));
          out.insert(out.begin() + static_cast<long>(at), run.begin(), run.end());
        }
        break;
      default:  // an interesting character
        static const uint8_t interesting[] = {'<', '>',  '&', ';',  '"',  '\'', '/', '#', 'x',
                                              ' ', '\t', 0,   0xFF, 0xC3, '=',  '!', '-', '?'};
        out.insert(out.begin() + static_cast<long>(at), interesting[rng() % sizeof interesting]);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [ITERATIONS]\n", argv[0]);
    return 2;
  }
  const long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
  std::vector<Bytes> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  seeds.emplace_back();
  for (const Bytes& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  std::mt19937 rng(12345);
  for (long i = 0; i < iterations; ++i) {
    const Bytes input = Mutate(seeds[rng() % seeds.size()], rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds, %ld mutations: no failure\n", seeds.size(), iterations);
  return 0;
}
