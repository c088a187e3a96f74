// What the own core offers a debugger and what the engine builds on it:
// breakpoints held by the core (flash unchanged), watchpoints naming the
// access and its instruction, single steps, and the idle skip of a loop
// that polls a port, exact when a button changes between two runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/arm/arm_engine.h"

namespace ufo::engine::arm {
namespace {

using board::kMillisecond;

const std::string kElf = UFONI_FIRMWARE_ELF;
const std::string kImages = UFONI_TEST_IMAGE_DIR;

std::uint32_t symbol(const Engine& e, const char* name) {
  const auto s = e.find_symbol(name);
  EXPECT_TRUE(s) << name;
  return s ? static_cast<std::uint32_t>(s->address) & ~1u : 0;
}

TEST(CoreDebug, BreakpointStopsBeforeTheInstructionAndLeavesFlashAlone) {
  ArmEngine e(kElf, {});
  const std::uint32_t get_time = symbol(e, "Get_Time");
  const std::vector<std::uint8_t> flash_before(e.cpu().flash().begin(), e.cpu().flash().end());
  e.cpu().add_breakpoint(get_time);
  ASSERT_EQ(e.run_debug({.frame = 5}), DebugStop::kBreakpoint) << e.frozen_reason();
  EXPECT_EQ(e.cpu().pc(), get_time);
  EXPECT_TRUE(std::equal(flash_before.begin(), flash_before.end(), e.cpu().flash().begin()));
  // Going on runs the instruction at the breakpoint and stops at the next call.
  const std::uint64_t first = e.cpu().counters().instructions;
  ASSERT_EQ(e.run_debug({.frame = 5}), DebugStop::kBreakpoint);
  EXPECT_EQ(e.cpu().pc(), get_time);
  EXPECT_GT(e.cpu().counters().instructions, first);
  e.cpu().remove_breakpoint(get_time);
  EXPECT_EQ(e.run_debug({.frame = 5}), DebugStop::kFrame);
}

// The run loop executes a run of NOPs at once; a breakpoint inside the run
// still stops there, and going on from it runs the rest of the run.
TEST(CoreDebug, BreakpointInsideARunOfNopsStopsThere) {
  ArmEngine e(kElf, {});
  const auto flash = e.cpu().flash();
  std::uint32_t run = 0;  // the first of four MOV r8, r8 in a row in the shift register's loop
  for (std::uint32_t a = symbol(e, "SR_WriteData"); a + 8 <= flash.size() && !run; a += 2) {
    bool nops = true;
    for (std::uint32_t k = 0; k < 8; k += 2) nops = nops && flash[a + k] == 0xC0 && flash[a + k + 1] == 0x46;
    if (nops) run = a;
  }
  ASSERT_NE(run, 0u);
  for (const std::uint32_t at : {run + 2, run + 6}) {
    e.cpu().add_breakpoint(at);
    ASSERT_EQ(e.run_debug({.frame = 3}), DebugStop::kBreakpoint) << e.frozen_reason();
    EXPECT_EQ(e.cpu().pc(), at);
    const std::uint64_t instructions = e.cpu().counters().instructions;
    e.cpu().remove_breakpoint(at);
    ASSERT_EQ(e.run_debug({}, true), DebugStop::kStep);  // the NOP at the breakpoint
    EXPECT_EQ(e.cpu().pc(), at + 2);
    EXPECT_EQ(e.cpu().counters().instructions, instructions + 1);
  }
}

// A compare and the conditional branch after it run as one operation; a
// breakpoint on the branch stops between the two (the frame wait's
// CMP r0, #49; BLS).
TEST(CoreDebug, BreakpointOnTheBranchAfterACompareStopsThere) {
  ArmEngine e(kElf, {});
  const auto flash = e.cpu().flash();
  std::uint32_t branch = 0;
  for (std::uint32_t a = symbol(e, "GameStart"); a + 4 <= flash.size() && !branch; a += 2)
    if (flash[a] == 0x31 && flash[a + 1] == 0x28 && flash[a + 3] == 0xD9) branch = a + 2;
  ASSERT_NE(branch, 0u);
  e.cpu().add_breakpoint(branch);
  for (int hit = 0; hit < 3; ++hit) {
    ASSERT_EQ(e.run_debug({.frame = 3}), DebugStop::kBreakpoint) << e.frozen_reason();
    EXPECT_EQ(e.cpu().pc(), branch);
  }
  e.cpu().remove_breakpoint(branch);
  EXPECT_EQ(e.run_debug({.frame = 3}), DebugStop::kFrame);
}

TEST(CoreDebug, WatchpointNamesTheWriteAndTheInstructionInTheTickHandler) {
  ArmEngine e(kElf, {});
  const auto my_time = e.find_symbol("my_time");
  ASSERT_TRUE(my_time);
  const std::uint32_t handler = symbol(e, "TPM0_IRQHandler");
  e.cpu().add_watchpoint(static_cast<std::uint32_t>(my_time->address), 4, cpu::WatchKind::kWrite);
  // The start-up code clears it first (outside any handler), then the tick counts.
  int writes = 0;
  do {
    ASSERT_EQ(e.run_debug({.until = 50 * kMillisecond}), DebugStop::kWatchpoint) << e.frozen_reason();
    ASSERT_LT(++writes, 10);
  } while (e.cpu().current_exception() == 0);
  const cpu::WatchHit& hit = e.cpu().watch_hit();
  EXPECT_EQ(hit.address, my_time->address);
  EXPECT_EQ(hit.kind, cpu::WatchKind::kWrite);
  EXPECT_GE(hit.pc, handler);
  EXPECT_LT(hit.pc, handler + 64);
  EXPECT_EQ(e.cpu().current_exception(), 16 + 17);  // still in the tick's handler
  // Reads do not hit a write watchpoint: the main loop's Get_Time runs on.
  e.cpu().clear_watchpoints();
  e.cpu().add_watchpoint(static_cast<std::uint32_t>(my_time->address), 4, cpu::WatchKind::kRead);
  ASSERT_EQ(e.run_debug({.until = 50 * kMillisecond}), DebugStop::kWatchpoint);
  EXPECT_EQ(e.cpu().watch_hit().kind, cpu::WatchKind::kRead);
}

TEST(CoreDebug, StepsOneInstructionAtATimeWithItsCycles) {
  ArmEngine e(kElf, {});
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t before = e.cpu().counters().instructions, cycles = e.cpu().cycles();
    ASSERT_EQ(e.run_debug({}, true), DebugStop::kStep);
    EXPECT_EQ(e.cpu().counters().instructions, before + 1);
    EXPECT_GE(e.cpu().cycles() - cycles, 1u);
    EXPECT_LE(e.cpu().cycles() - cycles, 9u);  // at most a PUSH/POP of eight
  }
}

// The poll loop is skipped while the button is up; the press between two
// runs must end it at the same cycle as without the skip.
TEST(CoreDebug, IdleSkipOfAPollingLoopSeesAButtonSetBetweenRuns) {
  EngineOptions on, off;
  on.fast_forward = true;
  off.fast_forward = false;
  ArmEngine a(kImages + "/button_poll.elf", on), b(kImages + "/button_poll.elf", off);
  for (ArmEngine* e : {&a, &b}) {
    EXPECT_EQ(e->run({.until = 30 * kMillisecond}), StopReason::kTime);
    EXPECT_EQ(e->state(), FirmwareState::kRunning);
    e->board().set_button(4, true);
    EXPECT_EQ(e->run({.until = 31 * kMillisecond}), StopReason::kState);
    EXPECT_EQ(e->state(), FirmwareState::kEnded) << e->frozen_reason();
  }
  EXPECT_EQ(a.counters().cycles, b.counters().cycles);
  EXPECT_EQ(a.counters().instructions, b.counters().instructions);
  EXPECT_EQ(a.board().now(), b.board().now());
  EXPECT_GT(a.counters().skipped_cycles, a.counters().cycles / 2);
  EXPECT_EQ(b.counters().skipped_cycles, 0u);
  EXPECT_EQ(a.board().frame_count(), b.board().frame_count());  // the skip hid no polling from the board
}

// The plain run loop takes its shortcuts (a run of NOPs at once, no fetch
// for the next instruction in memory); the observed loop goes one
// instruction at a time. Both must take every interrupt at the same
// instruction and cycle: each entry's stacked return address and cycle.
TEST(CoreDebug, PlainAndObservedRunsTakeInterruptsAtTheSameInstructionAndCycle) {
  struct Entry {
    std::uint32_t return_pc;
    std::uint64_t cycle;
    bool operator==(const Entry&) const = default;
  };
  struct Quiet final : cpu::Observer {
    bool wants_accesses() const override { return false; }
  };
  auto entries = [](bool observed) {
    ArmEngine e(kElf, {});
    Quiet quiet;
    if (observed) e.cpu().set_observer(&quiet);
    std::vector<Entry> seen;
    e.set_exception_hook([&](int, board::Time) {
      std::array<std::uint8_t, 4> pc{};
      EXPECT_TRUE(e.cpu().debug_read(e.cpu().reg(cpu::kSp) + 24, pc));  // the frame's return address
      seen.push_back({static_cast<std::uint32_t>(pc[0] | pc[1] << 8 | pc[2] << 16 | pc[3] << 24), e.cpu().cycles()});
    });
    EXPECT_EQ(e.run({.frame = 12}), StopReason::kFrame) << e.frozen_reason();
    return seen;
  };
  const std::vector<Entry> plain = entries(false), observed = entries(true);
  ASSERT_GT(plain.size(), 100u);
  ASSERT_EQ(plain.size(), observed.size());
  for (std::size_t i = 0; i < plain.size(); ++i)
    ASSERT_EQ(plain[i], observed[i]) << "interrupt " << i << ": return to " << std::hex << plain[i].return_pc << " / "
                                     << observed[i].return_pc << std::dec << " at cycle " << plain[i].cycle << " / "
                                     << observed[i].cycle;
}

}  // namespace
}  // namespace ufo::engine::arm
