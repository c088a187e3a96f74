/*
 * Maps wall-clock time to a virtual-time target along a line through two origins, one per clock,
 * which move together when the line has to restart. A stall or a pause restarts it, and
 * last_target_ keeps the result from going backwards. SpeedMeter separately measures the rate
 * achieved from a queue of samples.
 */
#include "app/pacer.h"

#include <cmath>

#include "app/errors.h"

namespace ufo::app {

Pacer::Pacer(double speed, board::Time virtual_start, Clock::time_point wall_start)
    : speed_(speed), virtual_origin_(virtual_start), wall_origin_(wall_start),
      last_target_(virtual_start) {
  // Written as a negation so that NaN, which fails every comparison, is rejected too.
  if (!(speed > 0.0) || !std::isfinite(speed) || speed > 1000.0) {
    throw InputError("--speed must be a number above 0 and at most 1000");
  }
}

board::Time Pacer::target(Clock::time_point now, board::Time virtual_now) {
  if (paused_) return last_target_;
  const double wall_ps =
      std::chrono::duration<double, std::pico>(now - wall_origin_).count();
  board::Time t = virtual_origin_ + static_cast<board::Time>(std::max(0.0, wall_ps * speed_));
  if (t > virtual_now + kMaxLead) {
    // The engine fell behind (slow machine, stall): continue from where it is
    // instead of rushing through the backlog.
    t = virtual_now + kMaxLead;
    // Moving both origins drops the backlog; otherwise later calls would still measure from the
    // old line.
    virtual_origin_ = t;
    wall_origin_ = now;
  }
  if (t < last_target_) t = last_target_;
  last_target_ = t;
  return t;
}

void Pacer::pause() { paused_ = true; }

void Pacer::resume(Clock::time_point now) {
  if (!paused_) return;
  paused_ = false;
  // Resume from the target reached before the pause.
  virtual_origin_ = last_target_;
  wall_origin_ = now;
}

SpeedMeter::SpeedMeter(board::Time virtual_start, Clock::time_point wall_start) {
  points_.push_back({wall_start, virtual_start});
}

double SpeedMeter::sample(Clock::time_point now, board::Time virtual_now) {
  // With samples at 0, 0.6, 1.2 and 1.8 s, the one at 0 goes and the rate spans 1.2 s.
  points_.push_back({now, virtual_now});
  while (points_.size() > 2 && now - points_[1].wall >= kWindow) points_.pop_front();
  const Point& first = points_.front();
  const double wall_ps = std::chrono::duration<double, std::pico>(now - first.wall).count();
  if (wall_ps <= 0.0) return 0.0;
  return static_cast<double>(virtual_now - first.virtual_time) / wall_ps;
}

}  // namespace ufo::app
