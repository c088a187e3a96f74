// Minimum times of the LCD bus: the controllers' enable cycle and the shift
// register's clock and latch, as their data sheets give them.
#pragma once

#include <array>
#include <cstdint>

#include "board/types.h"

namespace ufo::board {

enum class TimingRule : std::uint8_t {
  kEHigh,        // E high width
  kELow,         // E low width
  kECycle,       // E rise to next E rise
  kAddressSetup, // RS and chip select stable before E rises
  kDataSetup,    // data lines stable before E falls
  kDataHold,     // data lines unchanged after E falls
  kClkHigh,      // shift clock high width
  kClkLow,       // shift clock low width
  kStrHigh,      // latch pulse width
  kDatSetup,     // DAT stable before CLK rises
  kDatHold,      // DAT unchanged after CLK rises
};

struct TimingLimit {
  TimingRule rule;
  const char* name;
  Time minimum;
};

inline constexpr std::array<TimingLimit, 11> kLcdTiming = {{
    {TimingRule::kEHigh, "E high width", 450 * kNanosecond},
    {TimingRule::kELow, "E low width", 450 * kNanosecond},
    {TimingRule::kECycle, "E cycle", 1000 * kNanosecond},
    {TimingRule::kAddressSetup, "address setup (RS, CS before E rises)", 140 * kNanosecond},
    {TimingRule::kDataSetup, "data setup (D7-D0 before E falls)", 200 * kNanosecond},
    {TimingRule::kDataHold, "data hold (D7-D0 after E falls)", 10 * kNanosecond},
    {TimingRule::kClkHigh, "shift clock high width", 15 * kNanosecond},
    {TimingRule::kClkLow, "shift clock low width", 15 * kNanosecond},
    {TimingRule::kStrHigh, "latch pulse width", 15 * kNanosecond},
    {TimingRule::kDatSetup, "DAT setup before CLK rises", 10 * kNanosecond},
    {TimingRule::kDatHold, "DAT hold after CLK rises", 3 * kNanosecond},
}};

// The latch outputs may still change this long after STR rises.
inline constexpr Time kLatchSettle = 200 * kNanosecond;

constexpr const TimingLimit& timing_limit(TimingRule rule) {
  return kLcdTiming[static_cast<std::size_t>(rule)];
}

}  // namespace ufo::board
