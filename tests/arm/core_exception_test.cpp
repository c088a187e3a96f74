// Exceptions of the own core against the ARMv6-M rules, on small images
// (images/exc_*.S): the frame each handler finds, EXC_RETURN, IPSR, fault
// causes, nesting, tail-chaining, late arrival, sleep. Expected values are
// the architecture's; the handlers record what they see (exc_vectors.S).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"
#include "engine/arm/cpu/cpu.h"
#include "engine/arm/elf_image.h"
#include "tests/arm/lockstep/board_bus.h"

namespace ufo::lockstep {
namespace {

namespace cpu = engine::arm::cpu;

constexpr std::uint32_t kThumb = 1u << 24;

struct LogEntry {
  std::uint32_t ipsr, exc_return, frame, stacked_pc, stacked_xpsr;
};

// When instructions first started and when one register was written.
class Recorder final : public cpu::Observer {
 public:
  void access(std::uint32_t address, unsigned, std::uint32_t, bool write, std::uint64_t cycle) override {
    if (write && address == watched) watched_cycles.push_back(cycle);
  }
  void instruction(std::uint32_t pc, std::uint32_t, std::uint64_t cycle, std::uint32_t) override {
    started.emplace(pc, cycle);  // the first time only
  }
  std::uint32_t watched = 0;
  std::vector<std::uint64_t> watched_cycles;
  std::map<std::uint32_t, std::uint64_t> started;  // PC -> cycle its first execution started

};

class ImageRun {
 public:
  explicit ImageRun(const std::string& name)
      : image_(engine::arm::ElfImage::load(std::string(UFONI_TEST_IMAGE_DIR) + "/" + name + ".elf")),
        bus_(board_),
        core_(bus_, cpu::CpuOptions{}) {
    core_.load(image_.flash(), image_.ram());
    core_.reset();
    bus_.attach(core_);
    core_.set_observer(&recorder);
    core_.add_breakpoint(address("_exit"));
  }

  std::uint32_t address(const std::string& symbol) const {
    const auto s = image_.find(symbol);
    if (!s) throw std::runtime_error("no symbol " + symbol);
    return s->address & ~1u;
  }
  void poke(const std::string& symbol, std::uint32_t value) {
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &value, 4);
    ASSERT_TRUE(core_.debug_write(address(symbol), b));
  }
  std::uint32_t peek(std::uint32_t a) {
    std::array<std::uint8_t, 4> b{};
    EXPECT_TRUE(core_.debug_read(a, b));
    std::uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    return v;
  }
  // Runs to _exit (or another stop) within a million cycles.
  cpu::Stop run() { return core_.run(core_.cycles() + 1'000'000); }

  std::vector<LogEntry> log() {
    std::vector<LogEntry> out;
    const std::uint32_t n = peek(address("exc_log_n"));
    const std::uint32_t base = address("exc_log");
    for (std::uint32_t i = 0; i + 5 <= n; i += 5)
      out.push_back({peek(base + 4 * i), peek(base + 4 * i + 4), peek(base + 4 * i + 8), peek(base + 4 * i + 12),
                     peek(base + 4 * i + 16)});
    return out;
  }
  cpu::Cpu& core() { return core_; }
  Recorder recorder;

 private:
  engine::arm::ElfImage image_;
  board::Board board_;
  BoardBus bus_;
  cpu::Cpu core_;
};

std::string hex(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

struct FaultCase {
  const char* what;
  unsigned kind;  // fault_kind in exc_faults.S
  std::uint32_t exc_return;
  unsigned stacked_ipsr;  // the interrupted context's exception number
  cpu::FaultCause cause;
  bool thumb_stacked;  // the stacked xPSR's T bit
};

// The fault ends in HardFault with the frame the architecture gives: the
// return address is the faulting instruction (for a branch to an even
// address, that target, with the Thumb bit clear).
void check_fault(const FaultCase& c) {
  SCOPED_TRACE(c.what);
  ImageRun run("exc_faults");
  run.poke("fault_kind", c.kind);
  EXPECT_EQ(run.run(), cpu::Stop::kBreakpoint);
  EXPECT_EQ(run.core().last_fault().cause, c.cause);
  const std::vector<LogEntry> log = run.log();
  ASSERT_FALSE(log.empty());
  const LogEntry& e = log.back();
  const std::uint32_t at = run.address("fault_" + std::to_string(c.kind));
  EXPECT_EQ(e.ipsr, 3u);
  EXPECT_EQ(hex(e.exc_return), hex(c.exc_return));
  // An escalated SVC may stack its own address or the next one's.
  if (c.cause != cpu::FaultCause::kSvcNotTaken || e.stacked_pc != at + 2) {
    EXPECT_EQ(hex(e.stacked_pc), hex(at));
  }
  EXPECT_EQ((e.stacked_xpsr & kThumb) != 0, c.thumb_stacked) << hex(e.stacked_xpsr);
  EXPECT_EQ(e.stacked_xpsr & 0x3F, c.stacked_ipsr);
  EXPECT_EQ(e.frame % 8, 0u);
  if (c.kind == 2) {  // BLX wrote LR before the fault: the instruction after it, Thumb bit set
    EXPECT_EQ(hex(run.peek(e.frame + 20)), hex(run.address("blx_2") + 3));
  }
}

TEST(CoreExceptions, EachFaultKindEntersHardFaultWithTheArchitecturesFrame) {
  const FaultCase cases[] = {
      {"unaligned load", 0, 0xFFFFFFF9, 0, cpu::FaultCause::kUnaligned, true},
      {"UDF", 4, 0xFFFFFFF9, 0, cpu::FaultCause::kUndefined, true},
      {"a 32-bit Thumb-2 encoding", 5, 0xFFFFFFF9, 0, cpu::FaultCause::kUndefined, true},
      {"BKPT without a debugger", 6, 0xFFFFFFF9, 0, cpu::FaultCause::kBreakpoint, true},
      {"a load from an unmapped address", 7, 0xFFFFFFF9, 0, cpu::FaultCause::kBusError, true},
      {"a store to flash", 8, 0xFFFFFFF9, 0, cpu::FaultCause::kBusError, true},
      {"SVC with PRIMASK set", 9, 0xFFFFFFF9, 0, cpu::FaultCause::kSvcNotTaken, true},
      {"SVC from a handler of its priority", 10, 0xFFFFFFF1, 14, cpu::FaultCause::kSvcNotTaken, true},
  };
  for (const FaultCase& c : cases) check_fault(c);
}

// ARMv6-M leaves a return to another value unpredictable; this core faults.
TEST(CoreExceptions, AnExceptionReturnToAnInvalidValueFaults) {
  ImageRun run("exc_faults");
  run.poke("fault_kind", 12);
  EXPECT_EQ(run.run(), cpu::Stop::kBreakpoint);
  EXPECT_EQ(run.core().last_fault().cause, cpu::FaultCause::kExceptionReturn);
  const std::vector<LogEntry> log = run.log();
  ASSERT_EQ(log.size(), 2u);  // PendSV, then HardFault
  EXPECT_EQ(log[0].ipsr, 14u);
  EXPECT_EQ(log[1].ipsr, 3u);
}

// The branch completes with the Thumb bit clear; the fault comes with the
// next instruction, at the target.
TEST(CoreExceptions, ABranchToAnEvenAddressFaultsAtItsTarget) {
  const FaultCase cases[] = {
      {"BX to an even address", 1, 0xFFFFFFF9, 0, cpu::FaultCause::kInvalidState, false},
      {"BLX to an even address", 2, 0xFFFFFFF9, 0, cpu::FaultCause::kInvalidState, false},
      {"POP {pc} of an even address", 3, 0xFFFFFFF9, 0, cpu::FaultCause::kInvalidState, false},
  };
  for (const FaultCase& c : cases) check_fault(c);
}

TEST(CoreExceptions, AFaultInHardFaultLocksTheCoreUp) {
  ImageRun run("exc_faults");
  run.poke("fault_kind", 11);
  EXPECT_EQ(run.run(), cpu::Stop::kLockup);
  EXPECT_TRUE(run.core().locked_up());
  EXPECT_EQ(run.core().last_fault().cause, cpu::FaultCause::kUndefined);
  EXPECT_EQ(hex(run.core().last_fault().pc), hex(run.address("fault_11")));
}

// SVC, PendSV and NMI through ICSR, SysTick: each taken from Thread mode at
// the instruction after the one that made it pending (NMI with PRIMASK set).
TEST(CoreExceptions, SvcPendSvNmiAndSysTickAreTakenWhereTheyArise) {
  ImageRun run("exc_system");
  run.recorder.watched = 0xE000E010;
  EXPECT_EQ(run.run(), cpu::Stop::kBreakpoint);
  const std::vector<LogEntry> log = run.log();
  ASSERT_EQ(log.size(), 4u);
  const struct {
    unsigned ipsr;
    const char* returns_to;
  } expected[] = {{11, "after_svc"}, {14, "after_pendsv"}, {2, "after_nmi"}, {15, nullptr}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].ipsr, expected[i].ipsr);
    EXPECT_EQ(hex(log[i].exc_return), "fffffff9");
    EXPECT_EQ(log[i].stacked_xpsr & (kThumb | 0x3F), kThumb);
    if (expected[i].returns_to) {
      EXPECT_EQ(hex(log[i].stacked_pc), hex(run.address(expected[i].returns_to)));
    }
  }
  // SysTick: RVR 99 gives a period of 100 core cycles from the enabling
  // write; the tick is taken at the next boundary of the 5-cycle polling
  // loop, and the handler starts 15 cycles later.
  ASSERT_FALSE(run.recorder.watched_cycles.empty());
  ASSERT_TRUE(run.recorder.started.count(run.address("SysTick_Handler")));
  const std::uint64_t after =
      run.recorder.started.at(run.address("SysTick_Handler")) - run.recorder.watched_cycles.front();
  EXPECT_GE(after, 100u + cpu::kExceptionEntryCycles);
  EXPECT_LE(after, 105u + cpu::kExceptionEntryCycles);
  EXPECT_GT(log[3].stacked_pc, run.address("systick_enable"));
  EXPECT_LT(log[3].stacked_pc, run.address("systick_enable") + 10);
}

TEST(CoreExceptions, NestedTailChainedAndLateArrivingInterrupts) {
  ImageRun run("exc_nesting");
  run.recorder.watched = 0xE000E010;
  EXPECT_EQ(run.run(), cpu::Stop::kBreakpoint);
  // The late arrival is one: SysTick (10 cycles after its enabling write)
  // pends after the boundary where IRQ0's entry began, within its 15 cycles.
  ASSERT_FALSE(run.recorder.watched_cycles.empty());
  const std::uint32_t ispr_store = run.address("late_enable") + 2;
  ASSERT_TRUE(run.recorder.started.count(ispr_store));
  const std::uint64_t entry_start = run.recorder.started.at(ispr_store) + 2;
  const std::uint64_t tick = run.recorder.watched_cycles.front() + 10;
  EXPECT_GT(tick, entry_start);
  EXPECT_LT(tick, entry_start + cpu::kExceptionEntryCycles);
  const std::vector<LogEntry> log = run.log();
  ASSERT_EQ(log.size(), 6u);
  const struct {
    unsigned ipsr;
    std::uint32_t exc_return;
    const char* returns_to;
    unsigned stacked_ipsr;
  } expected[] = {
      {16, 0xFFFFFFF9, "after_nested", 0},   // IRQ0 from Thread mode
      {17, 0xFFFFFFF1, "in_irq0", 16},       // IRQ1 preempts IRQ0's handler
      {18, 0xFFFFFFF9, "after_chained", 0},  // IRQ2
      {19, 0xFFFFFFF9, "after_chained", 0},  // IRQ3 tail-chained: Thread's EXC_RETURN and frame
      {15, 0xFFFFFFF9, "after_late", 0},     // SysTick arrived late, on IRQ0's frame
      {16, 0xFFFFFFF9, "after_late", 0},     // then IRQ0 tail-chained
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].ipsr, expected[i].ipsr);
    EXPECT_EQ(hex(log[i].exc_return), hex(expected[i].exc_return));
    EXPECT_EQ(hex(log[i].stacked_pc), hex(run.address(expected[i].returns_to)));
    EXPECT_EQ(log[i].stacked_xpsr & 0x3F, expected[i].stacked_ipsr);
  }
  EXPECT_EQ(log[3].frame, log[2].frame);
  EXPECT_EQ(log[5].frame, log[4].frame);
  EXPECT_EQ(log[1].frame + 32, log[0].frame - 16);  // IRQ1's frame right below IRQ0's saved r4-r6, lr
}

TEST(CoreExceptions, WfiWithPrimaskSetWakesOnThePendingTickWithoutTakingIt) {
  ImageRun run("exc_sleep");
  run.recorder.watched = 0xE000E010;
  EXPECT_EQ(run.run(), cpu::Stop::kBreakpoint);
  EXPECT_NE(run.peek(run.address("icsr_at_wake")) & (1u << 26), 0u);  // PENDSTSET
  EXPECT_EQ(run.peek(run.address("log_at_wake")), 0u);
  const std::vector<LogEntry> log = run.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].ipsr, 15u);
  EXPECT_EQ(hex(log[0].stacked_pc), hex(run.address("after_cpsie")));
  // The sleep lasts to the tick: 1000 cycles after SysTick's enabling write.
  ASSERT_FALSE(run.recorder.watched_cycles.empty());
  const auto& started = run.recorder.started;
  ASSERT_TRUE(started.count(run.address("woke")));
  const std::uint64_t woke = started.at(run.address("woke")) - run.recorder.watched_cycles.front();
  EXPECT_GE(woke, 1000u);
  EXPECT_LE(woke, 1004u);
  EXPECT_GE(run.core().counters().skipped_cycles, 990u);
  // WFE after SEV goes straight on.
  ASSERT_TRUE(started.count(run.address("after_wfe")));
  EXPECT_LE(started.at(run.address("after_wfe")) - started.at(run.address("after_cpsie")), 4u);
}

TEST(CoreExceptions, SystemRegistersReadAsArmv6mDefinesThem) {
  ImageRun run("exc_scb");
  EXPECT_EQ(run.run(), cpu::Stop::kBreakpoint);
  const std::uint32_t seen = run.address("seen");
  EXPECT_EQ(hex(run.peek(seen)), "410cc600");                   // CPUID: Cortex-M0+ r0p0
  EXPECT_EQ(run.peek(seen + 4) >> 16, 0xFA05u);                 // AIRCR's read key
  EXPECT_EQ(run.peek(seen + 8) & 0x10007u, 0x10005u);           // COUNTFLAG set, ENABLE and CLKSOURCE
  EXPECT_EQ(run.peek(seen + 12) & 0x10000u, 0u);                // COUNTFLAG cleared by the read before
  EXPECT_NE(run.peek(seen + 16) & (1u << 28), 0u);              // PENDSVSET reads back
  EXPECT_EQ((run.peek(seen + 16) >> 12) & 0x1FFu, 14u);         // VECTPENDING: PendSV
  EXPECT_EQ(run.peek(seen + 20) & (1u << 28), 0u);              // PENDSVCLR cleared it
  EXPECT_EQ((run.peek(seen + 20) >> 12) & 0x1FFu, 0u);
  EXPECT_EQ(run.peek(seen + 24) & 0x1FFu, 16u);                 // VECTACTIVE in IRQ0's handler
  EXPECT_EQ(run.peek(seen + 28), 2u);                           // SYSRESETREQ started it again
  EXPECT_EQ(run.peek(seen + 32), 0u);                           // with PRIMASK clear
  EXPECT_EQ(hex(run.peek(seen + 36)), hex(run.peek(0)));        // and SP from the vector table
  const std::vector<LogEntry> log = run.log();
  ASSERT_EQ(log.size(), 2u);  // IRQ0, then the HardFault of the read
  EXPECT_EQ(log[0].ipsr, 16u);
  EXPECT_EQ(log[1].ipsr, 3u);
  EXPECT_EQ(hex(log[1].stacked_pc), hex(run.address("fault_scs")));
  EXPECT_EQ(run.core().last_fault().cause, cpu::FaultCause::kBusError);
}

}  // namespace
}  // namespace ufo::lockstep
