// Differential fuzz target of the own ARMv6-M core: the input's bytes steer
// a random instruction stream (see tests/arm/lockstep/stream_gen.h), which
// runs on the core and on Unicorn in lockstep; any disagreement with the
// reference or the architecture is a crash with the whole report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tests/arm/lockstep/stream_lockstep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ufo::lockstep::StreamChecker checker;
  static ufo::lockstep::StreamStats stats;
  const ufo::lockstep::StreamOptions options;  // branches to even addresses included
  const auto stream = ufo::lockstep::generate_stream(std::span<const std::uint8_t>(data, size), options);
  const std::string diff = checker.run(stream, stats);
  if (!diff.empty()) {
    std::fprintf(stderr, "core and reference disagree: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
