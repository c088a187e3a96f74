#include <gtest/gtest.h>

#include <vector>

#include "board/lcd/lcd_module.h"
#include "board_driver.h"

namespace ufoni::board::test {
namespace {

using namespace reg;

constexpr std::uint32_t kGpioMux = 0x100;

struct Pins : ::testing::Test {
  void SetUp() override {
    d.w32(kSimCopc, 0);
    d.or32(kSimScgc5, 0x200 | 0x800 | 0x2000);
  }
  BoardDriver d;
};

TEST_F(Pins, SetClearToggleChangeOnlyTheirBitsAndReadBackZero) {
  d.w32(kGpioC + kPdor, 0x0000F00F);
  d.w32(kGpioC + kPsor, 0x00000100);
  EXPECT_EQ(d.r32(kGpioC + kPdor), 0x0000F10Fu);
  d.w32(kGpioC + kPcor, 0x0000000C);
  EXPECT_EQ(d.r32(kGpioC + kPdor), 0x0000F103u);
  d.w32(kGpioC + kPtor, 0x00000011);
  EXPECT_EQ(d.r32(kGpioC + kPdor), 0x0000F112u);
  for (std::uint32_t r : {kPsor, kPcor, kPtor}) EXPECT_EQ(d.r32(kGpioC + r), 0u) << r;
  EXPECT_TRUE(d.board.faults().empty());
}

TEST_F(Pins, FgpioIsTheSameRegistersAsGpio) {
  d.w32(kFgpioC + kPddr, 0x0000FF00);
  EXPECT_EQ(d.r32(kGpioC + kPddr), 0x0000FF00u);
  d.w32(kGpioC + kPsor, 0x00000500);
  EXPECT_EQ(d.r32(kFgpioC + kPdor), 0x00000500u);
  d.w32(kFgpioC + kPcor, 0x00000100);
  EXPECT_EQ(d.r32(kGpioC + kPdor), 0x00000400u);
}

TEST_F(Pins, PdirReadsOutputsButtonsPullsAndZeroForUnmuxedPins) {
  // Port A: the buttons as inputs, pin 12 an output, pin 1 an input with pull-up.
  for (int pin : {4, 5, 16, 17, 12}) d.w32(kPortA + 4 * pin, kGpioMux);
  d.w32(kPortA + 4 * 1, kGpioMux | 0x3);
  d.w32(kGpioA + kPddr, 1u << 12);
  d.w32(kGpioA + kPsor, 1u << 12);
  const std::uint32_t buttons = 0x10 | 0x20 | 0x10000 | 0x20000;
  // PTA0/3/20 keep their debug/reset function with pulls at reset: mask them out.
  const std::uint32_t mask = buttons | (1u << 12) | (1u << 1) | (1u << 18);
  EXPECT_EQ(d.r32(kGpioA + kPdir) & mask, buttons | (1u << 12) | (1u << 1));

  d.board.set_button(2, true);
  d.board.set_button(4, true);
  EXPECT_EQ(d.r32(kGpioA + kPdir) & buttons, 0x10u | 0x10000u) << "each held button reads 0";
  EXPECT_TRUE(d.board.button(2));
  d.board.set_button(2, false);
  EXPECT_EQ(d.r32(kGpioA + kPdir) & buttons, 0x10u | 0x20u | 0x10000u);

  d.w32(kPortA + 4 * 4, 0);  // MUX 0: no digital function
  EXPECT_EQ(d.r32(kGpioA + kPdir) & 0x10u, 0u);
  EXPECT_THROW(d.board.set_button(5, true), std::out_of_range);
}

TEST_F(Pins, PcrThroughAClosedGateFaultsAndChangesNothing) {
  BoardDriver closed;
  closed.w32(kSimCopc, 0);
  closed.w32(kPortC + 4 * 11, kGpioMux);
  ASSERT_EQ(closed.board.faults().size(), 1u);
  const Fault& f = closed.board.faults()[0];
  EXPECT_EQ(f.address, kPortC + 4 * 11);
  EXPECT_EQ(f.time, closed.board.now());
  EXPECT_EQ(f.kind, FaultKind::kClockGate) << f.what;
  EXPECT_EQ(closed.r32(kPortC + 4 * 11), 0u);
  closed.or32(kSimScgc5, 0x800);
  EXPECT_EQ(closed.r32(kPortC + 4 * 11), 0u) << "the faulting write had no effect";
  closed.w32(kPortC + 4 * 11, kGpioMux);
  EXPECT_EQ(closed.r32(kPortC + 4 * 11), kGpioMux);
  EXPECT_EQ(closed.board.faults().size(), 2u) << "only the read through the closed gate added one";
  // GPIO needs no gate.
  EXPECT_EQ(closed.r32(kGpioE + kPdor), 0u);
  EXPECT_EQ(closed.board.faults().size(), 2u);
}

// Pins of the LCD as the display driver sets them up, then one command.
TEST(LcdPins, LcdLinesFollowThePinsThroughTheWiring) {
  BoardDriver d;
  std::vector<std::pair<Signal, bool>> edges;
  d.board.set_signal_hook([&](Time, Signal s, bool level) { edges.emplace_back(s, level); });
  EXPECT_FALSE(d.board.lcd().line(Signal::kRST)) << "an undriven RST is low: module in reset";
  d.lcd_pins();
  ASSERT_EQ(edges.size(), 1u) << "making low outputs changes no line";
  EXPECT_EQ(edges[0], std::make_pair(Signal::kRST, true));
  EXPECT_TRUE(d.board.signal(Signal::kRST));

  d.step_time = 200 * kNanosecond;
  d.lcd_byte(0x3F, false, 0x200, 600 * kNanosecond);  // display on, to CS2 only
  EXPECT_EQ(d.board.lcd().data_lines(), 0x3F);
  EXPECT_TRUE(d.board.lcd().controller(1).on());
  EXPECT_FALSE(d.board.lcd().controller(0).on());
  EXPECT_TRUE(d.board.faults().empty()) << d.board.faults()[0].what;
  EXPECT_EQ(edges.back(), std::make_pair(Signal::kCS2, false));

  // The panel now shows controller 1's power-on garbage on the right half.
  const auto img = d.board.image();
  const Ks0108& right = d.board.lcd().controller(1);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      const bool lit = x >= 64 && ((right.ram(y / 8, x - 64) >> (y % 8)) & 1);
      ASSERT_EQ(d.board.pixel(x, y), lit) << x << "," << y;
      ASSERT_EQ(img[y * 128 + x], lit ? 1 : 0) << x << "," << y;
    }
  }
}

TEST(LcdPins, TheBoardChecksBusTimingOnlyWhenAsked) {
  for (bool check : {false, true}) {
    BoardDriver d(BoardOptions{.seed = 1, .timing_check = check});
    d.lcd_pins();
    d.step_time = 100 * kNanosecond;
    d.lcd_byte(0x3F, false, 0x100, 100 * kNanosecond);  // E high for one step only
    EXPECT_TRUE(d.board.lcd().controller(0).on()) << "the byte is still taken";
    if (!check) {
      EXPECT_TRUE(d.board.faults().empty());
      continue;
    }
    bool e_high = false, address_setup = false;
    for (const Fault& f : d.board.faults()) {
      ASSERT_EQ(f.kind, FaultKind::kTiming) << f.what;
      if (f.minimum == timing_limit(TimingRule::kEHigh).minimum) {
        e_high = true;
        EXPECT_EQ(f.measured, 100 * kNanosecond);
        EXPECT_EQ(f.address, kGpioC + kPcor) << "the write that dropped E";
        EXPECT_EQ(f.size, 4);
        EXPECT_EQ(f.value, 0x400u);
      }
      if (f.minimum == timing_limit(TimingRule::kAddressSetup).minimum) {
        address_setup = true;  // CS rose only 100 ns before E
        EXPECT_EQ(f.measured, 100 * kNanosecond);
      }
    }
    EXPECT_TRUE(e_high);
    EXPECT_TRUE(address_setup);
  }
}

}  // namespace
}  // namespace ufoni::board::test
