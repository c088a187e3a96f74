#include <gtest/gtest.h>

#include <vector>

#include "board/lcd/lcd_module.h"
#include "board_driver.h"

namespace ufo::board::test {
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

// Out of reset: SWD on PTA0/PTA3, NMI_b with its pull-up on PTA4, RESET_b on
// PTA20 while FOPT's RESET_PIN_CFG is set; every other pin disabled.
TEST(PinReset, EachPinHasTheFunctionTheChipGivesIt) {
  for (std::uint8_t fopt : {std::uint8_t{0xFF}, std::uint8_t{0xFB}, std::uint8_t{0xF7}}) {
    BoardDriver d;
    d.board.set_flash_options(fopt);
    d.board.reset();
    EXPECT_EQ(d.board.flash_options(), fopt);
    d.w32(kSimCopc, 0);
    d.or32(kSimScgc5, 0x200 | 0x800 | 0x2000);
    for (std::uint32_t port : {kPortA, kPortC, kPortE}) {
      for (std::uint32_t pin = 0; pin < 32; ++pin) {
        std::uint32_t want = 0;
        if (port == kPortA && pin == 0) want = 0x702;
        if (port == kPortA && (pin == 3 || pin == 4)) want = 0x703;
        if (port == kPortA && pin == 20 && (fopt & 0x08)) want = 0x703;
        EXPECT_EQ(d.r32(port + 4 * pin), want) << std::hex << port << " pin " << std::dec << pin << " fopt " << int{fopt};
      }
    }
  }
}

// The pin rule, as the reference manual gives it: a pin's level is its
// output when driven, else the button (pulled up on the board), else the
// internal pull in a digital function, else low; PDIR reads the level of a
// pin with a digital function and 0 with MUX 0; the NMI is requested by a
// low PTA4 in MUX 7 (NMI_b) while FOPT's NMI_DIS is set.
TEST(PinRule, LevelInputRegisterAndNmiForEachFunctionPullAndButton) {
  struct Row {
    int pin;        // PTA4 (SW1, NMI_b in MUX 7), PTA5 (SW2), PTA13 (nothing wired)
    unsigned mux;
    bool pull_up;   // PCR PE and PS set, else no pull
    bool held;      // the pin's button (SW1 for PTA13, which it does not reach)
    bool level, pdir, nmi;
  };
  const Row rows[] = {
      {4, 0, false, false, true, false, false},  {4, 0, false, true, false, false, false},
      {4, 0, true, false, true, false, false},   {4, 0, true, true, false, false, false},
      {4, 1, false, false, true, true, false},   {4, 1, false, true, false, false, false},
      {4, 1, true, false, true, true, false},    {4, 1, true, true, false, false, false},
      {4, 7, false, false, true, true, false},   {4, 7, false, true, false, false, true},
      {4, 7, true, false, true, true, false},    {4, 7, true, true, false, false, true},
      {5, 0, false, false, true, false, false},  {5, 0, true, true, false, false, false},
      {5, 1, false, false, true, true, false},   {5, 1, true, true, false, false, false},
      {5, 7, false, false, true, true, false},   {5, 7, true, true, false, false, false},
      {13, 0, false, false, false, false, false}, {13, 0, true, true, false, false, false},
      {13, 1, false, false, false, false, false}, {13, 1, true, false, true, true, false},
      {13, 1, true, true, true, true, false},     {13, 7, false, true, false, false, false},
      {13, 7, true, false, true, true, false},    {13, 7, true, true, true, true, false},
  };
  for (std::uint8_t fopt : {std::uint8_t{0xFF}, std::uint8_t{0xFB}}) {
    BoardDriver d;
    d.board.set_flash_options(fopt);
    d.board.reset();
    d.w32(kSimCopc, 0);
    d.or32(kSimScgc5, 0x200);
    for (const Row& r : rows) {
      const int button = r.pin == 5 ? 2 : 1;
      d.board.set_button(1, false);
      d.board.set_button(2, false);
      d.w32(kPortA + 4 * 4, 0x100);  // PTA4 away from NMI_b while the others are set up
      d.w32(kPortA + 4 * static_cast<std::uint32_t>(r.pin), (r.mux << 8) | (r.pull_up ? 0x3u : 0x0u));
      d.board.set_button(button, r.held);
      const std::string what = "PTA" + std::to_string(r.pin) + " MUX " + std::to_string(r.mux) +
                               (r.pull_up ? " pull-up" : " no pull") + (r.held ? " held" : " released") +
                               " FOPT " + std::to_string(fopt);
      EXPECT_EQ(d.board.pin_level('A', r.pin), r.level) << what;
      EXPECT_EQ(((d.r32(kGpioA + kPdir) >> r.pin) & 1u) != 0, r.pdir) << what;
      EXPECT_EQ(d.board.nmi_pending(), r.nmi && (fopt & 0x04)) << what;
    }
  }
}

// Every MUX value with no pull, a pull-down and a pull-up, the pin driven
// low, high or not at all, on a pin with a button (PTA5, SW2, held or not)
// and one with nothing wired (PTA13): the input register is the pin's level
// where a digital function is selected and 0 elsewhere.
TEST(PinRule, EveryMuxPullDriveAndButtonGiveOneLevelAndItsInputBit) {
  BoardDriver d;
  d.w32(kSimCopc, 0);
  d.or32(kSimScgc5, 0x200);
  enum Drive { kUndriven, kLow, kHigh };
  const std::pair<std::uint32_t, const char*> pulls[] = {{0x0, "no pull"}, {0x2, "pull-down"}, {0x3, "pull-up"}};
  for (int pin : {5, 13}) {
    const std::uint32_t bit = 1u << pin;
    for (unsigned mux = 0; mux < 8; ++mux) {
      for (const auto& [pull, pull_name] : pulls) {
        for (Drive drive : {kUndriven, kLow, kHigh}) {
          for (bool held : {false, true}) {
            d.board.set_button(2, pin == 5 && held);
            d.w32(kGpioA + kPddr, drive == kUndriven ? 0 : bit);
            d.w32(kGpioA + kPdor, drive == kHigh ? bit : 0);
            d.w32(kPortA + 4 * static_cast<std::uint32_t>(pin), (mux << 8) | pull);
            const bool driven = mux == 1 && drive != kUndriven;
            const bool level = driven          ? drive == kHigh
                               : pin == 5      ? !held
                                               : mux != 0 && pull == 0x3;
            const std::string what = "PTA" + std::to_string(pin) + " MUX " + std::to_string(mux) + " " +
                                     pull_name + " drive " + std::to_string(drive) + (held ? " held" : "");
            EXPECT_EQ(d.board.pin_level('A', pin), level) << what;
            EXPECT_EQ((d.r32(kGpioA + kPdir) & bit) != 0, mux != 0 && level) << what;
          }
        }
      }
    }
  }
}

TEST(PinRule, NmiFollowsTheButtonAndThePcrAndFoptTakesEffectAtReset) {
  BoardDriver d;  // erased flash: FOPT 0xFF, NMI_DIS set
  EXPECT_FALSE(d.board.nmi_pending());
  d.board.set_button(1, true);
  EXPECT_TRUE(d.board.nmi_pending()) << "PTA4 is NMI_b out of reset";
  d.board.set_button(1, false);
  EXPECT_FALSE(d.board.nmi_pending()) << "a level, not a latched edge";
  d.board.set_button(1, true);
  d.w32(kSimCopc, 0);
  d.or32(kSimScgc5, 0x200);
  d.w32(kPortA + 4 * 4, 0x100);
  EXPECT_FALSE(d.board.nmi_pending()) << "GPIO function: the button is an input";
  d.w32(kPortA + 4 * 4, 0x700);
  EXPECT_TRUE(d.board.nmi_pending());
  d.board.set_flash_options(0xFB);
  EXPECT_TRUE(d.board.nmi_pending()) << "FOPT is read at reset only";
  d.board.reset();
  EXPECT_FALSE(d.board.nmi_pending()) << "NMI_DIS clear";
  EXPECT_TRUE(d.board.button(1)) << "the button stays held over the reset";
  EXPECT_THROW((void)d.board.pin_level('B', 0), std::out_of_range);
  EXPECT_THROW((void)d.board.pin_level('A', 32), std::out_of_range);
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
}  // namespace ufo::board::test
