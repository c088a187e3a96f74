/*
 * Stores the clock gate, source and divider registers for other models to query, and runs the COP
 * watchdog. The watchdog is a start time and a deadline: restart_watchdog() sets both from
 * SIM_COPC, and a correct 0x55, 0xAA service sequence starts a new period. Only advance_to()
 * notices that the deadline has passed, so it has to be called up to an access's time before that
 * access is written. A deadline of kNever means the watchdog is off.
 */
#include "board/mcu/sim.h"

namespace ufo::board {
namespace {

constexpr std::uint32_t kSopt1 = 0x0000, kSopt1Cfg = 0x0004, kSopt2 = 0x1004, kScgc4 = 0x1034,
                        kScgc5 = 0x1038, kScgc6 = 0x103C, kScgc7 = 0x1040, kClkdiv1 = 0x1044,
                        kCopc = 0x1100, kSrvcop = 0x1104;

constexpr std::uint32_t kSopt2Mask = 0x0F0500F0u;
constexpr std::uint32_t kClkdiv1Mask = 0xF0070000u;
constexpr std::uint32_t kScgc5Fixed = 0x00000182u;  // bits that read as one
constexpr std::uint64_t kLpoHz = 1000;

// COP time-out in cycles of its clock: 2^5, 2^8, 2^10 of the 1 kHz LPO, or
// 2^13, 2^16, 2^18 of the bus clock.
std::uint64_t cop_cycles(std::uint32_t copc) {
  const unsigned copt = (copc >> 2) & 3u;
  const bool bus = (copc >> 1) & 1u;
  static constexpr unsigned kLpoShift[4] = {0, 5, 8, 10};
  static constexpr unsigned kBusShift[4] = {0, 13, 16, 18};
  return std::uint64_t{1} << (bus ? kBusShift[copt] : kLpoShift[copt]);
}

}  // namespace

Sim::Sim(FaultReporter fault) : fault_(std::move(fault)) {
  // SIM_COPC resets to 0x0C, so the watchdog starts out running, with 2^10 LPO cycles.
  restart_watchdog(0);
}

bool Sim::port_gate(char port) const {
  if (port < 'A' || port > 'E') return false;
  // Port A is bit 9 and port E bit 13.
  return (scgc5_ >> (9 + (port - 'A'))) & 1u;
}

void Sim::restart_watchdog(Time now) {
  cop_started_ = now;
  // A time-out field of 0 switches the watchdog off.
  if (((copc_ >> 2) & 3u) == 0) {
    cop_deadline_ = kNever;
    return;
  }
  const bool bus = (copc_ >> 1) & 1u;
  const std::uint64_t hz = bus ? bus_hz_ : kLpoHz;
  // Without a clock the watchdog cannot expire, and the division below needs a nonzero rate.
  if (hz == 0) {
    cop_deadline_ = kNever;
    return;
  }
  // For the reset value, 1024 cycles at 1000 Hz give 1.024 s, held in picoseconds.
  const unsigned __int128 ps = static_cast<unsigned __int128>(cop_cycles(copc_)) * kSecond / hz;
  cop_deadline_ = now + static_cast<Time>(ps);
}

void Sim::advance_to(Time t) {
  if (cop_deadline_ != kNever && t >= cop_deadline_) {
    // Cleared before the report so that one expiry is reported once.
    cop_deadline_ = kNever;
    fault_(FaultKind::kWatchdog, Sim::kBase + kCopc, "watchdog reset: COP not serviced or disabled in time");
  }
}

std::uint32_t Sim::read(const BusAccess& a) {
  auto reg = [&](std::uint32_t value, const char* name) -> std::uint32_t {
    return check_size(a, 4, name, fault_) ? value : 0;
  };
  switch (a.offset) {
    case kSopt1: return reg(sopt1_, "SIM_SOPT1");
    case kSopt1Cfg: return reg(sopt1cfg_, "SIM_SOPT1CFG");
    case kSopt2: return reg(sopt2_, "SIM_SOPT2");
    case kScgc4: return reg(scgc4_, "SIM_SCGC4");
    case kScgc5: return reg(scgc5_, "SIM_SCGC5");
    case kScgc6: return reg(scgc6_, "SIM_SCGC6");
    case kScgc7: return reg(scgc7_, "SIM_SCGC7");
    case kClkdiv1: return reg(clkdiv1_, "SIM_CLKDIV1");
    case kCopc: return reg(copc_, "SIM_COPC");
    case kSrvcop: return reg(0, "SIM_SRVCOP");  // write-only, reads 0
    default: report_unmodelled(a, "SIM", fault_); return 0;
  }
}

void Sim::write(const BusAccess& a, std::uint32_t v) {
  auto ok = [&](const char* name) { return check_size(a, 4, name, fault_); };
  switch (a.offset) {
    case kSopt1: if (ok("SIM_SOPT1")) sopt1_ = v; return;
    case kSopt1Cfg: if (ok("SIM_SOPT1CFG")) sopt1cfg_ = v; return;
    case kSopt2: if (ok("SIM_SOPT2")) sopt2_ = v & kSopt2Mask; return;
    case kScgc4: if (ok("SIM_SCGC4")) scgc4_ = v; return;
    // The fixed bits are added on each write: writing 0 reads back as 0x182.
    case kScgc5: if (ok("SIM_SCGC5")) scgc5_ = v | kScgc5Fixed; return;
    case kScgc6: if (ok("SIM_SCGC6")) scgc6_ = v; return;
    case kScgc7: if (ok("SIM_SCGC7")) scgc7_ = v; return;
    case kClkdiv1: if (ok("SIM_CLKDIV1")) clkdiv1_ = v & kClkdiv1Mask; return;
    case kCopc:
      if (!ok("SIM_COPC")) return;
      // An access of the wrong width returned above, so it does not use up the single write.
      if (copc_written_) {
        fault_(FaultKind::kReadOnly, a.address, "SIM_COPC written again: it is write-once after reset");
        return;
      }
      copc_written_ = true;
      // Bit 0 selects windowed mode, bit 1 the bus clock, bits 2 and 3 the time-out.
      copc_ = v & 0xFu;
      restart_watchdog(a.time);
      return;
    case kSrvcop: {
      if (!ok("SIM_SRVCOP")) return;
      const std::uint32_t key = v & 0xFFu;
      if (cop_deadline_ == kNever) return;  // watchdog off: the write has no effect
      // Only the low byte counts. Repeating 0x55 leaves the sequence armed.
      if (key == 0x55u) {
        srvcop_armed_ = true;
      } else if (key == 0xAAu && srvcop_armed_) {
        srvcop_armed_ = false;
        // Windowed mode: a service in the first 75 % of the period resets.
        if ((copc_ & 1u) && a.time - cop_started_ < (cop_deadline_ - cop_started_) / 4 * 3) {
          cop_deadline_ = kNever;
          fault_(FaultKind::kWatchdog, a.address, "watchdog reset: COP serviced too early in windowed mode");
          return;
        }
        restart_watchdog(a.time);
      } else {
        // Reached by 0xAA without a 0x55 before it and by any other key.
        cop_deadline_ = kNever;
        fault_(FaultKind::kWatchdog, a.address, "watchdog reset: wrong SIM_SRVCOP service sequence (" + hex32(v) + ")");
      }
      return;
    }
    default: report_unmodelled(a, "SIM", fault_); return;
  }
}

}  // namespace ufo::board
