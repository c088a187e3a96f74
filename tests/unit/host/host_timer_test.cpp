// The millisecond clock as the host engine runs it: tick period, delivery of
// the interrupt between accesses of the main thread, and the handler.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/host/host_engine.h"
#include "system_MKL25Z4.h"
#include "tests/unit/host/host_test_support.h"
#include "timer.h"

namespace ufo::engine::host {
namespace {

using board::kMicrosecond;
using board::kMillisecond;
using board::kNanosecond;
using board::Time;
using testing::read_var;
using testing::write_var;

// 4001 / 4,000,000 s is 1.00025 ms, so fifty ticks take 50.0125 ms.
constexpr Time kTick = 1'000'250 * kNanosecond;  // 4001 counts of a 4 MHz clock

class HostTick : public ::testing::Test {
 protected:
  HostTick() : engine_(make_host_engine_concrete()) {
    engine_->reset_halted();
    // Every interrupt entry is logged with its board time, so tests can compare the log with the
    // count the handler keeps.
    engine_->set_interrupt_hook([this](int irq, Time t) {
      EXPECT_EQ(irq, kTickIrq);
      entries_.push_back(t);
    });
  }

  void start_clock() {
    // Firmware code that touches registers has to run inside call(): a register access with no
    // engine throws.
    engine_->call([] {
      SystemInit();
      TimerInit();
    });
    // Read after TimerInit has returned, so slightly later than the counter's start; tests
    // therefore allow a microsecond on the first tick.
    started_ = engine_->board().now();
  }

  void let_time_pass(Time duration) {
    engine_->run({.until = engine_->board().now() + duration, .stop_on_state_change = false});
  }

  std::uint32_t ticks() const { return read_var<std::uint32_t>(*engine_, "my_time"); }

  std::unique_ptr<HostEngine> engine_;
  std::vector<Time> entries_;
  Time started_ = 0;
};

TEST_F(HostTick, FiftyTicksTakeFiftyPointZeroOneTwoFiveMilliseconds) {
  start_clock();
  let_time_pass(60 * kMillisecond);
  // Fifty periods lie between entries 0 and 50, so 51 entries are needed; 60 ms holds 59 ticks.
  ASSERT_GE(entries_.size(), 51u);
  EXPECT_EQ(entries_[50] - entries_[0], 50 * kTick);
  for (std::size_t i = 1; i < entries_.size(); ++i) EXPECT_EQ(entries_[i] - entries_[i - 1], kTick) << i;
  EXPECT_NEAR(static_cast<double>(entries_[0] - started_), static_cast<double>(kTick), kMicrosecond)
      << "the first tick comes one period after the counter starts";
  EXPECT_EQ(ticks(), entries_.size());
}

TEST_F(HostTick, MainThreadSpinningOnGetTimeSeesEveryTick) {
  start_clock();
  Time ended = 0;
  engine_->call([&] {
    const std::uint32_t start = Get_Time();
    // The reads in Get_Time are the accesses between which the interrupt can be delivered. The
    // unsigned difference stays right even if the count wraps during the wait.
    while (Get_Time() - start < 50u) {
    }
    ended = engine_->board().now();
  });
  EXPECT_EQ(ticks(), 50u);
  ASSERT_EQ(entries_.size(), 50u);
  // Taken at the first clock read after each overflow: at most one read late.
  EXPECT_NEAR(static_cast<double>(entries_[0] - started_), static_cast<double>(kTick), kMicrosecond);
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    // The tolerance works both ways: a late entry followed by a punctual one gives an interval
    // shorter than a tick.
    EXPECT_NEAR(static_cast<double>(entries_[i] - entries_[i - 1]), static_cast<double>(kTick),
                static_cast<double>(kClockReadCost))
        << "tick " << i;
  }
  EXPECT_GE(ended, entries_.back());
  // The last tick's handler (a few accesses), then the read that sees it.
  EXPECT_LE(ended - entries_.back(), 2 * kClockReadCost + 4 * kBusAccessCost);
}

TEST_F(HostTick, AnEntryWithTheOverflowFlagClearCountsAndWritesNothing) {
  start_clock();
  write_var<std::uint32_t>(*engine_, "my_time", 7);
  const auto before = engine_->work_count();
  // Called as a plain function soon after the start, before the first period is over, so no
  // overflow is pending.
  engine_->call([] { TPM0_IRQHandler(); });
  EXPECT_EQ(engine_->work_count() - before, 1u) << "only the STATUS read";
  EXPECT_EQ(ticks(), 7u);
  // One and a half periods hold exactly one overflow, with about half a period to spare on either
  // side.
  let_time_pass(kTick + kTick / 2);
  EXPECT_EQ(ticks(), 8u) << "a real overflow does count";
}

TEST_F(HostTick, TimerInitKeepsTheCountWhichWrapsAtTwoToTheThirtyTwo) {
  // Written before the clock starts, at 2^32 - 2, so the first check shows that initialisation
  // leaves the count alone.
  write_var<std::uint32_t>(*engine_, "my_time", 4294967294u);
  start_clock();
  EXPECT_EQ(ticks(), 4294967294u);
  let_time_pass(kTick + kTick / 2);
  EXPECT_EQ(ticks(), 4294967295u);
  // The run now reaches about 2.5 periods, and the second overflow takes 4294967295 to 0.
  let_time_pass(kTick);
  EXPECT_EQ(ticks(), 0u);
}

}  // namespace
}  // namespace ufo::engine::host
