// The host engine and the ARM engine in one process, stepped frame by frame
// with the same buttons: the display must be the same at every boundary.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "engine/arm/arm_engine.h"

namespace ufo::engine {
namespace {

const std::string kElf = UFONI_FIRMWARE_ELF;

struct Buttons {
  bool sw[5] = {};
};

void compare_frames(std::uint64_t frames, const std::function<Buttons(std::uint64_t)>& pattern) {
  ASSERT_TRUE(std::filesystem::exists(kElf)) << "no firmware image at " << kElf << " (run make firmware)";
  auto host = make_host_engine();
  auto arm = make_arm_engine(kElf);
  for (std::uint64_t f = 1; f <= frames; ++f) {
    const Buttons b = pattern(f);
    for (Engine* e : {host.get(), arm.get()}) {
      for (int k = 1; k <= 4; ++k) e->board().set_button(k, b.sw[k]);
      const StopReason why = e->run({.frame = f});
      ASSERT_EQ(why, StopReason::kFrame) << e->name() << " at frame " << f << ": " << state_name(e->state())
                                         << " " << e->frozen_reason();
    }
    ASSERT_EQ(host->board().image(), arm->board().image()) << "display differs at frame " << f;
  }
  // The end screen (or whatever follows): same picture after a while too.
  for (Engine* e : {host.get(), arm.get()}) e->run({.until = e->board().now() + 300 * board::kMillisecond});
  EXPECT_EQ(host->board().image(), arm->board().image()) << "display differs after the last frame";
  EXPECT_EQ(host->board().frame_count(), arm->board().frame_count()) << "frames counted after the last";
}

TEST(CrossEngine, NoInputGameShowsTheSameDisplayEveryFrame) {
  compare_frames(784, [](std::uint64_t) { return Buttons{}; });
}

TEST(CrossEngine, HeldButtonPatternShowsTheSameDisplayEveryFrame) {
  // Left, then right, firing on and off: moves, shots, hits and the panel.
  compare_frames(400, [](std::uint64_t f) {
    Buttons b;
    b.sw[1] = f % 60 < 25;
    b.sw[2] = f % 60 >= 30 && f % 60 < 55;
    b.sw[3] = f % 5 < 2;
    return b;
  });
}

// A frame's work (its boundary to the main thread's last access before the
// wait) and its period (boundary to boundary), averaged over the no-input
// game: the host engine's costs per access and per clock read are set so
// that time-keyed steps land about where they do on the ARM engine.
struct FrameTimes {
  double work_ms = 0, period_ms = 0;
};

FrameTimes average_frame(Engine& e, std::uint64_t frames) {
  board::Time start = 0, work = 0, period = 0;
  std::uint64_t counted = 0;
  for (std::uint64_t f = 1; f <= frames; ++f) {
    if (e.run({.frame = f}) != StopReason::kFrame) break;
    // Stopped at the boundary, before the access that ends the wait.
    const board::Time now = e.board().now();
    if (f >= 3) {  // from the second whole frame on: the first follows the start-up
      work += e.board().work_end() - start;
      period += now - start;
      ++counted;
    }
    start = now;
  }
  if (counted == 0) return {};
  return {static_cast<double>(work) / static_cast<double>(counted) / board::kMillisecond,
          static_cast<double>(period) / static_cast<double>(counted) / board::kMillisecond};
}

TEST(CrossEngine, FrameWorkAndPeriodAgreeWithinTwoPercent) {
  ASSERT_TRUE(std::filesystem::exists(kElf)) << "no firmware image at " << kElf << " (run make firmware)";
  auto host = make_host_engine();
  auto arm = make_arm_engine(kElf);
  const FrameTimes h = average_frame(*host, 784), a = average_frame(*arm, 784);
  std::printf("frame work: host %.3f ms, arm %.3f ms; period: host %.3f ms, arm %.3f ms\n", h.work_ms, a.work_ms,
              h.period_ms, a.period_ms);
  EXPECT_NEAR(h.work_ms / a.work_ms, 1.0, 0.02) << h.work_ms << " ms against " << a.work_ms << " ms";
  EXPECT_NEAR(h.period_ms / a.period_ms, 1.0, 0.02) << h.period_ms << " ms against " << a.period_ms << " ms";
}

}  // namespace
}  // namespace ufo::engine
