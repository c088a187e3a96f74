/*
 * Follows the clock generator from its reset state to the PLL at full speed, tries settings it
 * must refuse, and checks the watchdog's count. A register write only asks for a clock change; the
 * mode and the status bits follow when the crystal or the PLL is ready, which is why the tests
 * poll the status between steps. The watchdog runs from reset, so the longer clock tests stop it
 * first.
 */
#include <gtest/gtest.h>

#include <string>

#include "board_driver.h"

namespace ufo::board::test {
namespace {

using namespace reg;

TEST(Clocks, ResetIsFeiAtAbout21Megahertz) {
  Board board;
  EXPECT_STREQ(board.mcg_mode(), "FEI");
  EXPECT_EQ(board.core_clock_hz(), 20'971'520u);
  // Half the core clock: 20,971,520 / 2 = 10,485,760.
  EXPECT_EQ(board.bus_clock_hz(), 10'485'760u) << "CLKDIV1 reset: OUTDIV4 = 1";
  EXPECT_EQ(board.read(kMcgS, 1), 0x10u) << "IREFST set, CLKST FLL";
}

// The clock set-up of the start-up code, register by register, polling the
// status bits as it does.
TEST(Clocks, FeiToFbeToPbeToPeeEndsAt48And24Megahertz) {
  // The order matters: the crystal has to run before it can be the reference, and the PLL has to
  // lock before it becomes the clock source.
  BoardDriver d;
  d.w32(kSimCopc, 0);
  d.w32(kSimClkdiv1, 0x10010000);
  d.or32(kSimSopt2, 0x00010000);
  d.or32(kSimScgc5, 0x200);
  d.w8(kMcgC2, 0x24);
  d.w8(kOsc0Cr, 0x80);
  d.w8(kMcgC1, 0x9A);
  ASSERT_TRUE(d.poll8(kMcgS, 0x02, 0x02)) << "OSCINIT0";
  ASSERT_TRUE(d.poll8(kMcgS, 0x10, 0x00)) << "IREFST";
  ASSERT_TRUE(d.poll8(kMcgS, 0x0C, 0x08)) << "CLKST external";
  EXPECT_STREQ(d.board.mcg_mode(), "FBE");
  // The 8 MHz crystal divided by 2. With the same divider, 48 MHz in the last mode means a PLL
  // output of 96 MHz, and the bus runs at half the core clock.
  EXPECT_EQ(d.board.core_clock_hz(), 4'000'000u);
  d.w8(kMcgC5, 0x01);
  d.w8(kMcgC6, 0x40);
  ASSERT_TRUE(d.poll8(kMcgS, 0x20, 0x20)) << "PLLST";
  ASSERT_TRUE(d.poll8(kMcgS, 0x40, 0x40)) << "LOCK0";
  EXPECT_STREQ(d.board.mcg_mode(), "PBE");
  d.w8(kMcgC1, 0x1A);
  ASSERT_TRUE(d.poll8(kMcgS, 0x0C, 0x0C)) << "CLKST PLL";
  EXPECT_STREQ(d.board.mcg_mode(), "PEE");
  EXPECT_EQ(d.board.core_clock_hz(), 48'000'000u);
  EXPECT_EQ(d.board.bus_clock_hz(), 24'000'000u);
  EXPECT_LT(d.board.now(), 3 * kMillisecond) << "the whole set-up stays short";
  EXPECT_TRUE(d.board.faults().empty()) << d.board.faults()[0].what;
}

TEST(Clocks, StatusFollowsOnlyAfterTheHardwareIsReady) {
  BoardDriver d;
  d.w32(kSimCopc, 0);
  d.w8(kMcgC1, 0x9A);  // external reference selected, but no crystal enabled
  d.wait(10 * kMillisecond);
  // The mask 0x1E covers the crystal, clock source and reference bits at once; 0x10 means that
  // just the reference bit is set, as after reset.
  EXPECT_EQ(d.r8(kMcgS) & 0x1E, 0x10) << "no OSCINIT0, IREFST still 1, CLKST still FLL";
  EXPECT_STREQ(d.board.mcg_mode(), "FEI");
  EXPECT_EQ(d.board.next_event(), UINT64_MAX) << "nothing will ever change by itself";
}

TEST(Clocks, SelectingThePllBeforeLockIsAFault) {
  BoardDriver d;
  d.start_crystal();
  d.w8(kMcgC1, 0x9A);
  ASSERT_TRUE(d.poll8(kMcgS, 0x0C, 0x08));
  d.w8(kMcgC5, 0x01);
  d.w8(kMcgC6, 0x40);
  // Written right after the PLL is selected, without polling for the lock. The fault is recorded
  // at this write, yet the request stands and is carried out later.
  d.w8(kMcgC1, 0x1A);
  EXPECT_TRUE(d.has_fault(FaultKind::kUnsupported, kMcgC1));
  // The switch itself waits for the lock, as the clock mux does.
  ASSERT_TRUE(d.poll8(kMcgS, 0x0C, 0x0C));
  EXPECT_TRUE(d.r8(kMcgS) & 0x40);
}

TEST(Clocks, BadPllSettingsAreFaults) {
  struct Case {
    std::uint8_t c5, c6;
  };
  for (const Case c : {Case{0x00, 0x40}, Case{0x01, 0x48}}) {  // reference 8 MHz; VCO too fast
    BoardDriver d;
    d.start_crystal();
    d.w8(kMcgC1, 0x9A);
    ASSERT_TRUE(d.poll8(kMcgS, 0x0C, 0x08));
    d.w8(kMcgC5, c.c5);
    d.w8(kMcgC6, c.c6);
    // The fault is expected at kMcgC6 even where the divider in kMcgC5 is the bad one, since the
    // settings are judged when the PLL is selected.
    EXPECT_TRUE(d.has_fault(FaultKind::kUnsupported, kMcgC6)) << int{c.c5} << "/" << int{c.c6};
    EXPECT_FALSE(d.poll8(kMcgS, 0x40, 0x40, 2 * kMillisecond)) << "never locks";
  }
}

TEST(Watchdog, ExpiresAfter1024LpoCyclesUnlessDisabled) {
  Board board;
  EXPECT_EQ(board.next_event(), 1024 * kMillisecond);
  board.advance_to(2 * kSecond);
  ASSERT_EQ(board.faults().size(), 1u);
  EXPECT_EQ(board.faults()[0].kind, FaultKind::kWatchdog);
  // The fault bears the moment the count ran out, 1024 ms, and not the 2 s to which time was
  // advanced.
  EXPECT_EQ(board.faults()[0].time, 1024 * kMillisecond);
  EXPECT_EQ(board.faults()[0].address, kSimCopc);

  BoardDriver off;
  off.w32(kSimCopc, 0);
  off.board.advance_to(10 * kSecond);
  EXPECT_TRUE(off.board.faults().empty());
  // The register takes one write after reset. This second one is a fault and must not start the
  // watchdog again, as the further 10 s show.
  off.w32(kSimCopc, 0x0C);
  EXPECT_TRUE(off.has_fault(FaultKind::kReadOnly, kSimCopc)) << "write-once";
  off.board.advance_to(20 * kSecond);
  EXPECT_FALSE(off.has_fault(FaultKind::kWatchdog));
}

TEST(Watchdog, ServiceSequenceRestartsTheCount) {
  BoardDriver d;
  d.wait(900 * kMillisecond);
  d.w32(kSimSrvcop, 0x55);
  d.w32(kSimSrvcop, 0xAA);
  const Time serviced = d.board.now();
  // About 1900 ms after reset, well past 1024 ms, but 1000 ms after the service: no fault means
  // that the count really began anew.
  d.board.advance_to(serviced + 1000 * kMillisecond);
  EXPECT_TRUE(d.board.faults().empty());
  d.w32(kSimSrvcop, 0x12);
  EXPECT_TRUE(d.has_fault(FaultKind::kWatchdog, kSimSrvcop)) << "wrong service sequence";
}

}  // namespace
}  // namespace ufo::board::test
