// The host engine and the ARM engine in one process, stepped frame by frame
// with the same buttons: the display must be the same at every boundary.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/arm/arm_engine.h"

namespace ufoni::engine {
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

}  // namespace
}  // namespace ufoni::engine
