/*
 * Builds a scenario text step by step: change appends the waits since the last step and then the
 * press or release, and text adds a header and the final waits. Both go through wait_to, which
 * advances a written position. change hands it the members and text hands it copies, so text can
 * be called in mid-recording and recording goes on.
 */
#include "app/scenario_recorder.h"

#include <cstdio>

namespace ufo::app {

void ScenarioRecorder::wait_to(std::string& out, std::uint64_t& at_frames, board::Time& offset,
                               std::uint64_t frames, board::Time now, board::Time boundary) const {
  if (frames > at_frames) {
    out += "wait " + std::to_string(frames - at_frames) + " frames\n";
    at_frames = frames;
    // A frame wait ends at a boundary, so time counts from zero again.
    offset = 0;
  }
  // offset holds the time already written, rounding included. A change 2.3 us after the boundary
  // writes 3 us; one at 2.8 us then writes no wait.
  if (now > boundary + offset) {
    // Microseconds, rounded up so that the step is never short of the moment.
    const board::Time us = (now - boundary - offset + board::kMicrosecond - 1) / board::kMicrosecond;
    out += "wait " + std::to_string(us) + " us\n";
    offset += us * board::kMicrosecond;
  }
}

void ScenarioRecorder::change(int button, bool held, std::uint64_t frames, board::Time now,
                              board::Time boundary) {
  wait_to(steps_, frames_, offset_, frames, now, boundary);
  steps_ += std::string(held ? "press" : "release") + " SW" + std::to_string(button) + "\n";
  ++changes_;
}

std::string ScenarioRecorder::text(std::uint64_t frames, board::Time now, board::Time boundary,
                                   const std::string& engine) const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(now) / board::kSecond);
  std::string out = "# Recorded by ufoni play on the " + engine + " engine: " + std::to_string(changes_) +
                    " button changes, " + std::to_string(frames) + " frames, " + seconds + " s.\n" +
                    "# Frame-keyed steps replay the same game on either engine; a \"us\" step is\n"
                    "# time since the last frame boundary (the end screen runs no frames).\n";
  out += steps_;
  std::uint64_t at_frames = frames_;
  board::Time offset = offset_;
  wait_to(out, at_frames, offset, frames, now, boundary);
  return out;
}

}  // namespace ufo::app
