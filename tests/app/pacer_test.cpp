#include "app/pacer.h"

#include <gtest/gtest.h>

#include "app/errors.h"

namespace ufo::app {
namespace {

using namespace std::chrono_literals;
using board::kMillisecond;

TEST(Pacer, FollowsTheWallClockScaledBySpeed) {
  const Pacer::Clock::time_point w0{};
  Pacer real(1.0, 5 * kMillisecond, w0);
  EXPECT_EQ(real.target(w0 + 20ms, 5 * kMillisecond), 25 * kMillisecond);
  Pacer fast(2.5, 0, w0);
  EXPECT_EQ(fast.target(w0 + 20ms, 0), 50 * kMillisecond);
}

TEST(Pacer, PauseFreezesAndResumeContinuesFromThere) {
  const Pacer::Clock::time_point w0{};
  Pacer p(1.0, 0, w0);
  EXPECT_EQ(p.target(w0 + 30ms, 0), 30 * kMillisecond);
  p.pause();
  EXPECT_EQ(p.target(w0 + 90ms, 30 * kMillisecond), 30 * kMillisecond);
  p.resume(w0 + 1s);
  EXPECT_EQ(p.target(w0 + 1s + 10ms, 30 * kMillisecond), 40 * kMillisecond);
}

TEST(Pacer, DoesNotRushThroughABacklog) {
  const Pacer::Clock::time_point w0{};
  Pacer p(1.0, 0, w0);
  // The engine stands at 0 after a 5 s stall: it gets a bounded step, and
  // pacing continues from there instead of 5 s of catching up.
  EXPECT_EQ(p.target(w0 + 5s, 0), Pacer::kMaxLead);
  EXPECT_EQ(p.target(w0 + 5s + 20ms, Pacer::kMaxLead), Pacer::kMaxLead + 20 * kMillisecond);
}

TEST(Pacer, RefusesSpeedsThatAreNotPositive) {
  for (double speed : {0.0, -1.0, 1e9}) EXPECT_THROW(Pacer(speed, 0, {}), InputError) << speed;
}

TEST(SpeedMeter, MeasuresVirtualOverWallTimeInTheLastSecond) {
  const SpeedMeter::Clock::time_point t0{};
  SpeedMeter meter(0, t0);
  // Three times real time for two seconds, then real time.
  board::Time v = 0;
  double speed = 0;
  for (int ms = 10; ms <= 2000; ms += 10) speed = meter.sample(t0 + std::chrono::milliseconds(ms), v += 30 * board::kMillisecond);
  EXPECT_NEAR(speed, 3.0, 0.01);
  for (int ms = 2010; ms <= 3500; ms += 10) speed = meter.sample(t0 + std::chrono::milliseconds(ms), v += 10 * board::kMillisecond);
  EXPECT_NEAR(speed, 1.0, 0.05);  // the older, faster second is forgotten
}

}  // namespace
}  // namespace ufo::app
