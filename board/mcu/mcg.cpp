/*
 * Works out the clock generator's status and frequencies on demand, from the register values, the
 * oscillator data and the time passed in. A write does not switch a status field at once:
 * retarget() notes the old value, the new value and the start time, and value() picks one of them
 * when asked. The mode and frequency methods read through the same followers as the status
 * register, so they agree at a given time, and next_change() tells when an answer may next differ.
 */
#include "board/mcu/mcg.h"

#include <algorithm>

namespace ufo::board {
namespace {

constexpr std::uint32_t kC1 = 0, kC2 = 1, kC3 = 2, kC4 = 3, kC5 = 4, kC6 = 5, kS = 6, kSc = 8;

// FLL reference divider: RANGE0 = 0 divides by 2^FRDIV, other ranges by
// 32 << FRDIV, with 1280 and 1536 for the two top settings.
std::uint64_t frdiv_divider(unsigned frdiv, unsigned range) {
  // An frdiv of 3 divides by 8 with range 0 and by 256 with another range.
  if (range == 0) return std::uint64_t{1} << frdiv;
  static constexpr std::uint64_t kHigh[8] = {32, 64, 128, 256, 512, 1024, 1280, 1536};
  return kHigh[frdiv & 7u];
}

// FLL factor by DMX32 and DRST_DRS.
std::uint64_t fll_factor(std::uint8_t c4) {
  static constexpr std::uint64_t kFactor[2][4] = {{640, 1280, 1920, 2560},
                                                  {732, 1464, 2197, 2929}};
  return kFactor[(c4 >> 7) & 1u][(c4 >> 5) & 3u];
}

}  // namespace

Mcg::Mcg(FaultReporter fault) : fault_(std::move(fault)) {}

void Mcg::set_oscillator(Time ready_at, std::uint64_t hz) {
  osc_ready_ = ready_at;
  osc_hz_ = hz;
}

bool Mcg::uses_oscillator() const {
  if (!crystal_selected()) return false;
  const bool ext_clks = ((c1_ >> 6) & 3u) == 2;
  const bool fll_ext = !(c1_ & 0x04u);
  return ext_clks || fll_ext || pll_enabled();
}

bool Mcg::pll_enabled() const { return (c6_ & 0x40u) || (c5_ & 0x40u); }

std::uint64_t Mcg::pll_reference_hz() const {
  // The field holds the divisor minus one, so 0 divides by 1.
  return osc_hz_ / ((c5_ & 0x1Fu) + 1u);
}

bool Mcg::pll_reference_valid() const {
  if (!crystal_selected() || osc_ready_ == kNever || (c5_ & 0x1Fu) > 24) return false;
  const std::uint64_t ref = pll_reference_hz();
  const std::uint64_t vco = ref * ((c6_ & 0x1Fu) + 24u);
  // For example, 8 MHz with a C5 field of 1 gives a 4 MHz reference, and a C6 field of 0
  // multiplies it by 24 to 96 MHz, which is valid. A C6 field of 2 gives 104 MHz, and lock_at()
  // then returns kNever.
  return ref >= 2'000'000 && ref <= 4'000'000 && vco >= 48'000'000 && vco <= 100'000'000;
}

Time Mcg::lock_at() const {
  if (!pll_enabled() || !pll_reference_valid()) return kNever;
  // Locking counts from the later of the last settings change and the oscillator becoming ready.
  // The validity test above has already ruled out an osc_ready_ of kNever, which would wrap in
  // this sum.
  return std::max(pll_since_, osc_ready_) + kPllLockTime;
}

std::uint8_t Mcg::value(const Follower& f, Time now, Time ready) const {
  return now >= switch_time(f, ready) ? f.to : f.from;
}

Time Mcg::switch_time(const Follower& f, Time ready) const {
  // A switch needs both the fixed delay and its source. A ready time of kNever holds the old value
  // until a new target or a changed source ends the wait.
  return std::max(f.since + kSwitchDelay, ready);
}

void Mcg::retarget(Follower& f, std::uint8_t to, Time now, Time ready_old) {
  // Writing the same target again must not restart the delay.
  if (to == f.to) return;
  // The value showing now becomes the starting point, even in the middle of an earlier switch.
  // ready_old must come from before the register write, since the new settings could make a
  // finished switch look pending.
  f.from = value(f, now, ready_old);
  f.to = to;
  f.since = now;
}

Time Mcg::irefst_ready(std::uint8_t target) const {
  if (target == 1) return 0;
  return crystal_selected() ? osc_ready_ : kNever;
}

Time Mcg::clkst_ready(std::uint8_t target) const {
  switch (target) {
    case 2: return crystal_selected() ? osc_ready_ : kNever;
    // Clock status 3 is the PLL output, so it cannot show before the lock time.
    case 3: return lock_at();
    default: return 0;
  }
}

std::uint8_t Mcg::irefst(Time now) const { return value(irefst_, now, irefst_ready(irefst_.to)); }
std::uint8_t Mcg::clkst(Time now) const { return value(clkst_, now, clkst_ready(clkst_.to)); }
std::uint8_t Mcg::pllst(Time now) const { return value(pllst_, now, 0); }

std::uint8_t Mcg::clks_target() const {
  switch ((c1_ >> 6) & 3u) {
    // CLKS 0 stands for either loop: PLLS in C6 decides between the FLL (0) and the PLL (3).
    case 0: return (c6_ & 0x40u) ? 3 : 0;
    case 1: return 1;
    default: return 2;
  }
}

std::uint8_t Mcg::status(Time now) const {
  std::uint8_t s = 0;
  if (locked(now)) s |= 0x40u;
  if (pllst(now)) s |= 0x20u;
  if (irefst(now)) s |= 0x10u;
  // The clock status sits in bits 2 and 3. Running from a locked PLL with the oscillator ready and
  // the external reference in use gives 0x40 + 0x20 + 0x0C + 0x02 = 0x6E.
  s |= static_cast<std::uint8_t>(clkst(now) << 2);
  if (crystal_selected() && now >= osc_ready_) s |= 0x02u;
  return s;
}

const char* Mcg::mode(Time now) const {
  const unsigned clk = clkst(now);
  const bool iref = irefst(now);
  const bool pll = pllst(now);
  const bool lp = c2_ & 0x02u;
  if (clk == 0 && !pll) return iref ? "FEI" : "FEE";
  if (clk == 1 && !pll && iref) return lp ? "BLPI" : "FBI";
  if (clk == 2 && !iref) return lp ? "BLPE" : (pll ? "PBE" : "FBE");
  if (clk == 3 && pll && !iref) return "PEE";
  // The three fields can switch at different times, so a mix that fits no mode is possible for a
  // while, such as clock status 2 while the internal reference still shows.
  return "transition";
}

std::uint64_t Mcg::irclk_hz() const {
  if (!(c1_ & 0x02u)) return 0;
  return (c2_ & 0x01u) ? kFastIrcHz >> ((sc_ >> 1) & 7u) : kSlowIrcHz;
}

std::uint64_t Mcg::fll_hz(Time now) const {
  // Low-power bypass modes switch the FLL off.
  if ((c2_ & 0x02u) && clkst(now) != 0) return 0;
  std::uint64_t ref = 0;
  if (irefst(now)) {
    ref = kSlowIrcHz;
  } else if (crystal_selected() && now >= osc_ready_) {
    // Multiplying first keeps the remainder an early division would drop. With 8 MHz, factor 640
    // and divider 256 the result is 20 MHz.
    return osc_hz_ * fll_factor(c4_) / frdiv_divider((c1_ >> 3) & 7u, range());
  }
  return ref * fll_factor(c4_);
}

std::uint64_t Mcg::pll_hz(Time now) const {
  if (!locked(now)) return 0;
  return pll_reference_hz() * ((c6_ & 0x1Fu) + 24u);
}

std::uint64_t Mcg::mcgout_hz(Time now) const {
  switch (clkst(now)) {
    case 0: return fll_hz(now);
    case 1: return (c2_ & 0x01u) ? kFastIrcHz >> ((sc_ >> 1) & 7u) : kSlowIrcHz;
    case 2: return crystal_selected() && now >= osc_ready_ ? osc_hz_ : 0;
    default: return pll_hz(now);
  }
}

Time Mcg::next_change(Time now) const {
  Time next = kNever;
  auto consider = [&](Time t) {
    // A finished follower keeps from != to, but its switch time has passed and is dropped here.
    // With nothing ahead the result stays kNever.
    if (t > now && t < next) next = t;
  };
  if (irefst_.from != irefst_.to) consider(switch_time(irefst_, irefst_ready(irefst_.to)));
  if (clkst_.from != clkst_.to) consider(switch_time(clkst_, clkst_ready(clkst_.to)));
  if (pllst_.from != pllst_.to) consider(switch_time(pllst_, 0));
  consider(lock_at());
  if (crystal_selected()) consider(osc_ready_);
  return next;
}

void Mcg::pll_settings_changed(Time now, std::uint32_t address) {
  // Restarts the lock time, so a PLL that was locked reads as unlocked until lock_at() comes round
  // again.
  pll_since_ = now;
  if (pll_enabled() && crystal_selected() && osc_hz_ != 0 && !pll_reference_valid() &&
      (c5_ & 0x1Fu) <= 24) {
    const std::uint64_t ref = pll_reference_hz();
    // The reference is tested first because the VCO frequency is derived from it.
    if (ref < 2'000'000 || ref > 4'000'000) {
      fault_(FaultKind::kUnsupported, address, "MCG: PLL reference " + std::to_string(ref) +
                          " Hz outside 2-4 MHz; the PLL cannot lock");
    } else {
      fault_(FaultKind::kUnsupported, address, "MCG: PLL VCO " + std::to_string(ref * ((c6_ & 0x1Fu) + 24u)) +
                          " Hz outside 48-100 MHz; the PLL cannot lock");
    }
  } else if ((c5_ & 0x1Fu) > 24) {
    fault_(FaultKind::kUnsupported, address, "MCG_C5: reserved PRDIV0 value " + std::to_string(c5_ & 0x1Fu));
  }
}

std::uint32_t Mcg::read(const BusAccess& a) {
  const char* name = nullptr;
  std::uint8_t v = 0;
  switch (a.offset) {
    case kC1: name = "MCG_C1"; v = c1_; break;
    case kC2: name = "MCG_C2"; v = c2_; break;
    case kC3: name = "MCG_C3"; v = c3_; break;
    case kC4: name = "MCG_C4"; v = c4_; break;
    case kC5: name = "MCG_C5"; v = c5_; break;
    case kC6: name = "MCG_C6"; v = c6_; break;
    case kS: name = "MCG_S"; v = status(a.time); break;
    case kSc: name = "MCG_SC"; v = sc_; break;
    default: report_unmodelled(a, "MCG", fault_); return 0;
  }
  return check_size(a, 1, name, fault_) ? v : 0;
}

void Mcg::write(const BusAccess& a, std::uint32_t value32) {
  const auto v = static_cast<std::uint8_t>(value32);
  const Time now = a.time;
  auto ok = [&](const char* name) { return check_size(a, 1, name, fault_); };
  // Both ready times are taken before a register changes. If a C6 write clears PLLS while the PLL
  // drives the clock, lock_at() becomes kNever afterwards, and retarget() would start from the
  // value before the PLL instead of from 3.
  const Time clk_ready_old = clkst_ready(clkst_.to);
  const Time iref_ready_old = irefst_ready(irefst_.to);
  switch (a.offset) {
    case kC1: {
      if (!ok("MCG_C1")) return;
      const unsigned clks = (v >> 6) & 3u;
      if (clks == 3) {
        fault_(FaultKind::kUnsupported, a.address, "MCG_C1: reserved CLKS value 3");
        return;
      }
      // Only reported: the write still takes effect, and the clock status waits for the lock.
      if (clks == 0 && (c6_ & 0x40u) && !locked(now)) {
        fault_(FaultKind::kUnsupported, a.address, "MCG_C1: CLKS=0 selects the PLL before it locked (LOCK0=0)");
      }
      // Stored first, because clks_target() reads c1_.
      c1_ = v;
      retarget(irefst_, (v & 0x04u) ? 1 : 0, now, iref_ready_old);
      retarget(clkst_, clks_target(), now, clk_ready_old);
      return;
    }
    case kC2: {
      if (!ok("MCG_C2")) return;
      c2_ = v;
      pll_settings_changed(now, a.address);
      return;
    }
    case kC3: if (ok("MCG_C3")) c3_ = v; return;
    case kC4: if (ok("MCG_C4")) c4_ = v; return;
    case kC5: {
      if (!ok("MCG_C5")) return;
      // The mask covers the enable bit 0x40 and the divider bits 0x1F; a change of bit 0x20 alone
      // leaves the lock time running.
      const bool changed = (c5_ & 0x5Fu) != (v & 0x5Fu);
      c5_ = v & 0x7Fu;
      if (changed) pll_settings_changed(now, a.address);
      return;
    }
    case kC6: {
      if (!ok("MCG_C6")) return;
      const bool plls = v & 0x40u;
      // Checked against the clock status at this moment, not the CLKS bits, so a switch to the
      // external reference must have finished. The write is still carried out.
      if (plls && !(c6_ & 0x40u) && clkst(now) != 2) {
        fault_(FaultKind::kUnsupported, a.address, "MCG_C6: PLLS set while the clock is not the external reference "
                          "(only FBE or BLPE may move to the PLL)");
      }
      const bool changed = (c6_ & 0x5Fu) != (v & 0x5Fu);
      c6_ = v;
      retarget(pllst_, plls ? 1 : 0, now, 0);
      retarget(clkst_, clks_target(), now, clk_ready_old);
      if (changed) pll_settings_changed(now, a.address);
      return;
    }
    case kS:
      if (ok("MCG_S") && (v & 0x7Fu)) fault_(FaultKind::kReadOnly, a.address, "write to read-only bits of MCG_S");
      return;
    case kSc: if (ok("MCG_SC")) sc_ = v; return;
    default: report_unmodelled(a, "MCG", fault_); return;
  }
}

}  // namespace ufo::board
