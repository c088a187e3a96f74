// Drives the LCD module's input lines directly, at explicit virtual times,
// with waits that meet the bus timing unless a test shortens one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/lcd/lcd_module.h"

namespace ufo::board::test {

inline constexpr Time kNs = kNanosecond;

struct LcdDriver {
  explicit LcdDriver(std::uint64_t seed = 1, bool timing = true)
      : lcd(seed, timing, FaultReporter([this](Fault f) { faults.push_back(std::move(f)); })) {
    at(10 * kNs, Signal::kRST, true);
  }

  void at(Time dt, Signal s, bool level) {
    t += dt;
    lcd.set_line(s, level, t);
  }

  void shift(std::uint8_t byte, Time half = 50 * kNs) {
    for (int i = 7; i >= 0; --i) {
      at(half, Signal::kDAT, (byte >> i) & 1);
      at(half, Signal::kCLK, true);
      at(half, Signal::kCLK, false);
    }
    at(half, Signal::kSTR, true);
    at(half, Signal::kSTR, false);
  }

  // cs: bit 0 selects controller 0 (CS1), bit 1 controller 1 (CS2).
  void strobe(bool rs, unsigned cs, Time e_high = 500 * kNs) {
    at(50 * kNs, Signal::kRS, rs);
    at(0, Signal::kCS1, cs & 1u);
    at(0, Signal::kCS2, cs & 2u);
    at(200 * kNs, Signal::kE, true);
    at(e_high, Signal::kE, false);
    at(50 * kNs, Signal::kCS1, false);
    at(0, Signal::kCS2, false);
  }

  void command(unsigned cs, std::uint8_t byte) {
    shift(byte);
    strobe(false, cs);
  }
  void data(unsigned cs, std::uint8_t byte) {
    shift(byte);
    strobe(true, cs);
  }

  std::vector<Fault> faults;
  Time t = 0;
  Lcd lcd;
};

}  // namespace ufo::board::test
