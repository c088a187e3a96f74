// Multipurpose clock generator: FLL, PLL and clock selection as a state
// machine whose status bits follow the control writes after the delays the
// hardware needs (reference switch, clock switch, PLL lock).
#pragma once

#include <cstdint>

#include "board/mcu/peripheral.h"

namespace ufo::board {

class Mcg : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40064000u;
  static constexpr std::uint32_t kSize = 0x1000u;
  static constexpr Time kSwitchDelay = 50 * kMicrosecond;  // IREFST, CLKST, PLLST follow
  static constexpr Time kPllLockTime = 400 * kMicrosecond;
  static constexpr std::uint64_t kSlowIrcHz = 32768;
  static constexpr std::uint64_t kFastIrcHz = 4'000'000;

  explicit Mcg(FaultReporter fault);

  std::uint32_t read(const BusAccess& access) override;
  void write(const BusAccess& access, std::uint32_t value) override;

  // The crystal oscillator as the board wires it: when it runs steadily
  // (kNever while stopped) and at what frequency.
  void set_oscillator(Time ready_at, std::uint64_t hz);
  // True while the MCG's settings ask for the crystal oscillator (EREFS0
  // with the external reference in use by the FLL, the PLL or CLKS).
  bool uses_oscillator() const;
  bool crystal_selected() const { return c2_ & 0x04u; }
  unsigned range() const { return (c2_ >> 4) & 3u; }

  // Status as it stands at now.
  std::uint8_t status(Time now) const;
  const char* mode(Time now) const;
  bool locked(Time now) const { return now >= lock_at(); }

  std::uint64_t mcgout_hz(Time now) const;
  std::uint64_t fll_hz(Time now) const;
  std::uint64_t pll_hz(Time now) const;
  std::uint64_t irclk_hz() const;  // MCGIRCLK, 0 unless IRCLKEN

  // Earliest time after now at which a status bit changes by itself.
  Time next_change(Time now) const;

 private:
  // A status field that takes its control field's value once the switch
  // delay has passed and its source is ready.
  struct Follower {
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    Time since = 0;
  };
  std::uint8_t value(const Follower& f, Time now, Time ready) const;
  Time switch_time(const Follower& f, Time ready) const;
  void retarget(Follower& f, std::uint8_t to, Time now, Time ready_old);

  Time irefst_ready(std::uint8_t target) const;
  Time clkst_ready(std::uint8_t target) const;
  std::uint8_t irefst(Time now) const;
  std::uint8_t clkst(Time now) const;
  std::uint8_t pllst(Time now) const;
  std::uint8_t clks_target() const;
  bool pll_enabled() const;
  bool pll_reference_valid() const;
  std::uint64_t pll_reference_hz() const;
  Time lock_at() const;
  void pll_settings_changed(Time now, std::uint32_t address);

  FaultReporter fault_;
  std::uint8_t c1_ = 0x04;
  std::uint8_t c2_ = 0x80;
  std::uint8_t c3_ = 0x00;
  std::uint8_t c4_ = 0x00;
  std::uint8_t c5_ = 0x00;
  std::uint8_t c6_ = 0x00;
  std::uint8_t sc_ = 0x02;
  Follower irefst_{1, 1, 0};
  Follower clkst_{0, 0, 0};
  Follower pllst_{0, 0, 0};
  Time pll_since_ = 0;  // PLL last enabled or its dividers last changed
  Time osc_ready_ = kNever;
  std::uint64_t osc_hz_ = 0;
};

}  // namespace ufo::board
