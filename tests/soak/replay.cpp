/*
 * Records the player's input as scenario steps that can reproduce a failure. Frames are only
 * counted at first and become a single wait line when another step follows, which keeps the steps
 * in order. power_on() discards the earlier steps, so a scenario covers only the time since the
 * last power-on.
 */
#include "tests/soak/replay.h"

namespace ufo::soak {

void ReplayLog::power_on(Buttons held) {
  steps_.clear();
  pending_frames_ = 0;
  held_ = 0;
  // Pressed before the first run: the firmware sees them from reset on.
  set_buttons(held);
}

void ReplayLog::set_buttons(Buttons held) {
  // Returning before the flush lets frames with unchanged buttons add up in one wait.
  if (held == held_) return;
  flush_frames();
  for (int b = 0; b < 4; ++b) {
    const bool was = (held_ >> b) & 1;
    const bool is = (held >> b) & 1;
    if (was != is) steps_.push_back((is ? "press SW" : "release SW") + std::to_string(b + 1));
  }
  held_ = held;
}

void ReplayLog::wait_frame() { ++pending_frames_; }

void ReplayLog::wait_us(std::uint64_t us) {
  flush_frames();
  steps_.push_back("wait " + std::to_string(us) + " us");
}

void ReplayLog::line(const std::string& step) {
  flush_frames();
  steps_.push_back(step);
}

void ReplayLog::flush_frames() {
  if (pending_frames_ == 0) return;
  steps_.push_back("wait " + std::to_string(pending_frames_) + " frames");
  pending_frames_ = 0;
}

std::string ReplayLog::scenario(const std::vector<std::string>& header,
                                const std::vector<std::string>& tail) const {
  std::string out;
  for (const auto& h : header) out += "# " + h + "\n";
  for (const auto& s : steps_) out += s + "\n";
  // Adds the frames still being counted without resetting them, as this method is const.
  if (pending_frames_ > 0) out += "wait " + std::to_string(pending_frames_) + " frames\n";
  for (const auto& t : tail) out += t + "\n";
  return out;
}

}  // namespace ufo::soak
