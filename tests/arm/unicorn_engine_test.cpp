// The reference engine on Unicorn: its guess of the instruction behind each
// bus access (the emulator does not report the PC there) against tracing
// every instruction, on a small image and on the game.
#include <gtest/gtest.h>

#include "engine/arm/unicorn/unicorn_engine.h"

namespace ufo::engine::arm::unicorn {
namespace {

const std::string kImages = UFONI_TEST_IMAGE_DIR;
const std::string kElf = UFONI_FIRMWARE_ELF;

TEST(UnicornEngine, AnAccessIsMatchedToItsInstructionWhenRamAndPortStoresTakeTurns) {
  // The registers that tell the two stores apart change in the block between
  // passes: a register value kept from an earlier pass names the wrong store.
  UnicornEngine e(kImages + "/mixed_stores.elf", {}, UnicornOptions{.trace_every_instruction = true});
  EXPECT_EQ(e.run({.until = 10 * board::kMillisecond}), StopReason::kState);
  ASSERT_EQ(e.state(), FirmwareState::kEnded) << e.frozen_reason();
  EXPECT_EQ(e.counters().peripheral_accesses, 2u + 100u);  // the clock gate read and written, 100 port stores
  EXPECT_EQ(e.attribution_mismatches(), 0u);
}

TEST(UnicornEngine, FastAttributionOfBusAccessesMatchesInstructionTracingInTheGame) {
  UnicornEngine e(kElf, {}, UnicornOptions{.trace_every_instruction = true});
  ASSERT_EQ(e.run({.frame = 8}), StopReason::kFrame) << e.frozen_reason();
  EXPECT_GT(e.counters().peripheral_accesses, 100'000u);
  EXPECT_EQ(e.attribution_mismatches(), 0u);
}

}  // namespace
}  // namespace ufo::engine::arm::unicorn
