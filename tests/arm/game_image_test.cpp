// The game image built by 'make firmware' on the ARM engine: boot through
// SystemInit, the tick measured from the image, a whole game without input,
// the end, and the fast-forward's exactness. A missing image is a failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/arm/arm_engine.h"

namespace ufo::engine::arm {
namespace {

using board::kMillisecond;

const std::string kElf = UFONI_FIRMWARE_ELF;

class GameImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kElf)) << "no firmware image at " << kElf << " (run make firmware)";
  }
  static std::uint32_t read_u32(const Engine& e, const char* name) {
    auto s = e.find_symbol(name);
    EXPECT_TRUE(s) << name;
    if (!s) return 0;
    auto b = e.read_memory(s->address, s->size ? std::min<std::uint32_t>(s->size, 4) : 4);
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < b.size(); ++i) v |= std::uint32_t(b[i]) << (8 * i);
    return v;
  }
  static void run_to_frame(Engine& e, std::uint64_t frame) {
    ASSERT_EQ(e.run({.frame = frame}), StopReason::kFrame)
        << state_name(e.state()) << " " << e.frozen_reason() << " at frame " << e.board().frame_count();
  }
};

TEST_F(GameImage, BootsThroughSystemInitToTheFullClock) {
  ArmEngine e(kElf, {});
  EXPECT_LT(e.core_clock_hz(), 48'000'000u);  // the reset clock
  e.run({.until = 5 * kMillisecond});
  EXPECT_EQ(e.state(), FirmwareState::kRunning) << e.frozen_reason();
  EXPECT_STREQ(e.board().mcg_mode(), "PEE");
  EXPECT_EQ(e.core_clock_hz(), 48'000'000u);
  EXPECT_EQ(e.board().core_clock_hz(), 48'000'000u);
}

TEST_F(GameImage, TickInterruptsComeEvery1000250Nanoseconds) {
  ArmEngine e(kElf, {});
  std::vector<board::Time> ticks;
  e.set_exception_hook([&](int irq, board::Time t) {
    EXPECT_EQ(irq, 17);
    ticks.push_back(t);
  });
  e.run({.until = 400 * kMillisecond});
  ASSERT_GT(ticks.size(), 300u);
  const board::Time period = 1'000'250'000;  // ps
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const auto d = static_cast<std::int64_t>(ticks[i] - ticks[i - 1]);
    // Taken at the first instruction boundary after the overflow: a few cycles of jitter.
    EXPECT_NEAR(d, static_cast<std::int64_t>(period), 200'000) << "tick " << i;
  }
  const double mean = double(ticks.back() - ticks.front()) / double(ticks.size() - 1);
  EXPECT_NEAR(mean, double(period), 1'000.0);
  EXPECT_EQ(read_u32(e, "my_time"), ticks.size());
}

TEST_F(GameImage, FramesLastAtLeastFiftyTicks) {
  ArmEngine e(kElf, {});
  run_to_frame(e, 2);
  std::uint32_t last = read_u32(e, "my_time");
  board::Time last_t = e.board().now();
  for (std::uint64_t f = 3; f < 25; ++f) {
    run_to_frame(e, f);
    const std::uint32_t now = read_u32(e, "my_time");
    EXPECT_GE(now - last, 50u) << "frame " << f;
    EXPECT_GE(e.board().now() - last_t, 50 * 1'000'250'000ull) << "frame " << f;
    last = now;
    last_t = e.board().now();
  }
}

TEST_F(GameImage, LcdBusMeetsTheDataSheetTimingWhilePlaying) {
  // The timing check is on in this engine: every pulse width and setup time
  // of the firmware's LCD bus, at 48 MHz, against the data-sheet table.
  ArmEngine e(kElf, {});
  for (std::uint64_t f = 1; f <= 60; ++f) {
    e.board().set_button(1, f % 20 < 8);
    e.board().set_button(3, f % 9 == 0);
    run_to_frame(e, f);
  }
  ASSERT_TRUE(e.board().faults().empty()) << e.board().faults().front().what;
  EXPECT_EQ(e.state(), FirmwareState::kRunning);
}

TEST_F(GameImage, UntouchedGameIsLostAtFrame784ThenSw4EndsIt) {
  ArmEngine e(kElf, {});
  run_to_frame(e, 783);
  EXPECT_EQ(read_u32(e, "GAME_ON") & 0xFF, 1u);
  run_to_frame(e, 784);
  EXPECT_EQ(read_u32(e, "GAME_ON") & 0xFF, 0u);
  EXPECT_EQ(read_u32(e, "konec") & 0xFF, 1u);
  EXPECT_EQ(read_u32(e, "vyhra") & 0xFF, 0u);

  // The end screen (its text composed in RAM for a little over a
  // millisecond per line) and the button polling after it have no quiet
  // stretch of a frame's wait: no more frames.
  e.run({.until = e.board().now() + 600 * kMillisecond});
  EXPECT_EQ(e.board().frame_count(), 784u);
  EXPECT_EQ(e.state(), FirmwareState::kRunning);
  int lit = 0;
  for (auto p : e.board().image()) lit += p;
  EXPECT_GT(lit, 100);  // the end screen's texts

  e.board().set_button(4, true);
  EXPECT_EQ(e.run({.until = e.board().now() + 500 * kMillisecond}), StopReason::kState);
  EXPECT_EQ(e.state(), FirmwareState::kEnded);
  e.board().set_button(4, false);
  lit = 0;
  for (auto p : e.board().image()) lit += p;
  EXPECT_EQ(lit, 0);  // cleared before main returned
  // The tick keeps counting in _exit.
  const std::uint32_t before = read_u32(e, "my_time");
  e.run({.until = e.board().now() + 100 * kMillisecond, .stop_on_state_change = false});
  EXPECT_GE(read_u32(e, "my_time") - before, 99u);
  // The stack stayed inside its kilobyte for the whole game.
  const auto c = e.counters();
  EXPECT_GE(c.lowest_sp, c.stack_limit);
  EXPECT_GT(c.stack_limit, 0u);
}

TEST_F(GameImage, FastForwardChangesNothingButTheWallTime) {
  EngineOptions on, off;
  on.fast_forward = true;
  off.fast_forward = false;
  ArmEngine a(kElf, on), b(kElf, off);
  for (std::uint64_t f = 1; f <= 60; ++f) {
    const bool fire = f % 9 == 0, left = (f / 20) % 2 == 1;
    for (ArmEngine* e : {&a, &b}) {
      e->board().set_button(3, fire);
      e->board().set_button(1, left);
      run_to_frame(*e, f);
    }
    ASSERT_EQ(a.board().now(), b.board().now()) << "frame " << f;
    ASSERT_EQ(a.counters().cycles, b.counters().cycles) << "frame " << f;
    ASSERT_EQ(a.counters().instructions, b.counters().instructions) << "frame " << f;
    ASSERT_EQ(a.board().image(), b.board().image()) << "frame " << f;
    ASSERT_EQ(read_u32(a, "my_time"), read_u32(b, "my_time"));
  }
  EXPECT_GT(a.counters().skipped_cycles, a.counters().cycles / 2);  // the waits were skipped
  EXPECT_EQ(b.counters().skipped_cycles, 0u);
}

}  // namespace
}  // namespace ufo::engine::arm
