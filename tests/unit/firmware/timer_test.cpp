// The millisecond clock: TPM0 set-up, one count per overflow, the wrap,
// and an interrupt entry without an overflow.
#include <vector>

#include "firmware_fixture.h"
#include "system_MKL25Z4.h"
#include "timer.h"

namespace ufo::firmware_test {
namespace {

constexpr board::Time kTick = 1'000'250 * board::kNanosecond;  // 4001 counts of 4 MHz

class TimerTest : public FirmwareTest {
 protected:
  // The tick counts OSCERCLK, which runs once the clock set-up has started the crystal.
  void SetUp() override {
    FirmwareTest::SetUp();
    fw([] { SystemInit(); });
  }
  static std::uint32_t reg(std::uint32_t addr, unsigned size = 4) { return board().read(addr, size); }
  static std::uint32_t now_ticks() {
    std::uint32_t t = 0;
    fw([&t] { t = Get_Time(); });
    return t;
  }
  static void run_until(board::Time t) {
    engine::RunLimit limit;
    limit.until = t;
    limit.stop_on_state_change = false;  // halted firmware: only time passes
    host().run(limit);
  }
};

TEST_F(TimerTest, TimerInitSetsUpTheTickAndItsInterrupt) {
  fw([] { TimerInit(); });
  EXPECT_EQ(reg(0x40065000, 1) & 0x80, 0x80u) << "OSC0_CR ERCLKEN";
  EXPECT_EQ(reg(0x40048004) & 0x03000000, 0x02000000u) << "SIM_SOPT2 TPMSRC = OSCERCLK";
  EXPECT_EQ(reg(0x4004803C) & 0x01000000, 0x01000000u) << "SIM_SCGC6 TPM0 gate";
  EXPECT_EQ(reg(0xE000E100) & 0x20000, 0x20000u) << "NVIC_ISER interrupt 17";
  EXPECT_EQ(board().irq_priority(17), 3);
  EXPECT_EQ(reg(0x40038008), 4000u) << "TPM0_MOD";
  run_until(board().now() + kTick / 4);  // the counter acknowledges CMOD in its own clock
  EXPECT_EQ(reg(0x40038000) & 0x7F, 0x49u) << "TPM0_SC: TOIE, CMOD 1, prescaler /2";
  EXPECT_EQ(now_ticks(), 0u);
}

TEST_F(TimerTest, CountsOnePerOverflow) {
  fw([] { TimerInit(); });
  const board::Time start = board().now();
  for (std::uint32_t n : {1u, 2u, 50u, 1000u}) {
    run_until(start + n * kTick + kTick / 2);
    EXPECT_EQ(now_ticks(), n) << "after " << n << " periods";
  }
}

TEST_F(TimerTest, EntryWithoutOverflowCountsNothing) {
  fw([] { TimerInit(); });
  run_until(board().now() + 3 * kTick + kTick / 2);
  const std::uint32_t before = now_ticks();
  fw([] { TPM0_IRQHandler(); });
  EXPECT_EQ(now_ticks(), before);
}

// TimerInit keeps the count it finds; the next tick wraps it to 0.
TEST_F(TimerTest, CountIsKeptByTimerInitAndWrapsToZero) {
  const auto sym = host().find_symbol("my_time");
  ASSERT_TRUE(sym.has_value());
  host().write_memory(sym->address, {0xFF, 0xFF, 0xFF, 0xFF});
  fw([] { TimerInit(); });
  const board::Time start = board().now();
  run_until(start + kTick / 2);
  EXPECT_EQ(now_ticks(), 0xFFFFFFFFu);
  run_until(start + kTick + kTick / 2);
  EXPECT_EQ(now_ticks(), 0u);
}

}  // namespace
}  // namespace ufo::firmware_test
