// Value change dump of the board's traced lines (the LCD bus inputs and the
// four button pins) in virtual time, nanosecond resolution.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "board/types.h"

namespace ufoni::app {

class VcdWriter {
 public:
  // Writes the header and the lines' levels at `start`.
  VcdWriter(std::ostream& out, board::Time start,
            const std::array<bool, board::kSignalCount>& levels);
  // A level change at t (picoseconds). Times that go backwards are written at
  // the last time; a "change" to the level a line already has is dropped.
  void change(board::Time t, board::Signal s, bool level);
  // Closes the dump with a last timestamp, so viewers show the final levels
  // up to `end`.
  void finish(board::Time end);

 private:
  void stamp(board::Time t);

  std::ostream& out_;
  std::array<bool, board::kSignalCount> levels_{};
  std::uint64_t last_ns_ = 0;
  bool finished_ = false;
};

}  // namespace ufoni::app
