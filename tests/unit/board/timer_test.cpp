#include <gtest/gtest.h>

#include "board/mcu/nvic.h"
#include "board_driver.h"

namespace ufo::board::test {
namespace {

using namespace reg;

// MOD 4000 makes the counter run from 0 to 4000, which is 4001 steps of 250 ns, hence the extra
// 250 ns over a millisecond.
constexpr Time kTick = 4001 * 250 * kNanosecond;  // 1.00025 ms

// The timer set up as the firmware's TimerInit does it, on OSCERCLK.
struct Timer : ::testing::Test {
  void SetUp() override {
    d.start_crystal();
    d.w32(kSimSopt2, (d.r32(kSimSopt2) & 0xFCFFFFFF) | 0x02000000);
    d.or32(kSimScgc6, 0x01000000);
    // IPR0 + 16 covers IRQs 16 to 19, so 0xC000 is priority 3 for IRQ 17, whose enable bit is
    // 0x20000.
    d.or32(kIpr0 + 16, 0xC000);
    d.or32(kIser, 0x20000);
    d.w32(kTpm0Sc, 0);
    // CMOD keeps reading nonzero until a stop is acknowledged, so count, modulo and prescaler are
    // set only once the counter has stopped.
    while (d.r32(kTpm0Sc) & 0x18) {
    }
    d.w32(kTpm0Cnt, 0);
    d.w32(kTpm0Mod, 4000);
    // 0xC0 clears a stale TOF by writing 1 to it and sets TOIE. The divide-by-2 prescaler follows,
    // and CMOD comes last so that counting starts with all the rest in place.
    d.w32(kTpm0Sc, 0xC0);
    d.or32(kTpm0Sc, 1);
    d.or32(kTpm0Sc, 8);
    started = d.board.now();
  }
  BoardDriver d;
  Time started = 0;
};

TEST_F(Timer, OverflowEvery4001CountsOfFourMegahertzExactly) {
  // CMOD takes effect two 8 MHz cycles after the write.
  const Time first = started + 250 * kNanosecond + kTick;
  EXPECT_EQ(d.board.next_event(), started + 250 * kNanosecond) << "the CMOD acknowledge";
  d.board.advance_to(started + 250 * kNanosecond);
  EXPECT_EQ(d.board.next_event(), first);
  d.board.advance_to(first - 1);
  EXPECT_EQ(d.board.pending_irq(), -1);
  EXPECT_FALSE(d.board.nvic().line(17));
  d.board.advance_to(first);
  EXPECT_EQ(d.board.pending_irq(), 17);
  EXPECT_EQ(d.board.next_event(), first + kTick);
  // Far ahead in one step: still on the exact grid.
  d.board.advance_to(first + 1000 * kTick + 7);
  // The extra 7 shows that the next overflow is computed from the grid, not from the time advanced
  // to.
  EXPECT_EQ(d.board.next_event(), first + 1001 * kTick);
  EXPECT_TRUE(d.board.faults().empty()) << d.board.faults()[0].what;
}

TEST_F(Timer, CountReadsTheElapsedCounts) {
  const Time origin = started + 250 * kNanosecond;
  struct Case {
    Time after;
    std::uint32_t cnt;
  };
  // CNT is the elapsed time divided by 250 ns, rounded down, modulo 4001: 2500 ns past an overflow
  // gives 10.
  for (const Case c : {Case{0, 0}, Case{249 * kNanosecond, 0}, Case{250 * kNanosecond, 1},
                       Case{1000 * kNanosecond, 4}, Case{kTick - 1, 4000}, Case{kTick, 0},
                       Case{kTick + 2500 * kNanosecond, 10}}) {
    d.board.advance_to(origin + c.after);
    EXPECT_EQ(d.board.read(kTpm0Cnt, 4), c.cnt) << c.after;
  }
}

TEST_F(Timer, FlagsClearOnlyByWritingOne) {
  d.board.advance_to(d.board.next_event());
  d.board.advance_to(d.board.next_event());
  ASSERT_TRUE(d.r32(kTpm0Status) & 0x100);
  EXPECT_TRUE(d.r32(kTpm0Sc) & 0x80) << "SC.TOF mirrors STATUS.TOF";
  d.w32(kTpm0Status, 0);
  EXPECT_TRUE(d.r32(kTpm0Status) & 0x100) << "writing 0 keeps the flag";
  d.w32(kTpm0Status, 0x100);
  EXPECT_FALSE(d.r32(kTpm0Status) & 0x100);
  EXPECT_EQ(d.board.nvic().line(17), false);

  d.board.advance_to(d.board.next_event());
  ASSERT_TRUE(d.r32(kTpm0Sc) & 0x80);
  // SC reads 0xC9 here: TOF 0x80, TOIE 0x40, CMOD 0x08 and PS 1. Writing that back therefore
  // clears TOF.
  d.w32(kTpm0Sc, d.r32(kTpm0Sc));  // read-modify-write with TOF read as 1 clears it
  EXPECT_FALSE(d.r32(kTpm0Status) & 0x100);
  EXPECT_EQ(d.r32(kTpm0Sc) & 0x4F, 0x49u) << "TOIE, CMOD and PS unchanged";
}

TEST_F(Timer, StopIsAcknowledgedAndStopsTheCount) {
  d.wait(kMillisecond / 2);
  d.w32(kTpm0Sc, 0);
  EXPECT_EQ(d.board.read(kTpm0Sc, 4) & 0x18, 0x08u) << "not yet acknowledged";
  int polls = 0;
  while ((d.r32(kTpm0Sc) & 0x18) != 0) ASSERT_LT(++polls, 100);
  const std::uint32_t cnt = d.r32(kTpm0Cnt);
  d.wait(5 * kMillisecond);
  EXPECT_EQ(d.r32(kTpm0Cnt), cnt);
  EXPECT_EQ(d.board.pending_irq(), -1);
}

TEST(TimerClock, WithoutAClockTheTimerNeverStarts) {
  BoardDriver d;
  d.w32(kSimCopc, 0);
  d.or32(kSimScgc6, 0x01000000);  // TPMSRC stays 0: no counter clock
  d.w32(kTpm0Mod, 10);
  d.w32(kTpm0Sc, 0x48);
  d.wait(10 * kMillisecond);
  EXPECT_EQ(d.r32(kTpm0Sc) & 0x18, 0u) << "CMOD is never acknowledged";
  EXPECT_EQ(d.r32(kTpm0Cnt), 0u);
  EXPECT_EQ(d.board.next_event(), UINT64_MAX);
}

TEST(TimerClock, RegistersBehindAClosedGateFault) {
  BoardDriver d;
  d.w32(kSimCopc, 0);
  d.w32(kTpm0Mod, 4000);
  EXPECT_TRUE(d.has_fault(FaultKind::kClockGate, kTpm0Mod));
  d.or32(kSimScgc6, 0x01000000);
  EXPECT_EQ(d.r32(kTpm0Mod), 0xFFFFu) << "the write through the closed gate was lost";
}

TEST_F(Timer, LevelInterruptRependsWhileItsLineIsAsserted) {
  d.board.advance_to(d.board.next_event());
  d.board.advance_to(d.board.next_event());
  ASSERT_EQ(d.board.pending_irq(), 17);
  d.board.acknowledge_irq(17);
  EXPECT_EQ(d.board.pending_irq(), -1);
  EXPECT_TRUE(d.board.nvic().active(17));
  // Acknowledging moved the interrupt from pending to active; on completion the line is still
  // asserted, so it becomes pending again.
  d.board.complete_irq(17);  // the handler left TOF set
  EXPECT_EQ(d.board.pending_irq(), 17);
  d.board.acknowledge_irq(17);
  d.w32(kTpm0Status, 0x100, Context::kHandler);
  d.board.complete_irq(17);
  EXPECT_EQ(d.board.pending_irq(), -1);
  EXPECT_FALSE(d.board.nvic().active(17));
  EXPECT_TRUE(d.board.faults().empty()) << d.board.faults()[0].what;
}

TEST(NvicRegisters, EnablePendingAndPriority) {
  BoardDriver d;
  d.w32(kIser, 0x00020005);
  d.w32(kIcer, 0x00000001);
  EXPECT_EQ(d.r32(kIser), 0x00020004u);
  EXPECT_EQ(d.r32(kIcer), 0x00020004u);
  EXPECT_EQ(d.board.pending_irq(), -1);
  d.w32(kIspr, 0x00020006);
  EXPECT_EQ(d.r32(kIspr), 0x00020006u);
  EXPECT_EQ(d.board.pending_irq(), 2) << "same priority: the lower number; 1 is disabled";
  // IRQ 2 drops to priority 3 while 17 stays at 0, and the lower value wins, so 17 overtakes it.
  d.w32(kIpr0, 0x00FF0000);  // IRQ 2 priority 3 (only bits 7:6 kept)
  EXPECT_EQ(d.r32(kIpr0), 0x00C00000u);
  EXPECT_EQ(d.board.irq_priority(2), 3);
  EXPECT_EQ(d.board.pending_irq(), 17);
  d.or32(kIpr0 + 16, 0xC000);
  EXPECT_EQ(d.board.irq_priority(17), 3);
  EXPECT_EQ(d.board.pending_irq(), 2) << "equal priority again";
  d.w32(kIcpr, 0x4);
  EXPECT_EQ(d.board.pending_irq(), 17);
  EXPECT_EQ(d.r32(kIcpr), 0x00020002u);
  d.board.write(kIser, 1, 1);
  EXPECT_TRUE(d.has_fault(FaultKind::kAccessSize, kIser));
}

TEST_F(Timer, ChannelRegistersKeepTheirValuesAndRefuseWhatIsNotModelled) {
  // Channel n's CnSC at 0x0C + 8n, CnV at 0x10 + 8n, for n = 0..5.
  const std::uint32_t c1sc = kTpm0 + 0x14, c5v = kTpm0 + 0x10 + 5 * 8;
  d.w32(c5v, 0x12345678);
  EXPECT_EQ(d.r32(c5v), 0x5678u) << "CnV keeps 16 bits";
  d.w32(c1sc, 0x41);  // CHIE and DMA: kept, no channel mode
  EXPECT_EQ(d.r32(c1sc), 0x41u);
  EXPECT_TRUE(d.board.faults().empty());

  // Bit 3 belongs to the channel's mode and edge selection, unlike CHIE and DMA above, so this
  // write is refused.
  d.w32(c1sc, 0x08);
  EXPECT_TRUE(d.has_fault(FaultKind::kUnsupported, c1sc));
  d.board.write(c5v, 2, 1);
  EXPECT_TRUE(d.has_fault(FaultKind::kAccessSize, c5v));
  EXPECT_EQ(d.r32(c5v), 0x5678u) << "a refused write changes nothing";
  EXPECT_EQ(d.board.read(c1sc + 2, 2), 0u);
  EXPECT_TRUE(d.has_fault(FaultKind::kUnmapped, c1sc + 2));
}

}  // namespace
}  // namespace ufo::board::test
