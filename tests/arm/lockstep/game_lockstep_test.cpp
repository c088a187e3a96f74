// The game image on the own core and on Unicorn in lockstep, from reset
// through SystemInit and the first three frames: registers, flags and every
// data access after each instruction, each instruction's cycles against the
// timing table. Interrupts are the core's decision; the reference is made
// to enter the same exception at the same instruction (and to return or
// tail-chain as the core does), and must then agree on the whole state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "board/board.h"
#include "engine/arm/elf_image.h"
#include "tests/arm/lockstep/board_bus.h"
#include "tests/arm/lockstep/core_adapter.h"
#include "tests/arm/lockstep/thumb_classes.h"

namespace ufo::lockstep {
namespace {

constexpr std::uint32_t kNotArmv6m = (1u << 27) | (0xFu << 16);  // Q and GE: the reference keeps them
constexpr std::uint32_t kIoPortBase = 0xF8000000, kIoPortEnd = 0xF8100000;
constexpr std::uint64_t kMaxSteps = 40'000'000;

std::string hex(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

bool is_memory(std::uint32_t a) {
  return a < UnicornRef::kFlashSize || (a >= UnicornRef::kRamBase && a < UnicornRef::kRamBase + UnicornRef::kRamSize);
}

std::string accesses_text(const std::vector<MemAccess>& list) {
  std::string out;
  for (const auto& a : list) out += " {" + describe(a) + "}";
  return out.empty() ? " none" : out;
}

std::string access_cycles_text(const CoreStep& cs) {
  std::string out;
  for (std::size_t i = 0; i < cs.accesses.size(); ++i)
    out += " {" + describe(cs.accesses[i]) + " at cycle " + std::to_string(cs.access_cycles[i]) + "}";
  return out;
}

class GameLockstep {
 public:
  explicit GameLockstep(const std::string& elf)
      : image_(engine::arm::ElfImage::load(elf)),
        bus_(board_),
        core_(bus_, cpu::CpuOptions{}),
        ref_(image_.flash(), image_.ram(), replay_bus()) {
    core_.load(image_.flash(), image_.ram());
    core_.reset();
    bus_.attach(core_);
    bus_.seen = &seen_;
    stepped_ = std::make_unique<SteppedCore>(core_);
    ref_.set_state(stepped_->state());
  }

  // Runs until `frames` frames; empty when both agreed all the way.
  std::string run(std::uint64_t frames) {
    for (std::uint64_t n = 0; n < kMaxSteps && board_.frame_count() < frames; ++n) {
      if (std::string d = step(); !d.empty()) return d;
    }
    return board_.frame_count() >= frames ? "" : "no frame " + std::to_string(frames) + " after " +
                                                     std::to_string(kMaxSteps) + " steps";
  }

  std::uint64_t instructions = 0, entries = 0, returns = 0, tail_chains = 0, device_accesses = 0, sleeps = 0;
  std::uint64_t cycles() const { return core_.cycles(); }

 private:
  DeviceBus replay_bus() {
    DeviceBus b;
    b.read = [this](std::uint32_t address, unsigned size) { return replay(address, size, false, 0); };
    b.write = [this](std::uint32_t address, unsigned size, std::uint32_t value) { replay(address, size, true, value); };
    return b;
  }

  // The reference's device access answered from the core's, in order.
  std::uint32_t replay(std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
    if (device_.empty()) {
      replay_error_ += " the reference made a device access the core did not: " +
                       describe(MemAccess{address, static_cast<std::uint8_t>(size), write, value});
      return 0;
    }
    const MemAccess a = device_.front();
    device_.pop_front();
    if (a.address != address || a.size != size || a.write != write)
      replay_error_ += " device access " + describe(MemAccess{address, static_cast<std::uint8_t>(size), write, value}) +
                       " where the core made " + describe(a);
    return a.value;
  }

  std::string where() const {
    std::string insn = hex(hw1_).substr(4);
    if (is_32bit(hw1_)) insn += " " + hex(hw2_).substr(4);
    return std::string(thumb_class_name(classify(hw1_, hw2_))) + " (" + insn + ") at PC " + hex(pc_) +
           ", cycle " + std::to_string(cycle_) + ", frame " + std::to_string(board_.frame_count());
  }
  std::string fail(const std::string& what, const CpuState& core, const CpuState& ref) const {
    return where() + ": " + what + "\n  core:      " + describe(core) + "\n  reference: " + describe(ref);
  }

  std::uint16_t halfword(std::uint32_t address) const {
    if (address + 2 > image_.flash().size()) return 0xFFFF;
    std::uint16_t v = 0;
    std::memcpy(&v, &image_.flash()[address], 2);
    return v;
  }

  std::string step() {
    const CpuState pre = stepped_->state();
    CpuState ref_pre = ref_.state();
    if (ref_pre.xpsr & kNotArmv6m) {
      ref_pre.xpsr &= ~kNotArmv6m;
      ref_.set_state(ref_pre);
    }
    if (!(pre == ref_pre)) return fail("states differ", pre, ref_pre);
    pc_ = pre.r[15];
    cycle_ = core_.cycles();
    hw1_ = halfword(pc_);
    hw2_ = halfword(pc_ + 2);
    // An interrupt the board already has pending, enabled, in Thread mode with
    // PRIMASK clear must be taken before the next instruction.
    const int due = (pre.xpsr & 0x3F) == 0 && !pre.primask ? board_.pending_irq() : -1;
    seen_.clear();
    const CoreStep cs = stepped_->step();
    if (due >= 0 && cs.entered != cpu::kFirstIrqException + due)
      return fail("interrupt " + std::to_string(due) + " was pending and not taken", stepped_->state(), ref_.state());
    if (cs.stop == cpu::Stop::kLockup || cs.stop == cpu::Stop::kFault)
      return fail(std::string("the core stopped: ") + cpu::fault_cause_name(core_.last_fault().cause), stepped_->state(),
                  ref_.state());
    if (!cs.executed) {
      if (cs.entered < 0) {  // asleep until the next event
        ++sleeps;
        return {};
      }
      // An exception entry of its own: the reference enters the same one.
      ++entries;
      const std::vector<MemAccess> frame = ref_.enter_exception(static_cast<unsigned>(cs.entered));
      const std::uint64_t took = core_.cycles() - cycle_;
      if (took != cpu::kExceptionEntryCycles)
        return fail("the entry of exception " + std::to_string(cs.entered) + " took " + std::to_string(took) + " cycles",
                    stepped_->state(), ref_.state());
      return check_frame(cs.accesses, frame, "entry");
    }
    ++instructions;
    device_.clear();
    for (const auto& a : cs.accesses)
      if (!is_memory(a.address)) {
        device_.push_back(a);
        ++device_accesses;
      }
    replay_error_.clear();
    const RefStep rs = ref_.step();
    // The reference's device accesses went through replay() meanwhile.
    if (std::string e = std::exchange(replay_error_, {}); !e.empty()) return fail(e, stepped_->state(), ref_.state());
    // The instruction's own accesses come first; an exception's stacking or unstacking follows.
    const std::size_t own = std::min(cs.accesses.size(), rs.accesses.size());
    std::vector<MemAccess> core_own(cs.accesses.begin(), cs.accesses.begin() + static_cast<std::ptrdiff_t>(
                                                              cs.entered >= 0 || cs.returned >= 0 ? own : cs.accesses.size()));
    if (core_own != rs.accesses)
      return fail("data accesses differ\n  core:" + accesses_text(cs.accesses) + "\n  reference:" + accesses_text(rs.accesses),
                  stepped_->state(), ref_.state());
    if (rs.event == RefEvent::kExceptionReturn) {
      ++returns;
      const std::uint32_t exc_return = ref_.state().r[15] | 1u;
      if (cs.entered >= 0) {
        ++tail_chains;
        ref_.tail_chain(static_cast<unsigned>(cs.entered), exc_return);
      } else {
        ref_.return_from_exception(exc_return);
      }
      return {};
    }
    if (rs.event != RefEvent::kStepped)
      return fail(std::string("the reference stopped: ") + ref_event_name(rs.event) + " " + rs.detail, stepped_->state(),
                  ref_.state());
    if (cs.entered >= 0) return fail("an exception entered inside an instruction's step", stepped_->state(), ref_.state());
    unsigned expected = expected_cycles(hw1_, hw2_, pre);
    const ArchFacts f = arch_facts(hw1_, hw2_, pre);
    if (f.memory && f.address >= kIoPortBase && f.address < kIoPortEnd) expected = 1;  // the single-cycle I/O port
    if (cs.cycles != expected)
      return fail("took " + std::to_string(cs.cycles) + " cycles, the timing table gives " + std::to_string(expected),
                  stepped_->state(), ref_.state());
    // What reached the board: an access the observer reported, with the
    // instruction's PC, within its cycles.
    for (const BoardBus::Seen& d : seen_) {
      bool reported = false;
      for (std::size_t i = 0; i < cs.accesses.size(); ++i)
        reported |= cs.accesses[i].address == d.access.address && cs.accesses[i].write == d.write &&
                    cs.access_cycles[i] == d.access.cycle;
      if (!reported || d.access.pc != pc_ || d.access.cycle < cs.cycle || d.access.cycle >= cs.cycle + cs.cycles)
        return fail("the board saw an access at " + hex(d.access.address) + ", cycle " + std::to_string(d.access.cycle) +
                        ", PC " + hex(d.access.pc) + " that the observer did not report so:" + access_cycles_text(cs),
                    stepped_->state(), ref_.state());
    }
    // Unicorn gives no cycles: each access's cycle must lie within its instruction's.
    for (std::uint64_t c : cs.access_cycles)
      if (c < cs.cycle || c >= cs.cycle + cs.cycles)
        return fail("an access at cycle " + std::to_string(c) + " outside its instruction's cycles", stepped_->state(),
                    ref_.state());
    return {};
  }

  // The eight words the reference stacked; the core's reported writes (if it reports them) must be those.
  std::string check_frame(const std::vector<MemAccess>& core_accesses, std::vector<MemAccess> frame, const char* what) {
    if (core_accesses.empty()) return {};
    std::vector<MemAccess> writes;
    for (const auto& a : core_accesses)
      if (a.write) writes.push_back(a);
    auto by_address = [](const MemAccess& a, const MemAccess& b) { return a.address < b.address; };
    std::sort(writes.begin(), writes.end(), by_address);
    std::sort(frame.begin(), frame.end(), by_address);
    if (writes != frame)
      return fail(std::string("the ") + what + "'s stacking differs\n  core:" + accesses_text(writes) +
                      "\n  reference:" + accesses_text(frame),
                  stepped_->state(), ref_.state());
    return {};
  }

  engine::arm::ElfImage image_;
  board::Board board_;
  BoardBus bus_;
  cpu::Cpu core_;
  std::unique_ptr<SteppedCore> stepped_;
  UnicornRef ref_;
  std::deque<MemAccess> device_;
  std::vector<BoardBus::Seen> seen_;
  std::string replay_error_;
  std::uint32_t pc_ = 0;
  std::uint64_t cycle_ = 0;
  std::uint16_t hw1_ = 0, hw2_ = 0;
};

TEST(GameLockstep, ResetThroughSystemInitAndThreeFramesAgreeWithTheReference) {
  GameLockstep run(UFONI_FIRMWARE_ELF);
  const std::string diff = run.run(3);
  EXPECT_EQ(diff, "");
  std::printf("%llu instructions, %llu device accesses, %llu exception entries, %llu returns (%llu tail-chained), "
              "%llu sleeps, %llu cycles\n",
              static_cast<unsigned long long>(run.instructions), static_cast<unsigned long long>(run.device_accesses),
              static_cast<unsigned long long>(run.entries), static_cast<unsigned long long>(run.returns),
              static_cast<unsigned long long>(run.tail_chains), static_cast<unsigned long long>(run.sleeps),
              static_cast<unsigned long long>(run.cycles()));
  EXPECT_GT(run.entries, 100u);  // the millisecond tick, more than 50 a frame
  EXPECT_EQ(run.entries, run.returns);
}

}  // namespace
}  // namespace ufo::lockstep
