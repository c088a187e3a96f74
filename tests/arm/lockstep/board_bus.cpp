/*
 * Keeps the board's virtual time in step with the core's cycle count. A device access or event
 * first advances the board to the time of its cycle, then acts, and follow() hands the next board
 * event back to the core as a cycle. Both conversions count from one anchor, a cycle and its time,
 * at the current clock rate.
 */
#include "tests/arm/lockstep/board_bus.h"

namespace ufo::lockstep {

namespace cpu = engine::arm::cpu;

BoardBus::BoardBus(board::Board& board) : board_(board), hz_(board.core_clock_hz()) {}

void BoardBus::attach(cpu::Cpu& core) {
  core_ = &core;
  follow(core.cycles());
}

board::Time BoardBus::time_of(std::uint64_t cycle) const {
  return base_time_ + static_cast<board::Time>(static_cast<unsigned __int128>(cycle - base_cycle_) * board::kSecond / hz_);
}

void BoardBus::follow(std::uint64_t cycle) {
  const std::uint32_t hz = board_.core_clock_hz();
  if (hz != hz_ && hz != 0) {
    // The new anchor is computed while hz_ still holds the old rate, so time stays continuous
    // across a clock change.
    base_time_ = time_of(cycle);
    base_cycle_ = cycle;
    hz_ = hz;
  }
  const board::Time next = board_.next_event();
  if (!core_) return;
  if (next == UINT64_MAX) {
    core_->set_event_cycle(UINT64_MAX);
  } else {
    // The first cycle whose time is at or after the event.
    const board::Time ahead = next > base_time_ ? next - base_time_ : 0;
    // Rounded up because time_of() rounds down. At 3 cycles per 10 time units, an event 4 ahead
    // gives (12 + 9) / 10 = cycle 2, at time 6; cycle 1 would be time 3, too early.
    core_->set_event_cycle(base_cycle_ + static_cast<std::uint64_t>(
                                             (static_cast<unsigned __int128>(ahead) * hz_ + board::kSecond - 1) /
                                             board::kSecond));
  }
  core_->recheck_interrupts();
}

cpu::BusStatus BoardBus::read(const cpu::DeviceAccess& access, std::uint32_t& value) {
  if (seen) seen->push_back({access, false});
  if (!board_.routes(access.address)) return cpu::BusStatus::kError;
  board_.advance_to(time_of(access.cycle));
  value = board_.read(access.address, access.size, access.handler ? board::Context::kHandler : board::Context::kThread);
  follow(access.cycle);
  return cpu::BusStatus::kOk;
}

cpu::BusStatus BoardBus::write(const cpu::DeviceAccess& access, std::uint32_t value) {
  if (seen) seen->push_back({access, true});
  if (!board_.routes(access.address)) return cpu::BusStatus::kError;
  board_.advance_to(time_of(access.cycle));
  board_.write(access.address, access.size, value, access.handler ? board::Context::kHandler : board::Context::kThread);
  follow(access.cycle);
  return cpu::BusStatus::kOk;
}

void BoardBus::event(std::uint64_t cycle) {
  board_.advance_to(time_of(cycle));
  follow(cycle);
}

}  // namespace ufo::lockstep
