/*
 * Runs one stream on the core and on the reference side by side and returns a text for the first
 * disagreement, or an empty string. StreamRun loads both with the same image and registers. Before
 * each instruction it compares their states and asks expect() what the architecture demands, then
 * hands over to executes(), sleep() or exception(); the last two end the comparison. Where the
 * reference deviates, the architecture decides, and if the stream goes on the reference is given
 * the corrected state. StreamChecker::run() then replays the stream on a second core in one go, up
 * to the cycle the first one reached, so it has to come after the stepped pass.
 */
#include "tests/arm/lockstep/stream_lockstep.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "tests/arm/lockstep/core_adapter.h"

namespace ufo::lockstep {
namespace {

using C = ThumbClass;
// The T bit of the xPSR; an instruction started with it clear faults.
constexpr std::uint32_t kThumb = 1u << 24;
constexpr std::uint32_t kNotArmv6m = (1u << 27) | (0xFu << 16);  // the Q and GE flags
constexpr std::uint32_t kRamBase = UnicornRef::kRamBase;
constexpr std::uint32_t kRamEnd = UnicornRef::kRamBase + UnicornRef::kRamSize;

// Eight digits with leading zeros; where() relies on this when it cuts off the first four to print
// a halfword.
std::string hex(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// The size is taken from the end, not added to the address, so an address near 2^32 cannot wrap:
// 0xFFFFFFFE + 4 would be 2.
bool in_ram(std::uint32_t address, std::uint32_t size) {
  return address >= kRamBase && address <= kRamEnd - size;
}
// Flash starts at 0, so there is no lower bound to test. The limit is the mapped size, not the end
// of the stream's image.
bool in_flash(std::uint32_t address, std::uint32_t size) { return address <= Stream::kFlashSize - size; }

// What the architecture says one instruction does in a state.
struct Expectation {
  enum Kind : std::uint8_t { kExecutes, kException, kSleeps } kind = kExecutes;
  int exception = 0;
  cpu::FaultCause cause = cpu::FaultCause::kNone;
  std::uint32_t return_pc = 0;
  // Bits 0 to 3 stand for r0 to r3; check_entry() neither checks nor predicts the registers marked
  // here.
  std::uint32_t unreliable_frame = 0;  // frame words (bit i) a partly done load may have changed
};

// A store to flash faults while a load from it works, so expect() needs this distinction. A class
// not listed counts as a load, so any new store class has to be added here.
bool is_store(C c) {
  switch (c) {
    case C::kStrReg: case C::kStrhReg: case C::kStrbReg: case C::kStrImm: case C::kStrbImm: case C::kStrhImm:
    case C::kStrSp: case C::kStm: case C::kPush:
      return true;
    default:
      return false;
  }
}

// Works from the state before the instruction. The order of the checks settles which cause wins
// when several apply: Thumb bit, fetch, undefined or trapping instruction, alignment, then
// mapping.
Expectation expect(std::uint16_t hw1, const ArchFacts& f, const CpuState& s) {
  Expectation e;
  const std::uint32_t pc = s.r[15];
  auto fault = [&](cpu::FaultCause cause) {
    e.kind = Expectation::kException;
    e.exception = cpu::kHardFaultException;
    e.cause = cause;
    // A synchronous fault returns to the faulting instruction itself, unlike SVC below, which
    // returns to the one after it.
    e.return_pc = pc;
  };
  if (!(s.xpsr & kThumb)) {
    fault(cpu::FaultCause::kInvalidState);
    return e;
  }
  if (!in_flash(pc, 2)) {  // a fetch where no memory is (streams branch to RAM never)
    fault(cpu::FaultCause::kBusError);
    return e;
  }
  switch (f.cls) {
    case C::kSvc:
      e.kind = Expectation::kException;
      e.return_pc = pc + 2;
      // With PRIMASK set the SVC cannot be taken at its own priority and escalates to HardFault.
      if (s.primask & 1) {
        e.exception = cpu::kHardFaultException;
        e.cause = cpu::FaultCause::kSvcNotTaken;
      } else {
        e.exception = cpu::kSvcException;
      }
      return e;
    case C::kBkpt: fault(cpu::FaultCause::kBreakpoint); return e;
    case C::kUdf: case C::kUndefined16: case C::kUndefined32: fault(cpu::FaultCause::kUndefined); return e;
    case C::kWfi: case C::kWfe: e.kind = Expectation::kSleeps; return e;
    default: break;
  }
  // Tested ahead of the mapping, so an address both unaligned and unmapped is expected as an
  // unaligned fault.
  if (f.unaligned) {
    fault(cpu::FaultCause::kUnaligned);
    return e;
  }
  const bool store = is_store(f.cls);
  if (f.memory) {
    // Loads may read RAM or flash, stores need RAM.
    if (!in_ram(f.address, f.size) && (store || !in_flash(f.address, f.size))) fault(cpu::FaultCause::kBusError);
    return e;
  }
  // PUSH and POP have a ninth list bit, for LR or PC.
  const unsigned list = hw1 & ((f.cls == C::kPush || f.cls == C::kPop) ? 0x1FF : 0xFF);
  const auto words = static_cast<std::uint32_t>(std::popcount(list));
  std::uint32_t base = 0;
  switch (f.cls) {
    case C::kLdm: case C::kStm: base = s.r[(hw1 >> 8) & 7]; break;
    case C::kPop: base = s.r[13]; break;
    // PUSH writes below SP, so the block starts at the lowest word: a list of r4 and LR is two
    // words, starting at SP - 8.
    case C::kPush: base = s.r[13] - 4 * words; break;
    default: return e;
  }
  if (!in_ram(base, 4 * words) && (store || !in_flash(base, 4 * words))) {
    fault(cpu::FaultCause::kBusError);
    // An LDM or POP may have loaded some registers before the word that faults. The list reaches
    // r0 to r7, of which only r0 to r3 are in the exception frame.
    if (!store) e.unreliable_frame = list & 0xF;
  }
  return e;
}

// Has to run before the step, since it reads the operands and flags the instruction will use. It
// counts which edge cases were reached and checks nothing.
void note_edges(std::uint16_t hw1, const ArchFacts& f, const CpuState& s, StreamStats& stats) {
  const std::uint32_t rm = s.r[(hw1 >> 3) & 7];
  const unsigned amount = rm & 0xFF;
  const bool c = (s.xpsr >> 29) & 1;
  switch (f.cls) {
    case C::kLslReg: case C::kLsrReg: case C::kAsrReg:
      stats.add(amount == 0 ? Edge::kShiftRegZero : amount < 32 ? Edge::kShiftRegBelow32
                : amount == 32 ? Edge::kShiftReg32 : Edge::kShiftRegAbove32);
      break;
    case C::kRor:
      // The cases are an amount of 0, a multiple of 32 such as 64, which leaves the value as it is
      // but still sets the carry, and a real rotation.
      if (amount == 0) stats.add(Edge::kShiftRegZero);
      else if ((amount & 31) == 0) stats.add(Edge::kRorMultiple32);
      else stats.add(Edge::kShiftRegBelow32);
      break;
    case C::kLsrImm: if (((hw1 >> 6) & 31) == 0) stats.add(Edge::kLsrImm32); break;
    case C::kAsrImm: if (((hw1 >> 6) & 31) == 0) stats.add(Edge::kAsrImm32); break;
    case C::kSbc: stats.add(c ? Edge::kSbcCarrySet : Edge::kSbcCarryClear); break;
    case C::kAdc: if (c) stats.add(Edge::kAdcCarrySet); break;
    // Bits 29 and 28 are C and V, which MULS must keep; the case tells something only if one of
    // them is set beforehand.
    case C::kMul: if ((s.xpsr >> 28) & 3) stats.add(Edge::kMulKeepsCV); break;
    // With bit 1 of the PC set, PC + 4 is not a word address, so the rounding down of the base
    // makes a difference.
    case C::kLdrLit: case C::kAdr: if (s.r[15] & 2) stats.add(Edge::kPcNotWordAligned); break;
    case C::kAddHi: case C::kMovHi: if (((hw1 >> 3) & 0xF) == 15) stats.add(Edge::kPcOperand); break;
    case C::kLdm: if (hw1 & (1u << ((hw1 >> 8) & 7))) stats.add(Edge::kLdmBaseInList); break;
    default: break;
  }
}

// Gives the core the same flash size as the reference, so both see a bus error at the same
// address.
cpu::CpuOptions stream_options() {
  cpu::CpuOptions o;
  o.layout.flash_size = Stream::kFlashSize;
  return o;
}

}  // namespace

// Members are built in the order declared: the buses have to precede the cores that take them, and
// core has to precede stepped.
struct StreamChecker::Parts {
  Parts() : core(bus, stream_options()), plain(plain_bus, stream_options()), stepped(core), ref({}, {}, {}, Stream::kFlashSize) {}
  EmptyBus bus, plain_bus;
  cpu::Cpu core;
  cpu::Cpu plain;  // the same stream in one run(), the loop that runs without an observer
  SteppedCore stepped;
  UnicornRef ref;
};

namespace {

class StreamRun {
 public:
  StreamRun(const Stream& st, StreamStats& stats, cpu::Cpu& core, SteppedCore& stepped, UnicornRef& ref)
      : st_(st), stats_(stats), core_(core), stepped_(stepped), ref_(ref) {
    // Reset comes before set_registers(), so that the stream's start values are the ones that
    // stay.
    core_.load(st.flash, st.ram);
    core_.reset();
    core_.set_registers(to_registers(st.start));
    ref_.load(st.flash, st.ram);
    ref_.set_state(st.start);
  }

  std::string run() {
    ++stats_.streams;
    // Reaching the step limit counts as agreement, since a backward branch may loop without end.
    for (unsigned n = 0; n < st_.max_steps; ++n) {
      pre_ = stepped_.state();
      CpuState ref_pre = ref_.state();
      if (ref_pre.xpsr & kNotArmv6m) {
        // The reference keeps Q and GE flags that ARMv6-M does not have (MSR APSR writes them).
        ++stats_.overruled;
        ref_pre.xpsr &= ~kNotArmv6m;
        ref_.set_state(ref_pre);
      }
      // Register differences left by one instruction show up here on the next turn. pc_, hw1_ and
      // facts_ are not yet updated, so the report carries the instruction that ran last.
      if (!(pre_ == ref_pre)) return differ("states differ before it", pre_, ref_pre);
      pc_ = pre_.r[15];
      if (pc_ == st_.end_pc) return {};
      if (in_ram(pc_, 2)) return {};  // code in random RAM: nothing planned to compare
      hw1_ = halfword(pc_);
      hw2_ = halfword(pc_ + 2);
      // Facts, statistics and the expectation are all taken from pre_ before either side steps;
      // afterwards the operands may have been overwritten.
      facts_ = arch_facts(hw1_, hw2_, pre_);
      stats_.classes.add(facts_.cls);
      note_edges(hw1_, facts_, pre_, stats_);
      ++stats_.steps;
      const Expectation e = expect(hw1_, facts_, pre_);
      std::string result;
      bool done = false;
      switch (e.kind) {
        case Expectation::kException: result = exception(e); done = true; break;
        case Expectation::kSleeps: result = sleep(); done = true; break;
        case Expectation::kExecutes: result = executes(done); break;
      }
      // An exception or a sleep ends the stream even when everything agreed. executes() sets done
      // itself when an instruction turns into a fault on the next one.
      if (!result.empty() || done) return result;
    }
    return {};
  }

 private:
  std::uint16_t halfword(std::uint32_t address) const {
    // Past the end of the image this gives 0xFFFF, the same as the fill between its parts.
    if (address + 2 > st_.flash.size()) return 0xFFFF;
    std::uint16_t v = 0;
    std::memcpy(&v, &st_.flash[address], 2);
    return v;
  }

  std::string where() const {
    std::string insn = hex(hw1_).substr(4);
    if (is_32bit(hw1_)) insn += " " + hex(hw2_).substr(4);
    return std::string(thumb_class_name(facts_.cls)) + " (" + insn + ") at PC " + hex(pc_) + ", cycle " +
           std::to_string(core_.cycles());
  }
  std::string differ(const std::string& what, const CpuState& core, const CpuState& ref) const {
    return where() + ": " + what + "\n  core:      " + describe(core) + "\n  reference: " + describe(ref);
  }
  std::string fail(const std::string& what) const {
    return where() + ": " + what + "\n  before: " + describe(pre_) + "\n  core:   " + describe(stepped_.state());
  }

  std::string executes(bool& done) {
    const CoreStep cs = stepped_.step();
    // expect() found no reason for an exception, so any entry here is an error of the core or of
    // the expectation.
    if (cs.entered >= 0 || !cs.executed)
      return fail(std::string("the core took exception ") + std::to_string(cs.entered) +
                  " where the architecture executes the instruction (" +
                  cpu::fault_cause_name(core_.last_fault().cause) + ")");
    const RefStep rs = ref_.step();
    const CpuState post = stepped_.state();
    if (rs.event != RefEvent::kStepped) {
      if (facts_.cls == C::kYield && rs.event == RefEvent::kUndefined) {
        // The reference does not execute YIELD; the architecture makes it a NOP.
        ++stats_.overruled;
        // The expected state is built by hand from pre_, with the PC moved on by 2, and the
        // reference is then set to the checked result so that the next comparison starts level.
        CpuState nop = pre_;
        nop.r[15] += 2;
        if (!(post == nop)) return differ("YIELD is a NOP", post, nop);
        ref_.set_state(post);
        return {};
      }
      // The low six bits of the xPSR are the exception number; 0 means Thread mode.
      if (rs.event == RefEvent::kExceptionReturn && (pre_.xpsr & 0x3F) == 0) {
        // The reference treats a branch to 0xFFFFFFFx in Thread mode as an
        // exception return; the architecture makes it an ordinary branch.
        ++stats_.overruled;
        ref_.set_state(post);
        return {};
      }
      if ((facts_.cls == C::kPop || facts_.cls == C::kBx || facts_.cls == C::kBlx) && !(post.xpsr & kThumb)) {
        // The reference faults inside the POP, BX or BLX; the architecture
        // completes it with the Thumb bit clear and faults on the next instruction.
        ++stats_.overruled;
        done = true;
        // The fault belongs to the instruction at the branch target, so the state after the branch
        // becomes the state before the exception. The reference has already stopped, hence
        // reference_done, which keeps it from being stepped again.
        pre_ = post;
        pc_ = post.r[15];
        Expectation e;
        e.kind = Expectation::kException;
        e.exception = cpu::kHardFaultException;
        e.cause = cpu::FaultCause::kInvalidState;
        e.return_pc = pc_;
        return exception(e, /*reference_done=*/true);
      }
      return fail(std::string("the reference stopped (") + ref_event_name(rs.event) + ": " + rs.detail +
                  ") where the core executed it");
    }
    if (facts_.cls == C::kSvc) return fail("SVC executed without an exception");
    // The low byte of hw2 is 8 for MSP and 9 for PSP. The case matters only if the source register
    // has low bits set: for 0x200001FE the core must hold 0x200001FC.
    if (facts_.cls == C::kMsr && ((hw2_ & 0xFF) == 8 || (hw2_ & 0xFF) == 9) && (pre_.r[hw1_ & 0xF] & 3)) {
      // MSR MSP/PSP drops bits 1:0 of the value; the reference keeps them.
      CpuState want = ref_.state();
      want.msp &= ~3u;
      want.psp &= ~3u;
      // r13 mirrors the active stack pointer, so it needs the same mask.
      want.r[13] &= ~3u;
      if (!(post == want)) return differ("MSR of a stack pointer clears bits 1:0", post, want);
      ++stats_.overruled;
      ref_.set_state(post);
    }
    // Addresses, sizes, values and order must all match.
    if (cs.accesses != rs.accesses) {
      std::string text = "data accesses differ\n  core:";
      for (const auto& a : cs.accesses) text += " {" + describe(a) + "}";
      text += "\n  reference:";
      for (const auto& a : rs.accesses) text += " {" + describe(a) + "}";
      return fail(text);
    }
    // Each access must fall in the half-open range from the instruction's first cycle to the first
    // cycle of the next one.
    for (std::uint64_t c : cs.access_cycles)
      if (c < cs.cycle || c >= cs.cycle + cs.cycles)
        return fail("an access at cycle " + std::to_string(c) + " outside its instruction's cycles");
    // The table is given the state before the step, because the time can depend on it, as for a
    // conditional branch that is taken or not.
    const unsigned cycles = expected_cycles(hw1_, hw2_, pre_);
    if (cs.cycles != cycles)
      return fail("took " + std::to_string(cs.cycles) + " cycles, the timing table gives " + std::to_string(cycles));
    if (cs.pc != pc_) return fail("the observer reported PC " + hex(cs.pc));
    // Registers are not compared here; the next turn of run() does that.
    return {};
  }

  std::string sleep() {
    // No event can come in a stream: the core must report sleep and stay put.
    const CoreStep cs = stepped_.step();
    if (cs.entered >= 0) return fail("the core took exception " + std::to_string(cs.entered) + " at WFI/WFE");
    // WFE may find the event register set and go straight on, so only WFI is required to sleep.
    if (!core_.sleeping() && facts_.cls == C::kWfi) return fail("WFI with nothing pending did not sleep");
    return {};
  }

  std::string exception(const Expectation& e, bool reference_done = false) {
    ++stats_.exceptions;
    CoreStep cs = stepped_.step();
    // A core may finish the SVC as an instruction and enter the exception on the following step,
    // so one more step is allowed. The next line does the same for an SVC that escalates.
    if (cs.entered < 0 && cs.executed && e.exception == cpu::kSvcException) cs = stepped_.step();
    if (cs.entered < 0 && cs.executed && e.cause == cpu::FaultCause::kSvcNotTaken) cs = stepped_.step();
    if (!reference_done) {
      const RefStep rs = ref_.step();
      // For undefined encodings and unaligned accesses the reference may do anything, even execute
      // them; the core's entry is then judged by check_entry() alone. In other cases the reference
      // has to stop too.
      const bool reference_deviates = facts_.cls == C::kUndefined16 || facts_.cls == C::kUndefined32 ||
                                      e.cause == cpu::FaultCause::kUnaligned;
      if (rs.event == RefEvent::kStepped || reference_deviates) {
        if (!reference_deviates)
          return fail("the architecture and the core raise an exception, the reference executed it");
        ++stats_.overruled;
      }
    }
    return check_entry(e, cs);
  }

  // The entry as ARMv6-M does it, from the state before the instruction.
  std::string check_entry(const Expectation& e, const CoreStep& cs) {
    const std::string what = "exception " + std::to_string(e.exception) +
                             (e.cause != cpu::FaultCause::kNone ? std::string(" (") + cpu::fault_cause_name(e.cause) + ")" : "");
    const bool psp = (pre_.control & 2) != 0;
    const std::uint32_t sp = psp ? pre_.psp : pre_.msp;
    // The frame is 32 bytes, rounded down to 8. From SP 0x200017FC it is 0x200017DC, then
    // 0x200017D8, and the extra word is recorded in bit 9 of the stacked xPSR.
    const std::uint32_t frame = (sp - 32) & ~7u;
    if (!in_ram(frame, 32)) {
      // The frame cannot be stacked: a fault on the way into HardFault locks the core up.
      if (!core_.locked_up()) return fail("the frame cannot be stacked at " + hex(frame) + ": expected lock-up");
      return {};
    }
    if (cs.entered != e.exception)
      return fail("expected " + what + ", the core entered " + std::to_string(cs.entered) +
                  (cs.entered == cpu::kHardFaultException ? std::string(" (") + cpu::fault_cause_name(core_.last_fault().cause) + ")" : ""));
    switch (e.cause) {
      case cpu::FaultCause::kUndefined: stats_.add(Edge::kFaultUndefined); break;
      case cpu::FaultCause::kUnaligned: stats_.add(Edge::kFaultUnaligned); break;
      case cpu::FaultCause::kInvalidState: stats_.add(Edge::kFaultInvalidState); break;
      case cpu::FaultCause::kBreakpoint: stats_.add(Edge::kFaultBkpt); break;
      case cpu::FaultCause::kSvcNotTaken: stats_.add(Edge::kFaultSvc); break;
      case cpu::FaultCause::kBusError: stats_.add(Edge::kFaultBus); break;
      default: if (e.exception == cpu::kSvcException) stats_.add(Edge::kSvcTaken); break;
    }
    // The entered exception number is the same for every HardFault, so the cause is compared
    // separately.
    if (e.exception == cpu::kHardFaultException && core_.last_fault().cause != e.cause)
      return fail("expected " + what + ", the core's cause is " + cpu::fault_cause_name(core_.last_fault().cause));
    if (sp & 4) stats_.add(Edge::kSpAlignFrame);
    if (psp) stats_.add(Edge::kPspFrame);
    const CpuState post = stepped_.state();
    CpuState want = pre_;
    // The handler runs on MSP. If the frame went to the process stack, MSP is unchanged and PSP
    // moves to the frame; otherwise MSP itself moves.
    want.r[13] = psp ? pre_.msp : frame;
    want.msp = psp ? pre_.msp : frame;
    want.psp = psp ? frame : pre_.psp;
    want.control = pre_.control & ~2u;
    // The EXC_RETURN value: ...D returns to Thread mode on PSP, ...9 to Thread mode on MSP.
    want.r[14] = psp ? 0xFFFFFFFDu : 0xFFFFFFF9u;
    want.r[15] = Stream::kHandler;
    // The flags survive the entry, the Thumb bit comes from the vector, and the low bits hold the
    // number of the exception.
    want.xpsr = (pre_.xpsr & 0xF0000000u) | kThumb | static_cast<std::uint32_t>(e.exception);
    // r0-r3 and r12 keep their values into the handler unless a load changed them.
    for (int i = 0; i < 4; ++i)
      if (e.unreliable_frame & (1u << i)) want.r[i] = post.r[i];
    if (!(post == want)) return differ("state after the entry", post, want);
    // An SVC escalated to HardFault: the architecture names the return address
    // of an SVC (the next instruction) and of a synchronous fault (the faulting
    // instruction); either reading is accepted.
    std::uint32_t return_pc = e.return_pc;
    // Word 6 of the frame is the return address.
    if (e.cause == cpu::FaultCause::kSvcNotTaken && frame_word(frame, 6) == pc_) return_pc = pc_;
    std::array<std::uint8_t, 32> bytes{};
    if (!core_.debug_read(frame, bytes)) return fail("the frame cannot be read back");
    const std::uint32_t expected[8] = {pre_.r[0], pre_.r[1], pre_.r[2], pre_.r[3], pre_.r[12], pre_.r[14],
                                       return_pc, pre_.xpsr | ((sp & 4) ? 1u << 9 : 0)};
    const char* names[8] = {"r0", "r1", "r2", "r3", "r12", "lr", "return address", "xPSR"};
    std::vector<MemAccess> stacking;
    for (int i = 0; i < 8; ++i) {
      std::uint32_t word = 0;
      std::memcpy(&word, &bytes[4 * i], 4);
      // Built from the words read back from memory, so the reported writes are later checked
      // against what is really there.
      stacking.push_back({frame + 4u * i, 4, true, word});
      if (i < 4 && (e.unreliable_frame & (1u << i))) continue;
      if (word != expected[i])
        return fail(std::string("stacked ") + names[i] + " " + hex(word) + ", expected " + hex(expected[i]));
    }
    if (cs.entry_return_pc != return_pc)
      return fail("the observer reported the return address " + hex(cs.entry_return_pc) + ", expected " + hex(return_pc));
    // The frame's writes among the step's reported accesses, in any order
    // (a core that reports no stacking is let pass here; its frame was read back above).
    std::vector<MemAccess> writes;
    // The step may also report accesses of the faulting instruction itself, so only writes inside
    // the frame are kept.
    for (const auto& a : cs.accesses)
      if (a.write && a.address >= frame && a.address < frame + 32) writes.push_back(a);
    auto by_address = [](const MemAccess& a, const MemAccess& b) { return a.address < b.address; };
    // stacking was filled in ascending address order, so sorting makes the two lists comparable
    // whatever order the core stacks in.
    std::sort(writes.begin(), writes.end(), by_address);
    if (!cs.accesses.empty() && writes != stacking) {
      std::string text = "the entry's reported writes are not the frame:";
      for (const auto& a : cs.accesses) text += " {" + describe(a) + "}";
      return fail(text);
    }
    return {};
  }

  // Gives 0 if the core cannot read the word.
  std::uint32_t frame_word(std::uint32_t frame, int i) {
    std::array<std::uint8_t, 4> b{};
    std::uint32_t v = 0;
    if (core_.debug_read(frame + 4u * static_cast<std::uint32_t>(i), b)) std::memcpy(&v, b.data(), 4);
    return v;
  }

  const Stream& st_;
  StreamStats& stats_;
  cpu::Cpu& core_;
  SteppedCore& stepped_;
  UnicornRef& ref_;
  // The state before the current instruction. executes() moves it on when a branch clears the
  // Thumb bit, so that exception() starts from the faulting state.
  CpuState pre_;
  std::uint32_t pc_ = 0;
  std::uint16_t hw1_ = 0, hw2_ = 0;
  ArchFacts facts_;
};

}  // namespace

std::string StreamStats::missing_edges() const {
  // The names follow the order of the UFONI_EDGES list, and the same index is used for edges[].
  static constexpr const char* kNames[] = {
#define X(name, text) text,
      UFONI_EDGES(X)
#undef X
  };
  std::string out;
  for (std::size_t i = 0; i < kEdgeCount; ++i)
    if (!edges[i]) out += (out.empty() ? "" : ", ") + std::string(kNames[i]);
  return out;
}

std::string StreamStats::report() const {
  static constexpr const char* kNames[] = {
#define X(name, text) text,
      UFONI_EDGES(X)
#undef X
  };
  std::string out = std::to_string(streams) + " streams, " + std::to_string(steps) + " instructions, " +
                    std::to_string(exceptions) + " exceptions, " + std::to_string(overruled) +
                    " steps checked against the architecture where the reference deviates\n";
  out += classes.table();
  for (std::size_t i = 0; i < kEdgeCount; ++i) out += std::string(kNames[i]) + ": " + std::to_string(edges[i]) + "\n";
  return out;
}

StreamChecker::StreamChecker() : parts_(std::make_unique<Parts>()) {}
// Defined here because the destructor needs the complete type Parts.
StreamChecker::~StreamChecker() = default;

namespace {

// The stepped core has run the stream to its end: the same stream in one
// run() up to the same cycle must leave the same registers, memory and
// counters (the run loop that serves games takes shortcuts the stepping
// loop does not).
std::string run_agrees_with_steps(const Stream& st, const cpu::Cpu& stepped, cpu::Cpu& plain) {
  // The same order of load, reset and registers as in StreamRun, so both cores begin alike.
  plain.load(st.flash, st.ram);
  plain.reset();
  plain.set_registers(to_registers(st.start));
  plain.run(stepped.cycles());
  // The fault that locks the core up takes no cycles: run() stopped at the limit before it.
  if (stepped.locked_up() && !plain.locked_up()) plain.run(stepped.cycles() + 1);
  const cpu::Registers a = stepped.registers(), b = plain.registers();
  std::string diff;
  auto check = [&](const char* what, std::uint64_t x, std::uint64_t y) {
    // Differences are collected, not cut off at the first, so one message shows all that went
    // apart.
    if (x != y) diff += std::string(" ") + what + " " + std::to_string(x) + " (stepped) / " + std::to_string(y) + " (run)";
  };
  for (int i = 0; i < 16; ++i) check(("r" + std::to_string(i)).c_str(), a.r[static_cast<std::size_t>(i)], b.r[static_cast<std::size_t>(i)]);
  check("xPSR", a.xpsr, b.xpsr);
  check("MSP", a.msp, b.msp);
  check("PSP", a.psp, b.psp);
  check("PRIMASK", a.primask, b.primask);
  check("CONTROL", a.control, b.control);
  check("cycles", stepped.cycles(), plain.cycles());
  check("instructions", stepped.counters().instructions, plain.counters().instructions);
  check("exceptions", stepped.counters().exceptions, plain.counters().exceptions);
  check("lowest SP", stepped.counters().lowest_sp, plain.counters().lowest_sp);
  check("sleeping", stepped.sleeping(), plain.sleeping());
  check("locked up", stepped.locked_up(), plain.locked_up());
  // The form with both ends also fails if the two RAM sizes differ.
  if (!std::equal(stepped.ram().begin(), stepped.ram().end(), plain.ram().begin(), plain.ram().end())) diff += " RAM differs";
  return diff.empty() ? std::string{} : "run() and step() differ at the stream's end:" + diff;
}

}  // namespace

std::string StreamChecker::run(const Stream& stream, StreamStats& stats) {
  std::string diff = StreamRun(stream, stats, parts_->core, parts_->stepped, parts_->ref).run();
  // The replay is done only after an agreed stepped pass, whose final cycle count and state it
  // takes as its limit and yardstick.
  if (diff.empty()) diff = run_agrees_with_steps(stream, parts_->core, parts_->plain);
  return diff;
}

}  // namespace ufo::lockstep
