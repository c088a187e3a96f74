// Crystal oscillator OSC0: its control register and the crystal's start-up.
#pragma once

#include <cstdint>

#include "board/mcu/peripheral.h"

namespace ufo::board {

class Osc : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40065000u;
  static constexpr std::uint32_t kSize = 0x1000u;
  // Time from enabling the oscillator until the crystal runs steadily.
  static constexpr Time kStartup = 500 * kMicrosecond;

  Osc(FaultReporter fault, std::uint64_t crystal_hz);

  std::uint32_t read(const BusAccess& access) override;
  void write(const BusAccess& access, std::uint32_t value) override;

  bool erclken() const { return cr_ & 0x80u; }
  // Whether the MCG and this register together ask the oscillator to run.
  void set_enabled(bool on, Time now);
  Time ready_at() const { return ready_at_; }  // kNever while stopped
  bool running(Time now) const { return now >= ready_at_; }
  std::uint64_t crystal_hz() const { return crystal_hz_; }
  // OSCERCLK: the crystal clock while ERCLKEN is set and the crystal runs.
  std::uint64_t oscerclk_hz(Time now) const { return erclken() && running(now) ? crystal_hz_ : 0; }

 private:
  FaultReporter fault_;
  std::uint64_t crystal_hz_;
  std::uint8_t cr_ = 0;
  bool enabled_ = false;
  Time ready_at_ = kNever;
};

}  // namespace ufo::board
