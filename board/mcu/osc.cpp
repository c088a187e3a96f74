/*
 * Models the crystal's start-up as one time stamp, ready_at_, from which the running state and the
 * output clock follow.
 */
#include "board/mcu/osc.h"

namespace ufo::board {

Osc::Osc(FaultReporter fault, std::uint64_t crystal_hz)
    : fault_(std::move(fault)), crystal_hz_(crystal_hz) {}

void Osc::set_enabled(bool on, Time now) {
  // A repeated request must not restart the start-up wait.
  if (on == enabled_) return;
  enabled_ = on;
  ready_at_ = on ? now + kStartup : kNever;
}

std::uint32_t Osc::read(const BusAccess& a) {
  if (a.offset != 0) {
    report_unmodelled(a, "OSC0", fault_);
    return 0;
  }
  return check_size(a, 1, "OSC0_CR", fault_) ? cr_ : 0;
}

void Osc::write(const BusAccess& a, std::uint32_t v) {
  if (a.offset != 0) {
    report_unmodelled(a, "OSC0", fault_);
    return;
  }
  // Bits 4 and 6 are dropped: 0xFF is stored as 0xAF.
  if (check_size(a, 1, "OSC0_CR", fault_)) cr_ = static_cast<std::uint8_t>(v & 0xAFu);
}

}  // namespace ufo::board
