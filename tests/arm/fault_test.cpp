// Faults caught by the ARM engine, each from a small image: the state goes to
// "frozen" and the reason names what happened, the address and the PC.
#include <gtest/gtest.h>

#include <cstdio>

#include "board/lcd/timing.h"
#include "engine/arm/arm_engine.h"
#include "engine/arm/unicorn/unicorn_engine.h"

namespace ufo::engine::arm {
namespace {

const std::string kImages = UFONI_TEST_IMAGE_DIR;

std::string hex(std::uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
  return buf;
}

struct FaultCase {
  const char* image;
  const char* reason;      // part of the reason
  std::uint32_t address;   // 0: the address named comes from address_symbol
  const char* pc_symbol;   // the instruction or loop the PC names
};

TEST(ArmFaults, EachFaultFreezesWithReasonAddressAndPc) {
  const std::vector<FaultCase> cases = {
      {"flash_write", "write to flash", 0x00000800, "flash_store"},
      {"unmapped", "read of an unmapped address", 0x60000000, "unmapped_load"},
      {"unexpected_irq", "IRQ 5) entered DefaultISR, interrupted PC", 21 * 4, "pended"},
      {"stack_overflow", "stack overflow", 0, "recurse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    ArmEngine e(kImages + "/" + c.image + ".elf", {});
    EXPECT_EQ(e.run({.until = 20 * board::kMillisecond}), StopReason::kState);
    ASSERT_EQ(e.state(), FirmwareState::kFrozen);
    const std::string reason = e.frozen_reason();
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    auto pc = e.find_symbol(c.pc_symbol);
    ASSERT_TRUE(pc);
    EXPECT_NE(reason.find(hex(pc->address)), std::string::npos) << reason;
    if (c.address) {
      EXPECT_NE(reason.find("address " + hex(c.address)), std::string::npos) << reason;
    }
    EXPECT_NE(reason.find("t="), std::string::npos) << reason;
  }
}

TEST(ArmFaults, AnLcdTimingFaultOfAPortStoreNamesItsInstructionOnBothEngines) {
  // The pulse's two stores take the board's short path: the falling edge's
  // fault still carries the store's address, value and PC.
  const std::string image = kImages + "/short_e_pulse.elf";
  std::vector<std::pair<const char*, std::unique_ptr<Engine>>> engines;
  engines.emplace_back("own core", engine::make_arm_engine(image));
  engines.emplace_back("Unicorn", unicorn::make_unicorn_engine(image));
  for (const auto& [name, e] : engines) {
    SCOPED_TRACE(name);
    EXPECT_EQ(e->run({.until = 10 * board::kMillisecond}), StopReason::kState);
    ASSERT_EQ(e->state(), FirmwareState::kEnded) << e->frozen_reason();
    const auto fall = e->find_symbol("e_fall");
    ASSERT_TRUE(fall);
    ASSERT_EQ(e->board().faults().size(), 1u);
    const board::Fault& f = e->board().faults().front();
    EXPECT_EQ(f.kind, board::FaultKind::kTiming);
    EXPECT_EQ(f.minimum, board::timing_limit(board::TimingRule::kEHigh).minimum);
    EXPECT_LT(f.measured, f.minimum);
    EXPECT_EQ(hex(f.address), hex(0x400FF088));
    EXPECT_EQ(f.value, 0x400u);
    EXPECT_EQ(hex(f.pc), hex(fall->address & ~1u));
  }
}

TEST(ArmFaults, StackOverflowIsCaughtBeforeItReachesTheDataBelow) {
  ArmEngine e(kImages + "/stack_overflow.elf", {});
  e.run({.until = 20 * board::kMillisecond});
  ASSERT_EQ(e.state(), FirmwareState::kFrozen);
  const auto limit = e.find_symbol("__StackLimit");
  ASSERT_TRUE(limit);
  const auto c = e.counters();
  EXPECT_EQ(c.stack_limit, limit->address);
  EXPECT_LT(c.lowest_sp, limit->address);
  EXPECT_GE(c.lowest_sp, limit->address - 20);  // one push of five words past it at most
}

TEST(ArmFaults, FrozenCoreLetsTimeRunWhenAskedTo) {
  ArmEngine e(kImages + "/flash_write.elf", {});
  e.run({.until = board::kMillisecond});
  ASSERT_EQ(e.state(), FirmwareState::kFrozen);
  EXPECT_EQ(e.run({.until = 5 * board::kMillisecond, .stop_on_state_change = false}), StopReason::kTime);
  EXPECT_EQ(e.board().now(), 5 * board::kMillisecond);
  e.reset();
  EXPECT_EQ(e.state(), FirmwareState::kRunning);
  EXPECT_EQ(e.frozen_reason(), "");
}

TEST(ArmStates, ReturningProgramEndsInExitAndKeepsItsData) {
  ArmEngine e(kImages + "/returns.elf", {});
  EXPECT_EQ(e.run({.until = 10 * board::kMillisecond}), StopReason::kState);
  EXPECT_EQ(e.state(), FirmwareState::kEnded);
  auto counter = e.find_symbol("counter");
  ASSERT_TRUE(counter);
  const auto bytes = e.read_memory(counter->address, 4);
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 1000);
  // The count loop: 1000 x (adds 1 + str 2 + cmp 1 + bne 2) cycles, less the last branch's extra.
  EXPECT_GT(e.counters().cycles, 6000u);
  EXPECT_LT(e.counters().cycles, 6100u);
  // Time goes on in _exit.
  EXPECT_EQ(e.run({.until = 10 * board::kMillisecond, .stop_on_state_change = false}), StopReason::kTime);
  EXPECT_GE(e.board().now(), 10 * board::kMillisecond);
  EXPECT_EQ(e.state(), FirmwareState::kEnded);
}

TEST(ArmInterrupts, PendingInterruptWaitsForPrimaskAndTheNvicEnable) {
  // Interrupt 17 pended by software: not taken while PRIMASK masks it, taken
  // at once by cpsie, not taken while the NVIC disables it, taken as soon as
  // it is enabled again; the stacked frame gives the registers back.
  ArmEngine e(kImages + "/irq_masking.elf", {});
  std::vector<std::uint64_t> entries_at;
  e.set_exception_hook([&](int irq, board::Time) { entries_at.push_back(static_cast<std::uint64_t>(irq)); });
  EXPECT_EQ(e.run({.until = 10 * board::kMillisecond}), StopReason::kState);
  ASSERT_EQ(e.state(), FirmwareState::kEnded) << e.frozen_reason();
  auto seen = e.find_symbol("seen");
  ASSERT_TRUE(seen);
  const auto bytes = e.read_memory(seen->address, 20);
  auto word = [&](int i) { return bytes[4 * i] | bytes[4 * i + 1] << 8; };
  EXPECT_EQ(word(0), 0) << "taken while PRIMASK was set";
  EXPECT_EQ(word(1), 1) << "not taken right after cpsie";
  EXPECT_EQ(word(2), 1) << "taken while disabled in the NVIC";
  EXPECT_EQ(word(3), 2) << "not taken once enabled again";
  EXPECT_EQ(word(4), 1) << "registers of the interrupted code not restored";
  EXPECT_EQ(entries_at, (std::vector<std::uint64_t>{17, 17}));
}

TEST(ArmStates, MemoryAccessOutsideTheFirmwareIsRefused) {
  ArmEngine e(kImages + "/returns.elf", {});
  EXPECT_THROW(e.read_memory(0x40000000, 4), EngineError);
  EXPECT_THROW(e.read_memory(0x20002FFE, 4), EngineError);  // runs past the end of RAM
  EXPECT_THROW(e.write_memory(0x100, {1, 2}), EngineError);   // flash is not writable
  EXPECT_NO_THROW(e.read_memory(0x0, 8));
  e.write_memory(0x1FFFF100, {7, 8});
  EXPECT_EQ(e.read_memory(0x1FFFF100, 2), (std::vector<std::uint8_t>{7, 8}));
}

}  // namespace
}  // namespace ufo::engine::arm
