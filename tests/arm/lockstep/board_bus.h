// The board behind the own core for the lockstep tests: device accesses at
// the virtual time of their cycle (at the core clock the MCG gives), the
// board's events and interrupts handed to the core. A small stand-in for
// the engine's binding, so the core is checked on the real image alone.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "engine/arm/cpu/cpu.h"

namespace ufo::lockstep {

class BoardBus final : public engine::arm::cpu::Bus {
 public:
  explicit BoardBus(board::Board& board);
  void attach(engine::arm::cpu::Cpu& core);  // before the first run or step

  engine::arm::cpu::BusStatus read(const engine::arm::cpu::DeviceAccess& access, std::uint32_t& value) override;
  engine::arm::cpu::BusStatus write(const engine::arm::cpu::DeviceAccess& access, std::uint32_t value) override;
  void event(std::uint64_t cycle) override;
  int pending_irq() override { return board_.pending_irq(); }
  int irq_priority(int irq) override { return board_.irq_priority(irq); }
  void acknowledge_irq(int irq) override { board_.acknowledge_irq(irq); }
  void complete_irq(int irq) override { board_.complete_irq(irq); }

  board::Time time_of(std::uint64_t cycle) const;
  // Every device access the core made, when set (for the lockstep's checks).
  struct Seen {
    engine::arm::cpu::DeviceAccess access;
    bool write = false;
  };
  std::vector<Seen>* seen = nullptr;

 private:
  void follow(std::uint64_t cycle);  // the clock or the next event may have changed
  board::Board& board_;
  engine::arm::cpu::Cpu* core_ = nullptr;
  std::uint32_t hz_ = 0;
  std::uint64_t base_cycle_ = 0;
  board::Time base_time_ = 0;
};

}  // namespace ufo::lockstep
