// Pin_Init: pin functions, directions and idle levels of the LCD lines,
// and nothing else of port A touched.
#include <array>
#include <vector>

#include "board/lcd/lcd_module.h"
#include "firmware_fixture.h"
#include "glcd.h"

namespace ufo::firmware_test {
namespace {

using board::Signal;

constexpr std::uint32_t kScgc5 = 0x40048038;
constexpr std::uint32_t kPortA = 0x40049000, kPortC = 0x4004B000, kPortE = 0x4004D000;
constexpr std::uint32_t kGpioA = 0x400FF000, kGpioC = 0x400FF080, kGpioE = 0x400FF100;
constexpr std::uint32_t kPdor = 0x00, kPddr = 0x14;

std::uint32_t reg(std::uint32_t addr) { return FirmwareTest::board().read(addr, 4); }

struct PortA {
  std::array<std::uint32_t, 32> pcr;
  std::uint32_t pdor, pddr;
};

PortA port_a() {
  PortA p{};
  for (std::uint32_t n = 0; n < 32; ++n) p.pcr[n] = reg(kPortA + 4 * n);
  p.pdor = reg(kGpioA + kPdor);
  p.pddr = reg(kGpioA + kPddr);
  return p;
}

class PinsTest : public FirmwareTest {};

TEST_F(PinsTest, LinesStandAtTheirIdleLevelsAndOnlyRstOfPortAIsTouched) {
  // Open port A's gate from outside so that its pin registers can be read
  // before Pin_Init; Pin_Init opens it again, which changes nothing.
  board().write(kScgc5, 4, reg(kScgc5) | 0x200);
  const PortA before = port_a();

  std::vector<Edge> edges;
  {
    SignalRecorder rec(board());
    fw([] { Pin_Init(); });
    edges = rec.edges();
  }

  EXPECT_EQ(reg(kScgc5) & 0x2A00, 0x2A00u) << "gates of ports A, C and E open";
  const PortA after = port_a();
  for (int n = 0; n < 32; ++n) {
    EXPECT_EQ(after.pcr[n], n == 12 ? 0x100u : before.pcr[n]) << "PORTA_PCR" << n;
  }
  EXPECT_EQ(after.pddr, before.pddr | RST);
  EXPECT_EQ(after.pdor, before.pdor | RST);

  for (int n : {8, 9, 10, 11, 12, 17}) EXPECT_EQ(reg(kPortC + 4 * n), 0x100u) << "PORTC_PCR" << n;
  EXPECT_EQ(reg(kPortE + 4 * 31), 0x100u);
  EXPECT_EQ(reg(kGpioC + kPddr) & (RS | E | CS1 | CS2 | STR | CLK), RS | E | CS1 | CS2 | STR | CLK);
  EXPECT_EQ(reg(kGpioE + kPddr) & DAT, DAT);

  for (Signal s : {Signal::kRS, Signal::kE, Signal::kCS1, Signal::kCS2, Signal::kSTR, Signal::kCLK,
                   Signal::kDAT}) {
    EXPECT_FALSE(board().signal(s)) << board::signal_name(s);
  }
  EXPECT_TRUE(board().signal(Signal::kRST));
  EXPECT_FALSE(board().lcd().in_reset());
  // No line but RST ever went high, so no controller was selected or strobed.
  for (const auto& e : edges) {
    if (e.level) {
      EXPECT_EQ(e.line, Signal::kRST) << board::signal_name(e.line) << " went high";
    }
  }
  EXPECT_TRUE(board().lcd_log().empty());
}

}  // namespace
}  // namespace ufo::firmware_test
