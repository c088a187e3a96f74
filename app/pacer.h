// Paces virtual time to the wall clock for play: the virtual time the
// firmware should have reached at a given wall-clock moment, scaled by the
// speed, with pauses, and without trying to catch up after a long stall.
#pragma once

#include <chrono>
#include <deque>

#include "board/types.h"

namespace ufo::app {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  // speed 1 is real time, 2 twice as fast. Throws InputError unless speed > 0.
  Pacer(double speed, board::Time virtual_start, Clock::time_point wall_start);

  // The virtual time to run to at `now`: never less than the last target,
  // never more than max_lead ahead of where the engine stands.
  board::Time target(Clock::time_point now, board::Time virtual_now);

  void pause();
  void resume(Clock::time_point now);
  bool paused() const { return paused_; }
  double speed() const { return speed_; }

  // Largest virtual step handed out at once; a slower machine lets the game
  // run slower rather than in bursts.
  static constexpr board::Time kMaxLead = 100 * board::kMillisecond;

 private:
  double speed_;
  board::Time virtual_origin_;
  Clock::time_point wall_origin_;
  board::Time last_target_;
  bool paused_ = false;
};

// The speed actually reached: virtual time over wall time across the last
// second or so, which a slow engine or machine keeps below the one asked for.
class SpeedMeter {
 public:
  using Clock = std::chrono::steady_clock;
  SpeedMeter(board::Time virtual_start, Clock::time_point wall_start);
  // Notes where virtual time stands at `now`; returns the speed over the window.
  double sample(Clock::time_point now, board::Time virtual_now);

  static constexpr Clock::duration kWindow = std::chrono::seconds(1);

 private:
  struct Point {
    Clock::time_point wall;
    board::Time virtual_time;
  };
  std::deque<Point> points_;
};

}  // namespace ufo::app
