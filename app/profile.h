// `ufoni profile`: runs a scenario on the ARM engine with the profiler on the
// core and writes where the cycles went: a table on standard output (and an
// annotated source listing with --lines), speedscope and folded-stack files
// and a flame graph in the output directory.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/session.h"

namespace ufo::app {

struct ProfileOptions {
  std::string scenario;          // file, or - for standard input
  EngineChoice engine;           // kind must be "arm"
  bool fast_forward = true;      // off: a wait loop's cycles are the wait loop's
  std::string out_dir = ".";
  std::uint64_t from = 0;        // count from this frame's boundary (0: from reset)
  std::optional<std::uint64_t> to;  // up to this frame's boundary (default: the scenario's end)
  bool lines = false;            // the annotated source listing
  int rows = 20;
};

// Exit status as for `ufoni run`: 0 passed, 1 an expectation failed (the
// profile is written all the same). Throws InputError for bad input.
int profile_command(const ProfileOptions& options, std::ostream& out, std::ostream& progress);

}  // namespace ufo::app
