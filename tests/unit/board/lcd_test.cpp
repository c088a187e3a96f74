/*
 * Checks the LCD model from the shift register up to the displayed image. Some tests call one part
 * directly; the others go through LcdDriver, which turns a byte into line edges at its own virtual
 * time: eight DAT/CLK cycles, a STR pulse, then an E pulse with RS and the chip selects set up.
 * Results are read back from registers, RAM, pixels, the log and the collected faults. Controller
 * RAM starts as seeded garbage, so a test must not take unwritten bytes for zero.
 */
#include <gtest/gtest.h>

#include "board/lcd/ks0108.h"
#include "board/lcd/shift_register.h"
#include "lcd_driver.h"

namespace ufo::board::test {
namespace {

TEST(ShiftRegister, FirstBitInEndsInQ7AndOutputsWaitForTheLatch) {
  ShiftRegister sr;
  // 0xA6 read backwards is 0x65, so a register that filled from the wrong end would fail the
  // checks below.
  const std::uint8_t byte = 0xA6;
  for (int i = 7; i >= 0; --i) {
    sr.set_dat((byte >> i) & 1);
    sr.set_clk(true);
    sr.set_clk(false);
  }
  EXPECT_EQ(sr.stages(), byte);
  EXPECT_EQ(sr.outputs(), 0) << "outputs change only on a rising STR";
  EXPECT_TRUE(sr.set_str(true));
  EXPECT_EQ(sr.outputs(), byte);
  sr.set_str(false);
  // A falling CLK shifts nothing, a high CLK held does not shift again.
  sr.set_dat(true);
  // CLK is already low here, so of these three calls only the second is a rising edge: one shift
  // takes 0xA6 to 0x4D, with the new 1 in bit 0.
  sr.set_clk(false);
  sr.set_clk(true);
  sr.set_clk(true);
  EXPECT_EQ(sr.stages(), static_cast<std::uint8_t>((byte << 1) | 1));
  EXPECT_EQ(sr.outputs(), byte) << "the latch holds until the next strobe";
  EXPECT_FALSE(sr.set_str(false));
}

TEST(LcdModule, BytesReachTheDataLinesInBitOrder) {
  LcdDriver d;
  for (std::uint8_t v : {0x01, 0x80, 0x5A, 0xFF, 0x00}) {
    d.shift(v);
    EXPECT_EQ(d.lcd.data_lines(), v);
  }
  EXPECT_TRUE(d.faults.empty());
}

struct CommandCase {
  std::uint8_t command;
  bool on;
  int page;
  int column;
  int start_line;
};

// The cases take both ends of each argument range, such as 0x40 and 0x7F for columns 0 and 63, and
// compare all four registers, so a command that spills into another one is caught.
TEST(Ks0108, CommandsChangeOnlyTheRegisterTheyName) {
  // From a known state: on, page 3, column 17, start line 5.
  const CommandCase cases[] = {
      {0x3E, false, 3, 17, 5}, {0x3F, true, 3, 17, 5},  {0x40, true, 3, 0, 5},
      {0x7F, true, 3, 63, 5},  {0xB8, true, 0, 17, 5},  {0xBF, true, 7, 17, 5},
      {0xC0, true, 3, 17, 0},  {0xFF, true, 3, 17, 63},
  };
  for (const CommandCase& c : cases) {
    Ks0108 k(1);
    for (std::uint8_t setup : {0x3F, 0xBB, 0x51, 0xC5}) ASSERT_TRUE(k.take(false, setup));
    ASSERT_TRUE(k.take(false, c.command));
    EXPECT_EQ(k.on(), c.on) << std::hex << int(c.command);
    EXPECT_EQ(k.page(), c.page) << std::hex << int(c.command);
    EXPECT_EQ(k.column(), c.column) << std::hex << int(c.command);
    EXPECT_EQ(k.start_line(), c.start_line) << std::hex << int(c.command);
  }
}

TEST(LcdModule, UnknownCommandIsAFaultAndChangesNothing) {
  // 0x3D, 0x80 and 0xB7 lie right beside the valid commands 0x3E, 0x7F and 0xB8, so a decoder
  // whose ranges are one too wide fails here.
  for (std::uint8_t bad : {0x00, 0x3D, 0x80, 0xB7}) {
    LcdDriver d;
    d.command(1, 0x3F);
    d.command(1, 0xBA);
    d.command(1, 0x45);
    d.command(1, bad);
    ASSERT_EQ(d.faults.size(), 1u) << std::hex << int(bad);
    EXPECT_EQ(d.faults[0].kind, FaultKind::kUnsupported) << d.faults[0].what;
    const Ks0108& k = d.lcd.controller(0);
    EXPECT_TRUE(k.on());
    EXPECT_EQ(k.page(), 2);
    EXPECT_EQ(k.column(), 5);
  }
}

TEST(LcdModule, DataGoesToPageAndColumnAndTheColumnWrapsOnTheSamePage) {
  LcdDriver d;
  d.command(1, 0xB8 | 4);
  d.command(1, 0x40 | 62);
  for (std::uint8_t v : {0x11, 0x22, 0x33}) d.data(1, v);
  const Ks0108& k = d.lcd.controller(0);
  EXPECT_EQ(k.ram(4, 62), 0x11);
  EXPECT_EQ(k.ram(4, 63), 0x22);
  EXPECT_EQ(k.ram(4, 0), 0x33) << "column 63 wraps to 0";
  EXPECT_EQ(k.page(), 4) << "the page never changes by itself";
  EXPECT_EQ(k.column(), 1);
  EXPECT_TRUE(d.faults.empty());
}

TEST(LcdModule, ChipSelectsPickTheControllersThatTakeTheByte) {
  struct Case {
    unsigned cs;
    bool first;
    bool second;
  };
  for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true},
                       Case{3, true, true}}) {
    LcdDriver d;
    d.lcd.set_logging(true);
    d.command(3, 0xB8);
    d.command(3, 0x40);
    d.data(c.cs, 0xC3);
    // The RAM byte alone proves little, since the garbage could already be 0xC3; the column moving
    // from 0 to 1 shows that the controller took the byte.
    EXPECT_EQ(d.lcd.controller(0).ram(0, 0) == 0xC3 && d.lcd.controller(0).column() == 1, c.first)
        << c.cs;
    EXPECT_EQ(d.lcd.controller(1).ram(0, 0) == 0xC3 && d.lcd.controller(1).column() == 1, c.second)
        << c.cs;
    const auto& log = d.lcd.log();
    // Two commands sent to both controllers give four entries, and the data byte adds one per
    // selected controller: 4, 5, 5 and 6 for the cases above. With both selected, controller 1 is
    // logged last.
    ASSERT_EQ(log.size(), 4u + (c.first ? 1 : 0) + (c.second ? 1 : 0));
    if (c.first || c.second) {
      EXPECT_TRUE(log.back().data);
      EXPECT_EQ(log.back().value, 0xC3);
      EXPECT_EQ(log.back().controller, c.second ? 1 : 0);
    }
  }
}

TEST(LcdModule, TheByteIsTakenOnTheFallingEdgeOfE) {
  LcdDriver d;
  d.command(1, 0xB8);
  d.command(1, 0x40);
  d.shift(0x99);
  d.at(50 * kNs, Signal::kRS, true);
  d.at(0, Signal::kCS1, true);
  d.at(200 * kNs, Signal::kE, true);
  EXPECT_EQ(d.lcd.controller(0).column(), 0) << "nothing taken while E is high";
  d.at(500 * kNs, Signal::kE, false);
  EXPECT_EQ(d.lcd.controller(0).column(), 1);
  EXPECT_EQ(d.lcd.controller(0).ram(0, 0), 0x99);
}

TEST(LcdModule, ResetHoldsTheControllersAndAStrobeInResetIsLost) {
  LcdDriver d;
  d.command(3, 0x3F);
  d.command(3, 0xC7);
  d.command(3, 0xBA);
  d.at(100 * kNs, Signal::kRST, false);
  EXPECT_FALSE(d.lcd.controller(0).on());
  EXPECT_EQ(d.lcd.controller(1).start_line(), 0);
  EXPECT_EQ(d.lcd.controller(1).page(), 2) << "reset leaves the page register";
  d.command(1, 0x3F);
  ASSERT_EQ(d.faults.size(), 1u);
  EXPECT_EQ(d.faults[0].kind, FaultKind::kUnsupported) << d.faults[0].what;  // strobed in reset
  EXPECT_FALSE(d.lcd.controller(0).on());
  d.at(100 * kNs, Signal::kRST, true);
  d.command(1, 0x3F);
  EXPECT_TRUE(d.lcd.controller(0).on());
}

TEST(LcdModule, ImageFollowsRamOnOffAndStartLine) {
  LcdDriver d;
  for (unsigned cs : {1u, 2u}) {
    d.command(cs, 0xB8 | 1);
    d.command(cs, 0x40 | 5);
  }
  d.data(1, 0x81);  // column 5: rows 8 and 15
  d.data(2, 0x02);  // column 64 + 5: row 9
  EXPECT_FALSE(d.lcd.pixel(5, 8)) << "power-on: display off, all dark";
  d.command(1, 0x3F);
  EXPECT_TRUE(d.lcd.pixel(5, 8));
  EXPECT_TRUE(d.lcd.pixel(5, 15));
  EXPECT_FALSE(d.lcd.pixel(5, 9));
  EXPECT_FALSE(d.lcd.pixel(69, 9)) << "controller 1 is still off";
  d.command(2, 0x3F);
  EXPECT_TRUE(d.lcd.pixel(69, 9));
  EXPECT_FALSE(d.lcd.pixel(69, 8));
  // Start line 8: display row r shows RAM row r + 8, wrapping at 64.
  d.command(1, 0xC0 | 8);
  EXPECT_TRUE(d.lcd.pixel(5, 0));
  EXPECT_TRUE(d.lcd.pixel(5, 7));
  // Row 63 shows RAM row (63 + 8) mod 64 = 7, which is page 0, bit 7. That byte was never written,
  // so the expected value comes from ram() itself.
  EXPECT_EQ(d.lcd.pixel(5, 63), ((d.lcd.controller(0).ram(0, 5) >> 7) & 1) != 0);
  EXPECT_TRUE(d.lcd.pixel(69, 9)) << "each controller has its own start line";
  d.command(1, 0x3E);
  for (int y = 0; y < 64; ++y) EXPECT_FALSE(d.lcd.pixel(5, y));
  EXPECT_FALSE(d.lcd.pixel(128, 0));
  EXPECT_FALSE(d.lcd.pixel(-1, 0));
}

TEST(Ks0108, PowerOnGarbageDependsOnlyOnTheSeed) {
  auto ram_of = [](const Ks0108& k) {
    std::vector<std::uint8_t> bytes;
    for (int p = 0; p < 8; ++p)
      for (int c = 0; c < 64; ++c) bytes.push_back(k.ram(p, c));
    return bytes;
  };
  const auto a = ram_of(Ks0108(7));
  EXPECT_EQ(a, ram_of(Ks0108(7)));
  EXPECT_NE(a, ram_of(Ks0108(8)));
  int set_bits = 0;
  for (std::uint8_t b : a) set_bits += __builtin_popcount(b);
  EXPECT_GT(set_bits, 512 * 8 / 4) << "garbage is a mix of lit and dark";
  EXPECT_LT(set_bits, 512 * 8 * 3 / 4);
  // The garbage is the splitmix64 sequence, whose first value from state 0
  // is published: the same bytes on every machine and compiler.
  const Ks0108 zero(0);
  // The first value fills columns 0 to 7, low byte first: column 0 holds 0xAF and column 7 holds
  // 0xE2.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(zero.ram(0, i), static_cast<std::uint8_t>(0xE220A8397B1DCDAFull >> (8 * i))) << i;
  }
  LcdDriver d1(42), d2(42);
  EXPECT_EQ(ram_of(d1.lcd.controller(0)), ram_of(d2.lcd.controller(0)));
  EXPECT_NE(ram_of(d1.lcd.controller(0)), ram_of(d1.lcd.controller(1)))
      << "the two controllers hold different garbage";
}

}  // namespace
}  // namespace ufo::board::test
