// The GDB stub's target on the ARM engine with the game image: stops of any
// kind change nothing of the run, registers and memory as the client sees
// them, and the monitor commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/arm/arm_engine.h"
#include "engine/arm/gdb/arm_target.h"

namespace ufo::engine::arm::gdb {
namespace {

const std::string kElf = UFONI_FIRMWARE_ELF;

std::uint32_t symbol(const ArmEngine& e, const char* name) {
  const auto s = e.find_symbol(name);
  EXPECT_TRUE(s) << name;
  return s ? static_cast<std::uint32_t>(s->address) & ~1u : 0;
}

TEST(GdbArmTarget, StopsStepsAndSlicesChangeNothingOfTheRun) {
  ASSERT_TRUE(std::filesystem::exists(kElf)) << "no firmware image at " << kElf;
  constexpr std::uint64_t kFrames = 30;
  ArmEngine plain(kElf, {});
  ASSERT_EQ(plain.run({.frame = kFrames}), StopReason::kFrame);

  ArmEngine debugged(kElf, {});
  ArmTarget target(debugged);
  const RunLimit limit{.frame = kFrames};
  // The start stepped one instruction at a time (through the first
  // interrupts), then a breakpoint in every frame (each hit) and a
  // watchpoint on the tick, each stop followed by a few steps, the runs cut
  // in short slices.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(target.step(limit).stop);
  const std::uint32_t at = symbol(debugged, "Screen_Update");
  ASSERT_TRUE(target.add_breakpoint(at));
  ASSERT_TRUE(target.add_watchpoint(WatchType::kWrite, symbol(debugged, "my_time"), 4));
  int breakpoints = 0, watches = 0;
  for (;;) {
    RunLimit slice = limit;
    slice.until = target.now() + 3 * board::kMillisecond + 7;
    const RunOutcome o = target.run(slice);
    if (o.stop) {
      watches += o.stop->kind == StopKind::kWatchpoint;
      if (o.stop->kind == StopKind::kBreakpoint) {
        // As GDB steps over it: the breakpoint taken away for one step.
        ++breakpoints;
        target.remove_breakpoint(at);
        target.step(limit);
        target.add_breakpoint(at);
      }
      for (int i = 0; i < 3; ++i) target.step(limit);
      continue;
    }
    if (o.reason != StopReason::kTime) {
      EXPECT_EQ(o.reason, StopReason::kFrame);
      break;
    }
  }
  EXPECT_GE(breakpoints, static_cast<int>(kFrames) - 1);
  EXPECT_GT(watches, 1000);  // the tick, every millisecond
  EXPECT_EQ(debugged.board().now(), plain.board().now());
  EXPECT_EQ(debugged.counters().cycles, plain.counters().cycles);
  EXPECT_EQ(debugged.counters().instructions, plain.counters().instructions);
  EXPECT_EQ(debugged.board().frame_count(), plain.board().frame_count());
  EXPECT_EQ(debugged.board().image(), plain.board().image());
  for (int r = 0; r < 16; ++r) EXPECT_EQ(debugged.reg(r), plain.reg(r)) << "r" << r;
  EXPECT_EQ(debugged.read_memory(kRamBase, kRamSize), plain.read_memory(kRamBase, kRamSize));
}

TEST(GdbArmTarget, RegistersMemoryAndMonitor) {
  ArmEngine engine(kElf, {});
  ArmTarget target(engine);
  // At the reset vector: PC from vector 1, SP from vector 0, on the main stack.
  std::uint8_t vectors[8];
  ASSERT_EQ(target.read_memory(0, vectors), 8u);
  EXPECT_EQ(target.read_register(15), (vectors[4] | vectors[5] << 8 | vectors[6] << 16 | vectors[7] << 24) & ~1u);
  EXPECT_EQ(target.read_register(13), target.read_register(kRegisterMsp));
  target.write_register(13, 0x20002F00);
  EXPECT_EQ(target.read_register(kRegisterMsp), 0x20002F00u);
  EXPECT_EQ(target.read_register(kRegisterXpsr) >> 24 & 1, 1u);  // Thumb

  // The map: flash read-only, RAM's end, nothing outside.
  std::uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_FALSE(target.write_memory(0x400, four));
  EXPECT_TRUE(target.write_memory(kRamBase, four));
  std::uint8_t back[4] = {};
  EXPECT_EQ(target.read_memory(kRamBase, back), 4u);
  EXPECT_EQ(back[3], 4);
  EXPECT_EQ(target.read_memory(kRamEnd - 2, back), 2u);
  EXPECT_EQ(target.read_memory(0x30000000, back), 0u);
  EXPECT_FALSE(target.add_breakpoint(0x30000000));
  EXPECT_FALSE(target.add_watchpoint(WatchType::kWrite, 0x30000000, 4));
  EXPECT_TRUE(engine.board().faults().empty());  // the client's accesses are no firmware's

  EXPECT_TRUE(target.monitor("press SW2").ok);
  EXPECT_TRUE(engine.board().button(2));
  EXPECT_TRUE(target.monitor("release sw2").ok);
  EXPECT_FALSE(engine.board().button(2));
  EXPECT_FALSE(target.monitor("press SW5").ok);
  EXPECT_FALSE(target.monitor("fly").ok);
  EXPECT_EQ(target.monitor("faults").output, "no faults");

  // A reset keeps the client's breakpoints.
  const std::uint32_t at = symbol(engine, "Screen_Update");
  ASSERT_TRUE(target.add_breakpoint(at));
  target.run({.frame = 3});
  const MonitorReply reset = target.monitor("reset halt");
  EXPECT_TRUE(reset.ok && reset.reset);
  EXPECT_EQ(engine.board().now(), 0u);
  const RunOutcome o = target.run({.frame = 3});
  ASSERT_TRUE(o.stop);
  EXPECT_EQ(o.stop->kind, StopKind::kBreakpoint);
  EXPECT_EQ(target.read_register(15), at);
}

}  // namespace
}  // namespace ufo::engine::arm::gdb
