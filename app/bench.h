// Throughput of the engines: how fast each runs the firmware in virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/session.h"

namespace ufo::app {

struct BenchResult {
  std::string engine;
  double virtual_seconds = 0;
  double wall_seconds = 0;
  std::uint64_t work = 0;    // instructions (arm) or bus accesses (host)
  std::uint64_t frames = 0;
  std::vector<std::string> faults;  // the board's faults by kind, one line each
  std::string frozen;               // why the firmware froze, if it did
  std::uint64_t accesses = 0;  // device accesses the board answered
  std::optional<std::uint64_t> host_instructions;  // of the run, where the system counts them
};

// Runs the firmware from reset for `virtual_time` with no buttons held.
BenchResult bench_engine(const EngineChoice& choice, board::Time virtual_time);
void print_bench_table(std::ostream& out, const std::vector<BenchResult>& results);

}  // namespace ufo::app
