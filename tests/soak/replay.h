// The inputs since the last power-on, kept as scenario steps, so that a
// failure can be replayed with `ufoni run`: press/release, wait N frames,
// wait N us, and the failing expectation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ufo::soak {

// Buttons as a mask: bit 0 = SW1 ... bit 3 = SW4.
using Buttons = std::uint8_t;

class ReplayLog {
 public:
  // A power-on with these buttons held.
  void power_on(Buttons held);
  // The buttons change to `held` (only the changed ones are written).
  void set_buttons(Buttons held);
  void wait_frame();
  void wait_us(std::uint64_t us);
  // A step written as it stands ("set score0 2").
  void line(const std::string& step);

  // The scenario text: a comment header, the steps, then the last lines.
  std::string scenario(const std::vector<std::string>& header, const std::vector<std::string>& tail) const;
  std::size_t steps() const { return steps_.size(); }

 private:
  void flush_frames();

  std::vector<std::string> steps_;
  Buttons held_ = 0;
  std::uint64_t pending_frames_ = 0;
};

}  // namespace ufo::soak
