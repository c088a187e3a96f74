// System integration module: clock gates, clock source selects, the clock
// dividers and the COP watchdog.
#pragma once

#include <cstdint>

#include "board/mcu/peripheral.h"

namespace ufo::board {

class Sim : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40047000u;
  static constexpr std::uint32_t kSize = 0x2000u;

  explicit Sim(FaultReporter fault);

  std::uint32_t read(const BusAccess& access) override;
  void write(const BusAccess& access, std::uint32_t value) override;

  // Clock gates. port is 'A'..'E'.
  bool port_gate(char port) const;
  bool tpm0_gate() const { return (scgc6_ >> 24) & 1u; }
  // The gate registers themselves, for the routing table's gate check.
  const std::uint32_t& scgc5() const { return scgc5_; }
  const std::uint32_t& scgc6() const { return scgc6_; }
  static constexpr std::uint32_t port_gate_mask(char port) { return 1u << (9 + (port - 'A')); }
  static constexpr std::uint32_t kTpm0GateMask = 1u << 24;

  unsigned tpmsrc() const { return (sopt2_ >> 24) & 3u; }
  bool pllfllsel() const { return (sopt2_ >> 16) & 1u; }
  unsigned outdiv1() const { return (clkdiv1_ >> 28) & 0xFu; }
  unsigned outdiv4() const { return (clkdiv1_ >> 16) & 7u; }

  // Watchdog. The bus clock matters only when COPCLKS selects it.
  void set_bus_clock_hz(std::uint64_t hz) { bus_hz_ = hz; }
  Time watchdog_deadline() const { return cop_deadline_; }  // kNever when off
  // Reports "watchdog reset" once the deadline has passed, then stops.
  void advance_to(Time t);

 private:
  void restart_watchdog(Time now);

  FaultReporter fault_;
  std::uint32_t sopt1_ = 0;
  std::uint32_t sopt1cfg_ = 0;
  std::uint32_t sopt2_ = 0;
  std::uint32_t scgc4_ = 0xF0000030u;
  std::uint32_t scgc5_ = 0x00000182u;
  std::uint32_t scgc6_ = 0x00000001u;
  std::uint32_t scgc7_ = 0x00000100u;
  std::uint32_t clkdiv1_ = 0x00010000u;
  std::uint32_t copc_ = 0x0000000Cu;
  bool copc_written_ = false;
  bool srvcop_armed_ = false;  // 0x55 seen, 0xAA expected
  std::uint64_t bus_hz_ = 0;
  Time cop_started_ = 0;
  Time cop_deadline_ = kNever;
};

}  // namespace ufo::board
