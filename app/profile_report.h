// What `ufoni profile` writes from a profile: the table of the hottest
// functions, an annotated source listing, the speedscope file, folded
// stacks for flame-graph tools, and a flame graph drawn as SVG.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/arm/profile/call_profiler.h"
#include "engine/arm/profile/function_map.h"
#include "engine/arm/profile/source_lines.h"

namespace ufo::app {

using engine::arm::profile::FunctionMap;
using engine::arm::profile::Profile;
using engine::arm::profile::SourceLines;

struct ProfileSummary {
  std::uint64_t frames = 0;       // frames profiled (0: none counted)
  std::uint32_t core_hz = 48'000'000;
};

// The top `rows` functions by self cycles, then lines for idle time and for
// interrupts, and the totals.
void write_profile_table(std::ostream& out, const Profile& profile, const ProfileSummary& summary, int rows = 20);
// Each source line of the `functions` hottest functions (by self cycles)
// with the cycles of its instructions, beside the source text when the file
// is readable.
void write_line_listing(std::ostream& out, const Profile& profile, const FunctionMap& map,
                        const SourceLines& lines, int functions = 5);
// speedscope's file format: one sampled profile, a sample per call stack
// weighted by its cycles.
void write_speedscope(std::ostream& out, const Profile& profile, const std::string& name,
                      const FunctionMap& map, const SourceLines* lines);
// "a;b;c cycles", one line per call stack with cycles of its own.
void write_folded(std::ostream& out, const Profile& profile);
// A flame graph of the busy cycles (idle time is left out, and said so):
// the root at the bottom, each stack as wide as its cycles.
void write_flame_svg(std::ostream& out, const Profile& profile, const std::string& title);

}  // namespace ufo::app
