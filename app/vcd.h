// Value change dump of the board's traced lines (the LCD bus inputs and the
// four button pins) in virtual time, nanosecond resolution.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "board/types.h"

namespace ufo::app {

// Which lines, and which stretch of time, a trace holds.
struct VcdOptions {
  board::Time from = 0;             // changes before it only set the levels dumped there
  board::Time to = UINT64_MAX;      // changes after it are left out; the dump ends there
  std::array<bool, board::kSignalCount> signals = all_signals();

  static std::array<bool, board::kSignalCount> all_signals() {
    std::array<bool, board::kSignalCount> all{};
    all.fill(true);
    return all;
  }
};

// "CLK,DAT,STR" (names in any case) to the set of lines; throws InputError
// naming the unknown name and the known ones.
std::array<bool, board::kSignalCount> parse_vcd_signals(std::string_view list);

class VcdWriter {
 public:
  // Writes the header and (from options.from on) the lines' levels at `start`.
  VcdWriter(std::ostream& out, board::Time start,
            const std::array<bool, board::kSignalCount>& levels, const VcdOptions& options = {});
  // A level change at t (picoseconds). Times that go backwards are written at
  // the last time; a "change" to the level a line already has is dropped.
  void change(board::Time t, board::Signal s, bool level);
  // Closes the dump with a last timestamp, so viewers show the final levels
  // up to `end`.
  void finish(board::Time end);

 private:
  void stamp(board::Time t);
  // The levels as they stand, at time t: the dump's start.
  void dump_levels(board::Time t);

  std::ostream& out_;
  std::array<bool, board::kSignalCount> levels_{};
  VcdOptions options_;
  std::uint64_t last_ns_ = 0;
  bool dumped_ = false;
  bool finished_ = false;
};

}  // namespace ufo::app
