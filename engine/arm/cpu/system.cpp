// Exceptions as ARMv6-M takes them (priorities, the 8-word frame, EXC_RETURN,
// late arrival, tail-chaining, lock-up) and the core's own system
// registers: SysTick and the SCB. The NVIC's registers are the devices'
// (the Bus), as are the external interrupts.
#include <algorithm>
#include <bit>

#include "engine/arm/cpu/memory.h"

namespace ufo::engine::arm::cpu {
namespace {

constexpr std::uint32_t kCpuid = 0x410CC600;  // Cortex-M0+ r0p0
constexpr std::uint32_t kCcr = 0x00000208;    // STKALIGN, UNALIGN_TRP: read as one
constexpr int kNoException = 0;
constexpr int kLowestPriority = 4;  // below every configurable one: Thread mode

// A tail-chain skips the unstacking and the stacking, not the vector fetch;
// the timing table gives no figure, so it costs as much as an entry.
constexpr std::uint32_t kTailChainCycles = kExceptionEntryCycles;

}  // namespace

Cpu::Core::Core(Bus& bus, CpuOptions options) : bus_(bus), options_(options), layout_(options.layout) {
  load_image({}, {});
}

std::uint32_t Cpu::Core::xpsr() const {
  return (flag_n() ? 1u << 31 : 0) | (flag_z() ? 1u << 30 : 0) | (c_ ? 1u << 29 : 0) | (v_ ? 1u << 28 : 0) | (t_ ? 1u << 24 : 0) |
         ipsr_;
}

void Cpu::Core::set_xpsr(std::uint32_t v) {
  set_nz_flags(v >> 31, (v >> 30) & 1);
  c_ = (v >> 29) & 1;
  v_ = (v >> 28) & 1;
  t_ = (v >> 24) & 1;
  ipsr_ = v & 0x3F;
}

void Cpu::Core::reset() {
  r_.fill(0);
  set_nz_flags(false, false);
  c_ = v_ = 0;
  t_ = true;
  ipsr_ = 0;
  primask_ = false;
  spsel_ = false;
  other_sp_ = 0;
  active_ = 0;
  nmi_pending_ = pendsv_pending_ = systick_pending_ = false;
  vtor_ = 0;
  scr_ = 0;
  svc_priority_ = pendsv_priority_ = systick_priority_ = 0;
  systick_csr_ = systick_rvr_ = systick_cvr_ = 0;
  systick_zero_ = kNever;
  systick_countflag_ = false;
  sleeping_ = locked_up_ = false;
  event_register_ = false;
  fault_ = FaultRecord{};
  reset_requested_ = false;
  resume_breakpoint_ = 0xFFFFFFFF;
  has_pending_stop_ = false;
  retry_ = false;
  idle_anchor_ = 0xFFFFFFFF;
  idle_dirty_ = true;
  check_exceptions_ = true;
  stop_cycle_ = 0;
  std::uint32_t sp = 0, entry = 0;
  read_word_direct(vtor_, sp);
  read_word_direct(vtor_ + 4, entry);
  r_[kSp] = sp & ~3u;
  counters_.lowest_sp = r_[kSp];
  r_[kLr] = 0xFFFFFFFF;
  pc_ = entry & ~1u;
  t_ = (entry & 1) != 0;
  if (!t_) fault(FaultCause::kInvalidState, AccessKind::kNone, entry);
}

Registers Cpu::Core::registers() const {
  Registers out;
  out.r = r_;
  out.r[kPc] = pc_;
  out.xpsr = xpsr();
  const bool on_psp = spsel_ && !handler_mode();
  out.msp = on_psp ? other_sp_ : r_[kSp];
  out.psp = on_psp ? r_[kSp] : other_sp_;
  out.primask = primask_;
  out.control = spsel_ ? 2 : 0;
  return out;
}

void Cpu::Core::set_registers(const Registers& in) {
  r_ = in.r;
  pc_ = in.r[kPc] & ~1u;
  set_xpsr(in.xpsr);
  primask_ = in.primask;
  spsel_ = (in.control & 2) != 0;
  const bool on_psp = spsel_ && !handler_mode();
  if (in.r[kSp] != (on_psp ? in.psp : in.msp)) {
    // r13 was changed: it is the active stack pointer.
    if (on_psp) r_[kSp] = in.r[kSp], other_sp_ = in.msp;
    else r_[kSp] = in.r[kSp], other_sp_ = in.psp;
  } else {
    r_[kSp] = on_psp ? in.psp : in.msp;
    other_sp_ = on_psp ? in.msp : in.psp;
  }
  r_[kSp] &= ~3u;
  other_sp_ &= ~3u;
  idle_dirty_ = true;
  recheck_interrupts();
}

// --- priorities -----------------------------------------------------------------

int Cpu::Core::exception_priority(int exception) {
  switch (exception) {
    case kResetException: return -3;
    case kNmiException: return -2;
    case kHardFaultException: return -1;
    case kSvcException: return svc_priority_;
    case kPendSvException: return pendsv_priority_;
    case kSysTickException: return systick_priority_;
    default: return exception >= kFirstIrqException ? bus_.irq_priority(exception - kFirstIrqException) : kLowestPriority;
  }
}

// The priority the core runs at: the most urgent active exception, and
// PRIMASK raises it to 0 (only NMI and HardFault get through).
int Cpu::Core::execution_priority(bool with_primask) {
  int p = kLowestPriority;
  for (std::uint64_t a = active_; a; a &= a - 1) p = std::min(p, exception_priority(std::countr_zero(a)));
  if (with_primask && primask_) p = std::min(p, 0);
  return p;
}

// The pending exception that goes first (most urgent, then lowest number),
// or kNoException.
int Cpu::Core::pending_exception(int& priority) {
  int best = kNoException;
  priority = kLowestPriority + 1;
  auto consider = [&](int exception, int p) {
    if (p < priority) {
      best = exception;
      priority = p;
    }
  };
  if (nmi_pending_ && !(active_ & (std::uint64_t{1} << kNmiException))) consider(kNmiException, -2);
  if (pendsv_pending_ && !(active_ & (std::uint64_t{1} << kPendSvException))) consider(kPendSvException, pendsv_priority_);
  if (systick_pending_ && !(active_ & (std::uint64_t{1} << kSysTickException))) consider(kSysTickException, systick_priority_);
  if (const int irq = bus_.pending_irq(); irq >= 0) consider(kFirstIrqException + irq, bus_.irq_priority(irq));
  return best;
}

bool Cpu::Core::take_pending_exception() {
  int priority = 0;
  const int exception = pending_exception(priority);
  if (exception == kNoException) return false;
  if (priority < execution_priority(false)) sleeping_ = false;  // wakes even when PRIMASK holds it
  if (priority >= execution_priority(true)) return false;
  sleeping_ = false;
  enter_exception(exception, pc_);
  return true;
}

// --- entry, return, faults -----------------------------------------------------------

void Cpu::Core::enter_exception(int exception, std::uint32_t return_address) {
  const bool from_thread = !handler_mode();
  const std::uint32_t exc_return = !from_thread ? 0xFFFFFFF1u : spsel_ ? 0xFFFFFFFDu : 0xFFFFFFF9u;
  std::uint32_t sp = r_[kSp];
  const bool realign = (sp & 4) != 0;
  const std::uint32_t frame_sp = sp - 32 - (realign ? 4 : 0);
  const std::uint32_t frame[8] = {r_[0], r_[1], r_[2], r_[3], r_[12], r_[kLr], return_address & ~1u,
                                  xpsr() | (realign ? 1u << 9 : 0)};
  bool stacked = true;
  for (int i = 0; i < 8 && stacked; ++i) stacked = write_word_direct(frame_sp + 4 * i, frame[i]);
  if (!stacked) {
    // The frame cannot be written: a fault, or lock-up when already at HardFault's priority.
    if (exception_priority(exception) < 0 || execution_priority(false) < 0) {
      fault_ = FaultRecord{FaultCause::kVectorRead, AccessKind::kWrite, return_address, frame_sp, cycles_};
      locked_up_ = true;
      stop_now(Stop::kLockup);
      return;
    }
    fault(FaultCause::kVectorRead, AccessKind::kWrite, frame_sp);
    return;
  }
  if (from_thread && spsel_) {
    // The process stack keeps the frame; handlers run on the main stack.
    r_[kSp] = other_sp_;
    other_sp_ = frame_sp;
    spsel_ = false;
  } else {
    write_sp(frame_sp, pc_);
  }
  if (r_[kSp] < counters_.lowest_sp) new_lowest_sp(pc_);
  cycles_ += kExceptionEntryCycles;
  // Late arrival: what became pending during the stacking and is more urgent
  // takes the vector fetch; the first one stays pending.
  if (event_cycle_ <= cycles_) {
    event_cycle_ = kNever;
    bus_.event(cycles_);
  }
  if (systick_stop() <= cycles_) systick_catch_up(cycles_);
  int late_priority = 0;
  const int late = pending_exception(late_priority);
  if (late != kNoException && late != exception && late_priority < exception_priority(exception)) exception = late;
  finish_entry(exception, exc_return, return_address);
}

// The exception becomes active and its handler starts (after the stacking,
// or in a tail-chain with the frame left as it is).
void Cpu::Core::finish_entry(int exception, std::uint32_t exc_return, std::uint32_t return_address) {
  if (exception == kNmiException) nmi_pending_ = false;
  if (exception == kPendSvException) pendsv_pending_ = false;
  if (exception == kSysTickException) systick_pending_ = false;
  if (exception >= kFirstIrqException) bus_.acknowledge_irq(exception - kFirstIrqException);
  active_ |= std::uint64_t{1} << exception;
  ipsr_ = static_cast<std::uint32_t>(exception);
  r_[kLr] = exc_return;
  ++counters_.exceptions;
  idle_dirty_ = true;
  event_register_ = true;
  check_exceptions_ = true;
  stop_cycle_ = 0;
  std::uint32_t vector = 0;
  const std::uint32_t return_pc = return_address & ~1u;
  if (!read_word_direct(vtor_ + 4 * static_cast<std::uint32_t>(exception), vector) || (vector & 1) == 0) {
    fault_ = FaultRecord{FaultCause::kVectorRead, AccessKind::kRead, pc_, vtor_ + 4 * static_cast<std::uint32_t>(exception), cycles_};
    if (exception_priority(exception) < 0) {
      locked_up_ = true;
      stop_now(Stop::kLockup);
      return;
    }
    pc_ = vector & ~1u;
    fault(FaultCause::kVectorRead, AccessKind::kRead, vtor_ + 4 * static_cast<std::uint32_t>(exception));
    return;
  }
  pc_ = vector & ~1u;
  t_ = true;  // the vector's bit 0 is set: the handler runs in Thumb state
  bus_.exception_entered(exception);
  if (observer_) observer_->exception_entry(exception, return_pc, cycles_);
  if (exception == kHardFaultException && options_.stop_on_fault) stop_now(Stop::kFault);
}

void Cpu::Core::exception_return(std::uint32_t exc_return) {
  const int returning = static_cast<int>(ipsr_);
  const bool to_thread = exc_return == 0xFFFFFFF9u || exc_return == 0xFFFFFFFDu;
  const std::uint64_t others = active_ & ~(std::uint64_t{1} << returning);
  const bool valid = (exc_return == 0xFFFFFFF1u && others != 0) || (to_thread && others == 0);
  if (!valid || !(active_ & (std::uint64_t{1} << returning))) {
    fault(FaultCause::kExceptionReturn, AccessKind::kNone, exc_return);
    return;
  }
  active_ = others;
  if (returning >= kFirstIrqException) bus_.complete_irq(returning - kFirstIrqException);
  event_register_ = true;
  idle_dirty_ = true;
  recheck_interrupts();
  // Tail-chain: a pending exception that would preempt the context returned
  // to is entered at once, on the frame already stacked.
  int priority = 0;
  const int next = pending_exception(priority);
  const int context_priority = execution_priority(true);
  if (next != kNoException && priority < context_priority) {
    cycles_ += kTailChainCycles;
    if (observer_) observer_->exception_return(returning, 0, cycles_);
    finish_entry(next, exc_return, pc_);
    return;
  }
  const bool use_psp = exc_return == 0xFFFFFFFDu;
  if (to_thread && use_psp != spsel_) {
    std::swap(r_[kSp], other_sp_);
    spsel_ = use_psp;
  }
  const std::uint32_t sp = r_[kSp];
  std::uint32_t frame[8];
  for (int i = 0; i < 8; ++i) {
    if (!read_word_direct(sp + 4 * i, frame[i])) {
      fault(FaultCause::kVectorRead, AccessKind::kRead, sp + 4 * i);
      return;
    }
  }
  r_[0] = frame[0];
  r_[1] = frame[1];
  r_[2] = frame[2];
  r_[3] = frame[3];
  r_[12] = frame[4];
  r_[kLr] = frame[5];
  pc_ = frame[6] & ~1u;
  set_xpsr(frame[7] & ~(1u << 9));
  write_sp(sp + 32 + ((frame[7] & (1u << 9)) ? 4 : 0), pc_);
  cycles_ += kExceptionReturnCycles;
  if (observer_) observer_->exception_return(returning, pc_, cycles_);
  if (to_thread && (scr_ & 2)) sleeping_ = true;  // SLEEPONEXIT
  if (!t_) fault(FaultCause::kInvalidState, AccessKind::kNone, frame[6]);
}

// A synchronous fault: HardFault at the faulting instruction, or lock-up
// when the core already runs at HardFault's or NMI's priority.
void Cpu::Core::fault(FaultCause cause, AccessKind access, std::uint32_t address) {
  fault_ = FaultRecord{cause, access, pc_, address, cycles_};
  if (execution_priority(false) < 0) {
    locked_up_ = true;
    stop_now(Stop::kLockup);
    return;
  }
  enter_exception(kHardFaultException, pc_);  // stacks EPSR.T as it is; the entry sets it again
}

// --- SysTick ---------------------------------------------------------------------------

std::uint64_t Cpu::Core::systick_stop() const {
  return (systick_csr_ & 3) == 3 ? systick_zero_ : kNever;  // ENABLE and TICKINT
}

// Brings the counter to `cycle`: each count from 1 to 0 on the way sets
// COUNTFLAG and, with TICKINT, pends the exception.
void Cpu::Core::systick_catch_up(std::uint64_t cycle) {
  if (!(systick_csr_ & 1) || systick_zero_ > cycle) return;
  systick_countflag_ = true;
  if (systick_csr_ & 2) {
    systick_pending_ = true;
    recheck_interrupts();
  }
  if (systick_rvr_ == 0) {
    systick_zero_ = kNever;  // reloads 0: the counter stops
    systick_cvr_ = 0;
    return;
  }
  const std::uint64_t period = std::uint64_t{systick_rvr_} + 1;
  systick_zero_ += ((cycle - systick_zero_) / period + 1) * period;
}

void Cpu::Core::refresh_stop_cycle(std::uint64_t limit) {
  stop_cycle_ = std::min({limit, event_cycle_, systick_stop()});
  if (check_exceptions_ || has_pending_stop_ || reset_requested_ || !t_) stop_cycle_ = 0;
}

// --- the system control space -------------------------------------------------------------

bool Cpu::Core::system_load(std::uint32_t address, unsigned size, std::uint32_t& value, unsigned index) {
  if (address >= 0xE000E100 && address < 0xE000E500) {
    const DeviceAccess access{address, static_cast<std::uint8_t>(size), handler_mode(), false, pc_,
                              cycles_ + 1 + (index == kSingleAccess ? 0 : index)};
    const BusStatus s = bus_.read(access, value);
    if (s == BusStatus::kRetry) retry_ = true;
    if (s == BusStatus::kOk || s == BusStatus::kOkStable) ++counters_.device_accesses;
    return s == BusStatus::kOk || s == BusStatus::kOkStable;
  }
  if (size != 4) return false;
  const std::uint64_t now = cycles_ + 1;
  switch (address) {
    case 0xE000E010:
      systick_catch_up(now);
      value = (systick_csr_ & 7) | (systick_countflag_ ? 1u << 16 : 0);
      systick_countflag_ = false;
      return true;
    case 0xE000E014: value = systick_rvr_; return true;
    case 0xE000E018:
      systick_catch_up(now);
      value = (systick_csr_ & 1) && systick_zero_ != kNever ? static_cast<std::uint32_t>(std::min<std::uint64_t>(systick_zero_ - now, systick_rvr_))
                                                             : systick_cvr_;
      return true;
    case 0xE000E01C: value = 0; return true;  // CALIB: no reference value given
    case 0xE000ED00: value = kCpuid; return true;
    case 0xE000ED04: {
      int priority = 0;
      const int pending = pending_exception(priority);
      value = (nmi_pending_ ? 1u << 31 : 0) | (pendsv_pending_ ? 1u << 28 : 0) | (systick_pending_ ? 1u << 26 : 0) |
              (bus_.pending_irq() >= 0 ? 1u << 22 : 0) | (static_cast<std::uint32_t>(pending) << 12) | ipsr_;
      return true;
    }
    case 0xE000ED08: value = vtor_; return true;
    case 0xE000ED0C: value = 0xFA050000; return true;
    case 0xE000ED10: value = scr_; return true;
    case 0xE000ED14: value = kCcr; return true;
    case 0xE000ED1C: value = std::uint32_t{svc_priority_} << 30; return true;
    case 0xE000ED20: value = std::uint32_t{systick_priority_} << 30 | std::uint32_t{pendsv_priority_} << 22; return true;
    default: return false;
  }
}

bool Cpu::Core::system_store(std::uint32_t address, unsigned size, std::uint32_t value, unsigned index) {
  if (address >= 0xE000E100 && address < 0xE000E500) {
    const DeviceAccess access{address, static_cast<std::uint8_t>(size), handler_mode(), false, pc_,
                              cycles_ + 1 + (index == kSingleAccess ? 0 : index)};
    const BusStatus s = bus_.write(access, value);
    if (s == BusStatus::kRetry) retry_ = true;
    if (s != BusStatus::kOk && s != BusStatus::kOkStable) return false;
    ++counters_.device_accesses;
    recheck_interrupts();
    return true;
  }
  if (size != 4) return false;
  const std::uint64_t now = cycles_ + 1;
  switch (address) {
    case 0xE000E010: {
      systick_catch_up(now);
      const bool was_on = systick_csr_ & 1;
      if (was_on && !(value & 1) && systick_zero_ != kNever)
        systick_cvr_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(systick_zero_ - now, systick_rvr_));
      systick_csr_ = value & 7;
      if (!was_on && (value & 1))  // starts from the current value; 0 reloads at the next count
        systick_zero_ = systick_cvr_ ? now + systick_cvr_ : (systick_rvr_ ? now + 1 + systick_rvr_ : kNever);
      recheck_interrupts();
      return true;
    }
    case 0xE000E014: systick_rvr_ = value & 0x00FFFFFF; return true;
    case 0xE000E018:
      systick_cvr_ = 0;
      systick_countflag_ = false;
      if (systick_csr_ & 1) systick_zero_ = systick_rvr_ ? now + 1 + systick_rvr_ : kNever;
      recheck_interrupts();
      return true;
    case 0xE000ED04:
      if (value & (1u << 31)) nmi_pending_ = true;
      if (value & (1u << 28)) pendsv_pending_ = true;
      else if (value & (1u << 27)) pendsv_pending_ = false;
      if (value & (1u << 26)) systick_pending_ = true;
      else if (value & (1u << 25)) systick_pending_ = false;
      recheck_interrupts();
      return true;
    case 0xE000ED08: vtor_ = value & 0xFFFFFF80u; return true;
    case 0xE000ED0C:
      if ((value >> 16) == 0x05FA && (value & 4)) {
        // After the storing instruction completes, so that its PC advance
        // does not land on the reset handler.
        reset_requested_ = true;
        stop_cycle_ = 0;
      }
      return true;
    case 0xE000ED10: scr_ = value & 0x16; return true;
    case 0xE000ED14: return true;  // CCR: read-only here
    case 0xE000ED1C: svc_priority_ = static_cast<std::uint8_t>(value >> 30); recheck_interrupts(); return true;
    case 0xE000ED20:
      systick_priority_ = static_cast<std::uint8_t>(value >> 30);
      pendsv_priority_ = static_cast<std::uint8_t>((value >> 22) & 3);
      recheck_interrupts();
      return true;
    default: return false;
  }
}

}  // namespace ufo::engine::arm::cpu
