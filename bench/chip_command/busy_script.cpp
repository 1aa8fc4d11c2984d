// Writes 60 s of the chip benchmarks' busy stream as an `orbtool chip` script: the writes at the
// sample indices where the chip benchmark makes them, then the end line.
#include <cstdint>
#include <cstdio>

#include "bench/opl2/busy_stream.h"

namespace {

constexpr int rounds = 600;

struct ScriptWriter {
  std::FILE* file;
  uint64_t sample = 0;
  void write_register(uint8_t reg, uint8_t value) {
    std::fprintf(file, "%llu %02x %02x\n", static_cast<unsigned long long>(sample), reg, value);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCRIPT\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  ScriptWriter script{file};
  std::fprintf(file, "# 60 s of the chip benchmarks' busy stream, retriggered every 100 ms\n");
  busy_stream::program_busy(script);
  for (int round = 0; round < rounds; ++round) {
    script.sample = uint64_t(round) * busy_stream::samples_per_retrigger;
    busy_stream::retrigger(script, round);
  }
  std::fprintf(file, "%llu end\n", static_cast<unsigned long long>(rounds * busy_stream::samples_per_retrigger));
  if (std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
