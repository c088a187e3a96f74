// What a player pressed, as a scenario that replays the game: each button
// change keyed to the frame boundary it was made at ("wait N frames"), and
// where no frames run (the end screen) to the time since the last boundary
// ("wait N us"). The firmware reads the buttons once a frame, after a
// boundary, so the frame-keyed steps replay the same game on either engine.
#pragma once

#include <cstdint>
#include <string>

#include "board/types.h"

namespace ufo::app {

class ScenarioRecorder {
 public:
  // A button (1..4) changed at this frame count and virtual time; `boundary`
  // is the virtual time of the boundary that frame count was reached at.
  void change(int button, bool held, std::uint64_t frames, board::Time now, board::Time boundary);
  // The scenario, ending with the waits up to where play ended.
  std::string text(std::uint64_t frames, board::Time now, board::Time boundary, const std::string& engine) const;

 private:
  // The waits from the last step to (frames, now).
  void wait_to(std::string& out, std::uint64_t& at_frames, board::Time& offset, std::uint64_t frames,
               board::Time now, board::Time boundary) const;

  std::string steps_;
  std::uint64_t frames_ = 0;     // frame count at the last step
  board::Time offset_ = 0;       // time after that frame's boundary at the last step
  int changes_ = 0;
};

}  // namespace ufo::app
