// The clock set-up against the board's clock generator model: watchdog off,
// then crystal, PLL and the dividers that give a 48 MHz core.
#include <string>

#include "firmware_fixture.h"
#include "system_MKL25Z4.h"

namespace ufo::firmware_test {
namespace {

class ClockSetupTest : public FirmwareTest {};

TEST_F(ClockSetupTest, SystemInitEndsInPllEngagedModeAt48MHz) {
  ASSERT_EQ(std::string(board().mcg_mode()), "FEI");
  fw([] { SystemInit(); });
  EXPECT_EQ(std::string(board().mcg_mode()), "PEE");
  EXPECT_EQ(board().core_clock_hz(), 48'000'000u);
  EXPECT_EQ(board().bus_clock_hz(), 24'000'000u);
  EXPECT_EQ(board().read(0x40048100, 4), 0u) << "SIM_COPC: watchdog off";
  EXPECT_EQ(board().read(0x40065000, 1) & 0x80, 0x80u) << "OSC0_CR: ERCLKEN";
  EXPECT_EQ(SystemCoreClock, 48'000'000u);
}

}  // namespace
}  // namespace ufo::firmware_test
