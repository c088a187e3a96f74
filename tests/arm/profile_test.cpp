// The profiler on the core with an image of known shape: every function's
// calls and cycles as the timing table gives them, interrupts as frames of
// their own, skipped idle time as idle, and the sum equal to the run's.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/profile_report.h"
#include "engine/arm/cpu/cpu.h"
#include "engine/arm/elf_image.h"
#include "engine/arm/profile/call_profiler.h"
#include "engine/engine.h"

namespace ufo::engine::arm::profile {
namespace {

// Runs small firmware images with known instruction counts on the emulated core and compares the
// profiler's figures with cycle counts worked out by hand. ShapeRun ties the pieces together: the
// image feeds the function map and the core, TickBus supplies a periodic interrupt, and a
// CallProfiler watches the core as its observer. A test runs the core to its BKPT, calls finish
// with the core's cycle count and reads the resulting Profile by function, by stack or by
// instruction address. Two further observers check the core's own reports of control flow, and the
// Reports fixture passes one finished profile to the report writers.
const std::string kImages = UFONI_TEST_IMAGE_DIR;

// No devices; interrupt 17 becomes pending every `period` cycles.
class TickBus final : public cpu::Bus {
 public:
  // The first tick falls one full period after cycle 0, since next_ starts at the period itself.
  // With a period of 1,000,000,000 and a run limit of 1,000,000 cycles no tick comes due, which is
  // how some tests get a run without interrupts.
  explicit TickBus(std::uint64_t period) : period_(period), next_(period) {}
  // Must be called before the core runs: event() uses the stored pointer without a check, and the
  // first tick is scheduled here.
  void attach(cpu::Cpu& c) {
    cpu_ = &c;
    cpu_->set_event_cycle(next_);
  }
  // Both directions answer with a bus error, so an image run on this bus has to stay away from
  // device registers.
  cpu::BusStatus read(const cpu::DeviceAccess&, std::uint32_t&) override { return cpu::BusStatus::kError; }
  cpu::BusStatus write(const cpu::DeviceAccess&, std::uint32_t) override { return cpu::BusStatus::kError; }
  // Each event schedules its successor, otherwise there would be a single tick. The next time is
  // counted from the previous due time and not from the current cycle, so late delivery does not
  // make the ticks drift. The recheck follows the setting of pending_, so that the core finds the
  // interrupt when it asks.
  void event(std::uint64_t) override {
    pending_ = true;
    next_ += period_;
    cpu_->set_event_cycle(next_);
    cpu_->recheck_interrupts();
  }
  int pending_irq() override { return pending_ ? 17 : -1; }
  int irq_priority(int) override { return 0; }
  // Clears the one pending flag and counts the interrupt as taken. Ticks that fall due while one
  // is still pending merge into it, so taken() counts handler entries and not elapsed periods. The
  // tests need that figure to match the profiler's calls.
  void acknowledge_irq(int) override {
    pending_ = false;
    ++taken_;
  }
  void complete_irq(int) override {}
  std::uint64_t taken() const { return taken_; }

 private:
  std::uint64_t period_, next_;
  bool pending_ = false;
  std::uint64_t taken_ = 0;
  cpu::Cpu* cpu_ = nullptr;
};

// One image with its bus, core and profiler, ready to run. Members are initialised in the order
// they are declared: functions reads image, and the core is built on bus, so image and bus have to
// stay ahead of their users. The profiler gets the core's cycle count and counters after the
// reset, so its figures start from the state in which the program begins.
struct ShapeRun {
  explicit ShapeRun(bool idle_skip, std::uint64_t period = 700, const std::string& name = "profile_shape")
      : image(ElfImage::load(kImages + "/" + name + ".elf")), functions(image.symbols()), bus(period) {
    cpu::CpuOptions o;
    o.debugger_attached = true;  // the BKPT at main's end halts the core
    o.idle_skip = idle_skip;
    core = std::make_unique<cpu::Cpu>(bus, o);
    core->load(image.flash(), image.ram());
    core->reset();
    bus.attach(*core);
    profiler = std::make_unique<CallProfiler>(functions, core->cycles(), core->counters());
    core->set_observer(profiler.get());
  }
  ElfImage image;
  FunctionMap functions;
  TickBus bus;
  std::unique_ptr<cpu::Cpu> core;
  std::unique_ptr<CallProfiler> profiler;
};

// Indexes the per-function figures by name. Two functions of the same name would leave just the
// later one, so the test images need distinct names. A function that did not run in the counted
// range has no entry, which the tests check with count().
std::map<std::string, FunctionStats> by_name(const Profile& p) {
  std::map<std::string, FunctionStats> m;
  for (const auto& s : function_stats(p)) m[p.names[static_cast<std::size_t>(s.function)]] = s;
  return m;
}

// A node's self cycles leave out those of its children, so adding them over the whole tree counts
// each cycle once. The result must equal the profile's cycles; a difference means that cycles were
// lost or counted twice.
std::uint64_t self_sum(const Profile& p) {
  std::uint64_t sum = 0;
  for (const auto& n : p.nodes) sum += n.self;
  return sum;
}

// The expected figures are exact although interrupts land at arbitrary points, because an
// interrupt's cycles go to a frame of its own and leave the self cycles of the interrupted
// function unchanged.
TEST(Profiler, CyclesOfAKnownProgramAsTheTimingTableGivesThem) {
  ShapeRun r(false);
  ASSERT_EQ(r.core->run(1'000'000), cpu::Stop::kBkpt);
  const Profile& p = r.profiler->finish(r.core->cycles());
  const auto s = by_name(p);
  // Without interrupts the program takes 600 + 1,600 + 6,200 = 8,400 cycles, so a period of 700
  // gives about a dozen. The count is taken from the bus and not fixed here, since the interrupts
  // themselves lengthen the run.
  const std::uint64_t irqs = r.bus.taken();
  ASSERT_GT(irqs, 5u) << "the run should be interrupted several times";

  EXPECT_EQ(s.at("f").calls, 50u);
  EXPECT_EQ(s.at("f").self, 50u * 32);
  EXPECT_EQ(s.at("g").calls, 100u);
  EXPECT_EQ(s.at("g").self, 100u * 62);
  EXPECT_EQ(s.at("Reset_Handler").self, 600u);
  EXPECT_EQ(s.at("TPM0_IRQHandler").calls, irqs);
  EXPECT_EQ(s.at("TPM0_IRQHandler").self, irqs * 17);
  // Entry and return: 15 cycles each, in the exception's own frame.
  EXPECT_EQ(s.at("[IRQ 17]").calls, irqs);
  EXPECT_EQ(s.at("[IRQ 17]").self, irqs * 30);
  // 30 cycles of entry and return plus the handler's 17 make 47 for each interrupt. The later sums
  // use this figure as the full cost of one tick.
  EXPECT_EQ(s.at("[IRQ 17]").total, irqs * 47);
  EXPECT_EQ(s.count("[idle]"), 0u);
  EXPECT_EQ(p.cycles, r.core->cycles());
  EXPECT_EQ(self_sum(p), p.cycles);
  EXPECT_EQ(p.cycles, 600u + 50 * 32 + 100 * 62 + irqs * 47) << "nothing else ran";
  EXPECT_EQ(s.at("Reset_Handler").total, p.cycles);

  // The interrupt is a child of whatever it interrupted, and its handler a child of it.
  std::uint64_t under_f = 0, under_g = 0, under_main = 0;
  // Starts at 1 because node 0 stands for no function of its own here, whereas self_sum does add
  // it in. Each node from 1 on must have Reset_Handler at the bottom of its stack.
  for (std::size_t n = 1; n < p.nodes.size(); ++n) {
    const auto stack = p.stack(static_cast<int>(n));
    ASSERT_EQ(p.names[static_cast<std::size_t>(stack.front())], "Reset_Handler");
    if (p.names[static_cast<std::size_t>(stack.back())] != "[IRQ 17]") continue;
    ASSERT_GE(stack.size(), 2u);
    // The last entry of the stack is the interrupt itself, so the one before it is the function
    // that was interrupted. Whatever is neither f nor g is counted as main's.
    const std::string& below = p.names[static_cast<std::size_t>(stack[stack.size() - 2])];
    (below == "f" ? under_f : below == "g" ? under_g : under_main) += p.nodes[n].calls;
    for (int c : p.nodes[n].children)
      EXPECT_EQ(p.names[static_cast<std::size_t>(p.nodes[static_cast<std::size_t>(c)].function)], "TPM0_IRQHandler");
  }
  EXPECT_EQ(under_f + under_g + under_main, irqs);
  EXPECT_GT(under_g, 0u);
  // A total includes the interrupts that landed in the function. If three ticks hit g, its total
  // is 6,200 + 3 x 47 = 6,341, while its self cycles stay at 6,200.
  EXPECT_EQ(s.at("g").total, 100u * 62 + 47 * under_g);
  EXPECT_EQ(s.at("f").total, 50u * 32 + 47 * under_f);

  // Per instruction: the cycles of f's loop branch are 9 taken and 1 not, per call.
  const std::uint32_t f = r.image.find("f")->address;
  EXPECT_EQ(p.instruction_cycles.at(f + 4), 50u * (9 * 2 + 1));
}

// The very long period keeps ticks out of this run, so the cycles add up to a fixed 64 + 180 + 3 +
// 11 + 32 = 290.
TEST(Profiler, CallsAndReturnsOfEveryKind) {
  ShapeRun r(false, 1'000'000'000, "profile_calls");
  ASSERT_EQ(r.core->run(1'000'000), cpu::Stop::kBkpt);
  const Profile& p = r.profiler->finish(r.core->cycles());
  const auto s = by_name(p);
  // BL, BLX, POP {PC}, BX LR, a tail call running on into the next function and an SVC.
  EXPECT_EQ(s.at("h").calls, 10u);
  EXPECT_EQ(s.at("h").self, 10u * 12);
  EXPECT_EQ(s.at("h").total, 10u * (12 + 6));
  EXPECT_EQ(s.at("leaf").calls, 10u);
  EXPECT_EQ(s.at("leaf").self, 10u * 6);
  EXPECT_EQ(s.at("g").self, 3u);
  EXPECT_EQ(s.at("tail").calls, 1u);
  EXPECT_EQ(s.at("tail").self, 11u);
  EXPECT_EQ(s.at("Reset_Handler").self, 64u);
  EXPECT_EQ(s.at("[SVCall]").calls, 1u);
  EXPECT_EQ(s.at("[SVCall]").self, 30u);
  EXPECT_EQ(s.at("DefaultISR").self, 2u);
  EXPECT_EQ(p.cycles, r.core->cycles());
  EXPECT_EQ(p.cycles, 64u + 10 * 18 + 3 + 11 + 32) << "nothing else ran";
  // The tail call replaces g: tail runs as main's callee; leaf runs under h.
  std::map<std::string, std::uint64_t> stacks;
  // Builds a path such as "Reset_Handler;h;leaf" for each node and adds up its self cycles, so the
  // checks depend on the shape of the stacks and not on the numbering of the nodes.
  for (std::size_t n = 1; n < p.nodes.size(); ++n) {
    std::string path;
    for (int f : p.stack(static_cast<int>(n))) path += (path.empty() ? "" : ";") + p.names[static_cast<std::size_t>(f)];
    stacks[path] += p.nodes[n].self;
  }
  EXPECT_EQ(stacks["Reset_Handler;tail"], 11u);
  EXPECT_EQ(stacks["Reset_Handler;h;leaf"], 60u);
  EXPECT_EQ(stacks["Reset_Handler;[SVCall];DefaultISR"], 2u);
  // By instruction: POP {r4, pc} 5 cycles a call, each NOP 1; the SVC's own cycle without the entry's.
  const std::uint32_t h = r.image.find("h")->address & ~1u;
  EXPECT_EQ(p.instruction_cycles.at(h + 6), 10u * 5);
  const std::uint32_t leaf = r.image.find("leaf")->address & ~1u;
  for (std::uint32_t nop = leaf + 2; nop < leaf + 8; nop += 2) EXPECT_EQ(p.instruction_cycles.at(nop), 10u);
  const std::uint32_t main = r.image.find("Reset_Handler")->address & ~1u;
  EXPECT_EQ(p.instruction_cycles.at(main + 14), 1u);
}

TEST(Profiler, APowerOnResetStartsTheStacksAgainAndKeepsTheCyclesBeforeIt) {
  ShapeRun r(false, 1'000'000'000);
  ASSERT_EQ(r.core->run(1'000'000), cpu::Stop::kBkpt);
  const std::uint64_t first = r.core->cycles();
  r.core->load(r.image.flash(), r.image.ram());  // the core's count starts again from 0
  r.core->reset();
  ASSERT_EQ(r.core->run(1'000'000), cpu::Stop::kBkpt);
  // When the core's count falls back to 0, the profiler must carry the first run's cycles over.
  // finish gets just the second run's count, and the profile still has to hold both: 2 x 8,400 =
  // 16,800 cycles.
  EXPECT_EQ(r.profiler->earlier_cycles(), first);
  const Profile& p = r.profiler->finish(r.core->cycles());
  const auto s = by_name(p);
  EXPECT_EQ(p.cycles, first + r.core->cycles());
  EXPECT_EQ(p.cycles, 2u * (600 + 50 * 32 + 100 * 62));
  EXPECT_EQ(s.at("f").calls, 100u);
  EXPECT_EQ(s.at("g").self, 200u * 62);
  EXPECT_EQ(s.at("Reset_Handler").calls, 2u);
  EXPECT_EQ(s.at("Reset_Handler").total, p.cycles) << "the second run is not inside the first";
  // The deepest stacks of this image without interrupts are main with f or g on top, two entries.
  // A second run hung beneath the first would reach three.
  for (std::size_t n = 1; n < p.nodes.size(); ++n) EXPECT_LE(p.stack(static_cast<int>(n)).size(), 2u);
}

// What the core reports to an observer of transfers only, against what an
// observer of every instruction sees on the same run.
class EveryInstruction final : public cpu::Observer {
 public:
  explicit EveryInstruction(const cpu::Cpu& core) : core_(core) {}
  // Finds transfers without help from the core: by the time of this call core_.pc() already holds
  // the address that runs next, so any value other than the end of this instruction is a change of
  // flow. An opcode above 0xFFFF is a 32-bit instruction and takes 4 bytes, others take 2. Cycles
  // are indexed by halfword, so the 64 K entries cover 128 KB of addresses.
  void instruction(std::uint32_t pc, std::uint32_t opcode, std::uint64_t cycle, std::uint32_t cycles) override {
    by_address[pc / 2] += cycles;
    const std::uint32_t next = pc + (opcode > 0xFFFF ? 4 : 2);
    if (core_.pc() != next) transfers.push_back({.pc = pc, .next = next, .target = core_.pc(), .cycles = cycles, .cycle = cycle});
  }
  std::vector<cpu::Transfer> transfers;
  std::vector<std::uint64_t> by_address = std::vector<std::uint64_t>(64 * 1024);

 private:
  const cpu::Cpu& core_;
};

class Transfers final : public cpu::Observer {
 public:
  // Declining single instructions is what puts the core into the mode under test: it reports
  // transfers and adds the cycles per address into the span below by itself.
  bool wants_every_instruction() const override { return false; }
  std::span<std::uint64_t> cycles_by_address() override { return by_address; }
  // The returned range tells the core where branches need no report. It is handed back on each
  // transfer, so a test sets quiet before the run starts.
  cpu::QuietRange transfer(const cpu::Transfer& t) override {
    transfers.push_back(t);
    return quiet;
  }
  std::vector<cpu::Transfer> transfers;
  // Same size and halfword indexing as in EveryInstruction, so that the two tables can be compared
  // directly.
  std::vector<std::uint64_t> by_address = std::vector<std::uint64_t>(64 * 1024);
  cpu::QuietRange quiet;
};

TEST(CoreTransfers, OnlyChangesOfFlowAreReportedAndEveryCycleIsCountedByAddress) {
  for (const char* name : {"profile_shape", "profile_calls"}) {
    // Variant 0 is the plain run, 1 makes main's range quiet and 2 adds a watchpoint. Both cores
    // use the same image and tick period, so any difference comes from the way they are observed.
    for (int variant = 0; variant < 3; ++variant) {
      const bool quiet = variant == 1, watched = variant == 2;
      SCOPED_TRACE(std::string(name) + (quiet ? ", branches inside main quiet" : "") +
                   (watched ? ", with a watchpoint (the observed loop of a debugger)" : ""));
      ShapeRun every_run(false, 700, name), transfer_run(false, 700, name);
      // The watched word must not be written by these images, since the run is still expected to
      // end at the BKPT. The watchpoint is there just to select the other execution loop.
      if (watched) transfer_run.core->add_watchpoint(cpu::MemoryLayout{}.ram_base, 4, cpu::WatchKind::kWrite);
      EveryInstruction every(*every_run.core);
      Transfers transfers;
      const std::uint32_t main = every_run.image.find("Reset_Handler")->address & ~1u;
      if (quiet) transfers.quiet = {main, every_run.image.find("Reset_Handler")->size};
      // Replaces the profiler that ShapeRun installed; a core has one observer at a time.
      every_run.core->set_observer(&every);
      transfer_run.core->set_observer(&transfers);
      ASSERT_EQ(every_run.core->run(1'000'000), cpu::Stop::kBkpt);
      ASSERT_EQ(transfer_run.core->run(1'000'000), cpu::Stop::kBkpt);
      ASSERT_EQ(every_run.core->cycles(), transfer_run.core->cycles());
      // Holds for the quiet variant too: a branch that goes unreported must still have its cycles
      // counted at its address.
      EXPECT_EQ(every.by_address, transfers.by_address);

      std::vector<cpu::Transfer> expected;
      for (const cpu::Transfer& t : every.transfers) {
        // One unsigned comparison tests both ends of the range: an address below main wraps round
        // to a very large number and fails it. Source and target must both lie in main, so calls
        // out of it stay in the expected list.
        const bool in_main = t.pc - main < transfers.quiet.size && t.target - main < transfers.quiet.size;
        if (!(quiet && in_main && t.target < t.pc)) expected.push_back(t);  // main's only branch is its loop's
      }
      ASSERT_EQ(transfers.transfers.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const cpu::Transfer &got = transfers.transfers[i], &want = expected[i];
        ASSERT_EQ(got.pc, want.pc) << i;
        EXPECT_EQ(got.next, want.next) << i;
        EXPECT_EQ(got.target, want.target) << i;
        EXPECT_EQ(got.cycle, want.cycle) << i;
        EXPECT_EQ(got.cycles, want.cycles) << i;
        // Idle skipping is off in these runs, so no transfer may carry skipped cycles.
        EXPECT_EQ(got.skipped, 0u) << i;
      }
    }
  }
  // The kinds, on the calls image: BL and BLX call, BX and POP {PC} return;
  // g's last NOP goes on past g's end (into tail).
  ShapeRun run(false, 1'000'000'000, "profile_calls");
  Transfers transfers;
  // Quiet covers branches that stay inside g. Running on past its end leaves the range, so the
  // last check below still expects that step to be reported.
  transfers.quiet = {run.image.find("g")->address & ~1u, run.image.find("g")->size};
  run.core->set_observer(&transfers);
  ASSERT_EQ(run.core->run(1'000'000), cpu::Stop::kBkpt);
  std::map<std::uint32_t, cpu::TransferKind> kinds;
  // Keyed by instruction address, so an instruction that transfers repeatedly keeps the kind of
  // its last report. The lookup below throws if no transfer was reported at the address asked for.
  for (const cpu::Transfer& t : transfers.transfers) kinds[t.pc] = t.kind;
  auto at = [&](const char* symbol, std::uint32_t offset) { return kinds.at((run.image.find(symbol)->address & ~1u) + offset); };
  EXPECT_EQ(at("Reset_Handler", 2), cpu::TransferKind::kCall);   // bl h
  EXPECT_EQ(at("Reset_Handler", 8), cpu::TransferKind::kBranch);  // bne
  EXPECT_EQ(at("Reset_Handler", 14), cpu::TransferKind::kOther);  // svc
  EXPECT_EQ(at("h", 4), cpu::TransferKind::kCall);               // blx r1
  EXPECT_EQ(at("h", 6), cpu::TransferKind::kReturn);             // pop {r4, pc}
  EXPECT_EQ(at("leaf", 8), cpu::TransferKind::kReturn);          // bx lr
  EXPECT_EQ(at("tail", 4), cpu::TransferKind::kBranch);          // bne
  EXPECT_EQ(at("g", 4), cpu::TransferKind::kOnward);             // nop, on into tail
}

TEST(Profiler, SkippedIdleTimeIsIdleAndCountingCoversOnlyItsRange) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "idle skip" : "no idle skip");
    ShapeRun r(skip, 5000);
    // Counting is off while the program proper runs, so f and g must be missing from the profile.
    // The observer stays attached, because the profiler has to know the current stack when
    // counting begins.
    r.profiler->set_counting(false, r.core->cycles());
    ASSERT_EQ(r.core->run(1'000'000), cpu::Stop::kBkpt);
    r.core->set_reg(cpu::kPc, r.core->pc() + 2);  // past the BKPT, into the wait loop
    // Run limits are absolute cycle counts, hence the addition to the current one. The extra
    // 10,000 cycles bring the core well into the wait loop before the range starts.
    const std::uint64_t from = r.core->cycles() + 10'000;
    ASSERT_EQ(r.core->run(from), cpu::Stop::kLimit);
    const std::uint64_t skipped_before = r.core->counters().skipped_cycles;
    r.profiler->set_counting(true, r.core->cycles());
    // Read back from the core and not taken from the limit, because a run may stop a little past
    // the cycle it was given.
    const std::uint64_t start = r.core->cycles();
    ASSERT_EQ(r.core->run(start + 100'000), cpu::Stop::kLimit);
    const Profile& p = r.profiler->finish(r.core->cycles());
    const auto s = by_name(p);
    const std::uint64_t profiled = r.core->cycles() - start;
    EXPECT_EQ(p.cycles, profiled);
    EXPECT_EQ(self_sum(p), profiled);
    EXPECT_EQ(s.count("f"), 0u) << "f ran only before the profiled range";
    const std::uint64_t skipped = r.core->counters().skipped_cycles - skipped_before;
    if (skip) {
      // With a tick every 5,000 cycles, about 20 fall into the 100,000, costing some 20 x 47 = 940
      // cycles. Nearly all the rest is waiting, so more than half must have been skipped.
      EXPECT_GT(skipped, profiled / 2);
      EXPECT_EQ(s.at("[idle]").self, skipped);
    } else {
      EXPECT_EQ(skipped, 0u);
      EXPECT_EQ(s.count("[idle]"), 0u);
    }
    const std::uint64_t handled = s.at("[IRQ 17]").total;
    // A remainder would mean that the range cut an interrupt in two, or that part of one was
    // charged elsewhere.
    EXPECT_EQ(handled % 47, 0u);
    EXPECT_EQ(s.at("Reset_Handler").self + handled + (skip ? skipped : 0), profiled) << "the wait loop is main's";
  }
}


// The reports of one profile of the known program.
class Reports : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use p without
  // checking it. p points into the profiler owned by run and is valid as long as the fixture.
  void SetUp() override {
    ASSERT_EQ(run.core->run(1'000'000), cpu::Stop::kBkpt);
    p = &run.profiler->finish(run.core->cycles());
  }
  // Keeps the default period of 700, so the reports have interrupt frames to show besides f and g.
  ShapeRun run{false};
  const Profile* p = nullptr;
};

TEST_F(Reports, SpeedscopeFileHasTheSchemasRequiredFieldsAndAllTheCycles) {
  const SourceLines lines = SourceLines::load(kImages + "/profile_shape.elf");
  std::ostringstream out;
  app::write_speedscope(out, *p, "shape", run.functions, &lines);
  const auto j = nlohmann::json::parse(out.str());  // throws on invalid JSON
  EXPECT_EQ(j.at("$schema"), "https://www.speedscope.app/file-format-schema.json");
  const auto& frames = j.at("shared").at("frames");
  ASSERT_TRUE(frames.is_array());
  for (const auto& f : frames) {
    ASSERT_TRUE(f.at("name").is_string());
    if (f.contains("line")) {
      EXPECT_TRUE(f.at("line").is_number_integer());
    }
    if (f.contains("file")) {
      EXPECT_TRUE(f.at("file").is_string());
    }
  }
  ASSERT_EQ(j.at("profiles").size(), 1u);
  const auto& prof = j.at("profiles")[0];
  for (const char* field : {"type", "name", "unit", "startValue", "endValue", "samples", "weights"})
    EXPECT_TRUE(prof.contains(field)) << field;
  EXPECT_EQ(prof.at("type"), "sampled");
  const std::set<std::string> units = {"none", "nanoseconds", "microseconds", "milliseconds", "seconds", "bytes"};
  EXPECT_TRUE(units.count(prof.at("unit").get<std::string>()));
  // Sample i is a stack of indices into the shared frame list and weight i is its cycles, so the
  // two arrays must have equal length and the weights must add up to the profile.
  ASSERT_EQ(prof.at("samples").size(), prof.at("weights").size());
  std::uint64_t sum = 0;
  for (const auto& w : prof.at("weights")) sum += w.get<std::uint64_t>();
  EXPECT_EQ(sum, p->cycles);
  EXPECT_EQ(prof.at("endValue").get<std::uint64_t>() - prof.at("startValue").get<std::uint64_t>(), p->cycles);
  for (const auto& sample : prof.at("samples")) {
    ASSERT_FALSE(sample.empty());
    for (const auto& index : sample) EXPECT_LT(index.get<std::size_t>(), frames.size());
  }
  // Functions carry their source position: f starts at its first line.
  bool f_found = false;
  for (const auto& f : frames) {
    if (f.at("name") != "f") continue;
    f_found = true;
    EXPECT_NE(f.at("file").get<std::string>().find("profile_shape.S"), std::string::npos);
  }
  EXPECT_TRUE(f_found);
}

TEST_F(Reports, FoldedStacksAddUpToTheProfiledCycles) {
  std::ostringstream out;
  app::write_folded(out, *p);
  std::istringstream in(out.str());
  std::uint64_t sum = 0;
  std::map<std::string, std::uint64_t> stacks;
  for (std::string line; std::getline(in, line);) {
    // Splits at the last space, since names can contain spaces too: "Reset_Handler;g;[IRQ 17] 90"
    // has to give the count 90 and not break inside the brackets.
    const auto space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::uint64_t count = std::stoull(line.substr(space + 1));
    sum += count;
    stacks[line.substr(0, space)] += count;
  }
  EXPECT_EQ(sum, p->cycles);
  // Exactly f's own cycles, because interrupts taken in f have longer stacks and so lines of their
  // own.
  EXPECT_EQ(stacks.at("Reset_Handler;f"), 50u * 32);
  EXPECT_EQ(stacks.at("Reset_Handler;g"), 100u * 62);
}

TEST_F(Reports, TableAndFlameGraphShowTheFunctionsAndTheirFigures) {
  std::ostringstream table;
  app::write_profile_table(table, *p, {.frames = 2, .core_hz = 48'000'000});
  const std::string t = table.str();
  EXPECT_NE(t.find("function"), std::string::npos);
  // Returns the table line that starts with the name. The newline before and the space after it
  // keep "g" from matching inside a longer name. A missing row gives an empty string, which makes
  // the checks on it fail.
  auto row = [&](const std::string& name) {
    const auto at = t.find("\n" + name + " ");
    return at == std::string::npos ? std::string() : t.substr(at + 1, t.find('\n', at + 1) - at - 1);
  };
  // The spaces around the figure rule out a match within a larger one, such as 16,200.
  EXPECT_NE(row("g").find(" 6,200 "), std::string::npos) << t;
  EXPECT_NE(row("g").find(" 100 "), std::string::npos) << t;
  EXPECT_NE(row("f").find(" 1,600 "), std::string::npos) << t;
  EXPECT_LT(t.find("\ng "), t.find("\nf ")) << "by self cycles, the most first";
  // Expected even though nothing was skipped in this run and the profile has no idle node.
  EXPECT_NE(t.find("[idle]"), std::string::npos);
  EXPECT_NE(t.find("[interrupts]"), std::string::npos);
  EXPECT_NE(t.find("over 2 frames"), std::string::npos) << t;

  std::ostringstream svg;
  app::write_flame_svg(svg, *p, "shape <test>");
  const std::string s = svg.str();
  EXPECT_EQ(s.rfind("<?xml", 0), 0u);
  EXPECT_NE(s.find("shape &lt;test&gt;"), std::string::npos) << "titles are escaped";
  EXPECT_EQ(s.substr(s.size() - 7), "</svg>\n");
  // The colon ends the name, so "f" cannot be satisfied by a longer name that begins with f.
  for (const char* name : {"Reset_Handler", "f", "g", "[IRQ 17]", "TPM0_IRQHandler"})
    EXPECT_NE(s.find(std::string("<title>") + name + ":"), std::string::npos) << name;
  std::size_t opened = 0, closed = 0;
  // Counts bare group tags, so the writer must open its groups without attributes for the two
  // numbers to agree.
  for (std::size_t at = s.find("<g>"); at != std::string::npos; at = s.find("<g>", at + 1)) ++opened;
  for (std::size_t at = s.find("</g>"); at != std::string::npos; at = s.find("</g>", at + 1)) ++closed;
  EXPECT_EQ(opened, closed);
}

TEST_F(Reports, LineListingGivesEachSourceLineItsCycles) {
  const SourceLines lines = SourceLines::load(kImages + "/profile_shape.elf");
  const std::uint32_t f = run.image.find("f")->address;
  const auto first = lines.find(f);
  ASSERT_TRUE(first);
  EXPECT_NE(first->file.find("profile_shape.S"), std::string::npos);
  // The label stands on the line between the two instructions, so moving 2 bytes on in the code
  // moves 2 lines on in the source.
  EXPECT_EQ(lines.find(f + 2)->line, first->line + 2) << "f's loop label is a line of its own";
  std::ostringstream out;
  app::write_line_listing(out, *p, run.functions, lines, 3);
  const std::string l = out.str();
  // g's loop: 100 calls x 20 subs, 1 cycle each, beside the source text.
  EXPECT_NE(l.find("2,000 "), std::string::npos) << l;
  EXPECT_NE(l.find("subs r0, #1"), std::string::npos) << l;
  // An image that cannot be read must raise an error and not yield an empty line table.
  EXPECT_THROW(SourceLines::load(kImages + "/no_such_image.elf"), engine::EngineError);
}

}  // namespace
}  // namespace ufo::engine::arm::profile
