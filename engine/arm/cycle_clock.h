// Core cycles to virtual time and back at a core clock that may change:
// each clock change starts a new base (cycle, time), so time is exact integer
// arithmetic at any clock, with no drift.
#pragma once

#include <cstdint>
#include <numeric>

#include "board/types.h"

namespace ufo::engine::arm {

class CycleClock {
 public:
  // Time 0 at `cycle`, counting at hz from there.
  void start(std::uint64_t cycle, std::uint32_t hz) {
    base_cycle_ = cycle;
    base_ps_ = 0;
    set_rate(hz);
  }
  // A new clock from `cycle` on; false (nothing changes) for the same or no clock.
  bool change(std::uint64_t cycle, std::uint32_t hz) {
    if (hz == hz_ || hz == 0) return false;
    base_ps_ = time_of(cycle);
    base_cycle_ = cycle;
    set_rate(hz);
    return true;
  }
  std::uint32_t hz() const { return hz_; }

  // Cycles convert to picoseconds as ps_num_/ps_den_ per cycle, the fraction
  // 10^12 / hz in lowest terms.
  board::Time time_of(std::uint64_t cycle) const {
    const std::uint64_t d = cycle - base_cycle_;
    std::uint64_t unused = 0;
    // One division while d * num fits in 64 bits (days of virtual time at any clock).
    if (d <= product_limit_) [[likely]] return base_ps_ + div_den(d * ps_num_, unused);
    std::uint64_t r = 0;
    const std::uint64_t q = div_den(d, r);
    return base_ps_ + q * ps_num_ + div_den(r * ps_num_, unused);
  }
  // First cycle whose time is at or after t; UINT64_MAX for a time that never comes.
  std::uint64_t cycle_at(board::Time t) const {
    if (t == UINT64_MAX) return UINT64_MAX;
    if (t <= base_ps_) return base_cycle_;
    const unsigned __int128 num = static_cast<unsigned __int128>(t - base_ps_) * ps_den_;
    return base_cycle_ + static_cast<std::uint64_t>((num + ps_num_ - 1) / ps_num_);
  }

 private:
  void set_rate(std::uint32_t hz) {
    hz_ = hz;
    const std::uint64_t g = std::gcd<std::uint64_t, std::uint64_t>(board::kSecond, hz);
    ps_num_ = board::kSecond / g;
    ps_den_ = hz / g;
    ps_inv_ = ps_den_ == 1 ? 0 : UINT64_MAX / ps_den_ + 1;
    product_limit_ = UINT64_MAX / ps_num_;
  }
  // x / ps_den_ (and the remainder) by a multiplication with its reciprocal:
  // every device access converts its cycle, and a 64-bit division costs far
  // more. Exact: a quotient off by one is caught by its remainder.
  std::uint64_t div_den(std::uint64_t x, std::uint64_t& rem) const {
    std::uint64_t q = ps_den_ == 1 ? x : static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * ps_inv_) >> 64);
    rem = x - q * ps_den_;
    if (rem >= ps_den_) [[unlikely]] {
      const std::uint64_t den = ps_den_ ? ps_den_ : 1;  // never 0: the clock is never 0 Hz
      q = x / den;
      rem = x % den;
    }
    return q;
  }

  std::uint64_t base_cycle_ = 0;
  board::Time base_ps_ = 0;
  std::uint32_t hz_ = 0;
  std::uint64_t ps_num_ = 1, ps_den_ = 1, ps_inv_ = 0, product_limit_ = 0;
};

}  // namespace ufo::engine::arm
