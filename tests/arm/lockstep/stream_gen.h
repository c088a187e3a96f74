// Seeded random instruction streams for the differential tests: every
// ARMv6-M encoding class, operands steered to the flag edge cases (shift
// amounts of 0, 32 and more, LSR/ASR #0, ROR by multiples of 32, carries
// into SBCS/ADCS), loads and stores at aligned, unaligned, unmapped and
// flash addresses, branches that stay inside the stream, and streams that
// fault. A stream is a small flash image plus the start state; it never
// contains an UNPREDICTABLE encoding.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tests/arm/lockstep/unicorn_ref.h"

namespace ufo::lockstep {

struct Stream {
  static constexpr std::uint32_t kFlashSize = 0x1000;  // both cores map this much flash for a stream
  static constexpr std::uint32_t kCodeBase = 0x400;
  static constexpr std::uint32_t kHandler = 0x200;  // every vector's target: "b ."
  std::vector<std::uint8_t> flash;  // vector table, handler, code, literal pool
  std::vector<std::uint8_t> ram;    // random contents
  CpuState start;
  std::uint32_t end_pc = 0;     // the "b ." that ends the stream
  std::uint32_t code_end = 0;   // the first address after the code
  unsigned max_steps = 0;       // branches may loop: stop after this many
};

struct StreamOptions {
  unsigned length = 24;             // random instructions (plus the loads that set up their operands)
  bool even_branch_targets = true;  // BX/BLX/POP now and then to an address with bit 0 clear
};

Stream generate_stream(std::uint64_t seed, StreamOptions options = {});
// The same from raw bytes (the fuzzer's input): the bytes choose the
// length (options.length is not used) and every choice while they last.
Stream generate_stream(std::span<const std::uint8_t> bytes, StreamOptions options = {});

}  // namespace ufo::lockstep
