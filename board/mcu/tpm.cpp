/*
 * Simulates a timer counter without stepping it: the count is computed from a start value, cnt0_,
 * and the clock cycles since origin_. advance_to() moves the model forward, applying mode changes
 * that are due and turning overflows into the TOF flag, and next_event() tells when to call it
 * next. Changes to clock, prescaler or MOD must first take the count under the old settings and
 * then rebase() on it. Writes advance the model themselves, whereas reads show the state at the
 * last advance_to().
 */
#include "board/mcu/tpm.h"

namespace ufo::board {
namespace {

using u128 = unsigned __int128;

constexpr std::uint32_t kSc = 0x00, kCnt = 0x04, kMod = 0x08, kChannels = 0x0C,
                        kStatus = 0x50, kConf = 0x84;
constexpr std::uint32_t kTof = 1u << 7, kCmodMask = 3u << 3, kCpwms = 1u << 5;
constexpr std::uint32_t kScMask = 0x1FFu;
constexpr std::uint32_t kStatusTof = 1u << 8;
constexpr std::uint32_t kChf = 1u << 7;
constexpr std::uint32_t kChannelModes = 0x3Cu;  // MSB MSA ELSB ELSA

}  // namespace

Tpm::Tpm(std::string name, FaultReporter fault) : name_(std::move(name)), fault_(std::move(fault)) {}

// Gives the absolute time of the k-th count after origin_. The division rounds up so that
// counts_at() at that time already returns k: at 3 MHz with prescaler 0, the first count falls at
// 333334 ps, not 333333. clock_hz_ must not be 0.
Time Tpm::count_edge(std::uint64_t k) const {
  // Smallest dt with floor(dt * hz / (1 s << PS)) >= k.
  const u128 unit = static_cast<u128>(kSecond) << (sc_ & 7u);
  const u128 num = static_cast<u128>(k) * unit;
  const u128 dt = (num + clock_hz_ - 1) / clock_hz_;
  const u128 t = dt + origin_;
  return t >= kNever ? kNever : static_cast<Time>(t);
}

std::uint64_t Tpm::counts_at(Time t) const {
  // A stopped counter adds no counts, so count_at() then stays at cnt0_.
  if (cmod_ != 1 || clock_hz_ == 0 || t <= origin_) return 0;
  const u128 unit = static_cast<u128>(kSecond) << (sc_ & 7u);
  // The product needs 128 bits: one second at 48 MHz is already 4.8e19, above the 64-bit limit.
  return static_cast<std::uint64_t>(static_cast<u128>(t - origin_) * clock_hz_ / unit);
}

// Both values change together, because cnt0_ is the count exactly at origin_.
void Tpm::rebase(Time t, std::uint32_t cnt) {
  origin_ = t;
  cnt0_ = cnt;
}

std::uint32_t Tpm::count() const { return count_at(now_); }

std::uint32_t Tpm::count_at(Time t) const {
  const std::uint64_t n = counts_at(t);
  if (cnt0_ > mod_) return static_cast<std::uint32_t>((cnt0_ + n) & 0xFFFFu);
  return static_cast<std::uint32_t>((cnt0_ + n) % (std::uint64_t{mod_} + 1));
}

// Handles the wraps up to t and leaves the origin less than one period behind. Callers run it
// before they read the count or change a setting.
void Tpm::run_counter_to(Time t) {
  if (cmod_ != 1 || clock_hz_ == 0) return;
  for (;;) {
    const std::uint64_t n = counts_at(t);
    if (cnt0_ > mod_) {
      // Above MOD the counter runs on to 0xFFFF and wraps without TOF.
      const std::uint64_t to_zero = 0x10000u - cnt0_;
      // From 0xFFF0, for instance, it takes 16 counts to reach 0.
      if (n < to_zero) return;
      rebase(count_edge(to_zero), 0);
      continue;
    }
    const std::uint64_t period = std::uint64_t{mod_} + 1;
    if (cnt0_ + n < period) return;
    tof_ = true;
    if (!mod_pending_) {
      // Keep the origin at the last wrap so that the numbers stay small.
      const std::uint64_t wraps = (cnt0_ + n) / period;
      // With MOD 9, a start of 3 and 27 counts, the sum of 30 makes 3 wraps, and the last of them
      // is count 27.
      rebase(count_edge(wraps * period - cnt0_), 0);
      return;
    }
    // A buffered MOD takes effect as the counter wraps.
    rebase(count_edge(period - cnt0_), 0);
    // Only the first wrap is consumed under the old MOD. The loop then measures the remaining time
    // with the new period.
    mod_ = mod_next_;
    mod_pending_ = false;
  }
}

void Tpm::advance_to(Time t) {
  // Time does not run backwards; an earlier t is ignored.
  if (t < now_) return;
  while (cmod_ack_at_ <= t) {
    const Time at = cmod_ack_at_;
    // The counter first runs in its old mode up to the moment of the change, and the call after
    // the loop covers the rest in the new mode.
    run_counter_to(at);
    // Has to come before cmod_ changes: once stopped, count_at() would return the old cnt0_ and
    // lose the counts since.
    const std::uint32_t cnt = count_at(at);
    cmod_ = cmod_target_;
    cmod_ack_at_ = kNever;
    rebase(at, cnt);  // counting starts or stops here
  }
  run_counter_to(t);
  now_ = t;
}

Time Tpm::next_event() const {
  Time next = cmod_ack_at_;
  if (cmod_ == 1 && clock_hz_ != 0) {
    const std::uint64_t n = counts_at(now_);
    // The overflow is expressed as a count from origin_. With MOD 9, a start of 3 and 4 counts
    // done, it is count 7. From 0xFFF0, it is 16 counts to zero plus 10 more, so 26.
    const std::uint64_t period = std::uint64_t{mod_} + 1;
    // Above MOD the counter runs on to 0xFFFF and wraps before its first overflow.
    const std::uint64_t k = cnt0_ > mod_ ? (0x10000u - cnt0_) + period
                                         : ((cnt0_ + n) / period + 1) * period - cnt0_;
    const Time t = count_edge(k);
    if (t < next) next = t;
  }
  return next;
}

void Tpm::set_clock_hz(std::uint64_t hz, Time now) {
  if (hz == clock_hz_) return;
  // Time up to now has to be counted at the old rate.
  advance_to(now);
  const std::uint32_t cnt = count_at(now);
  clock_hz_ = hz;
  rebase(now, cnt);
  // A mode change still waiting starts its synchronisation again in cycles of the new clock, or
  // waits without limit while there is no clock.
  if (cmod_ack_at_ != kNever) {
    cmod_ack_at_ = hz ? now + (kSecond * kSyncCycles + hz - 1) / hz : kNever;
  }
}

std::optional<Tpm::ChannelAccess> Tpm::channel_access(const BusAccess& a) const {
  // An empty result means that the offset is not a channel register. Otherwise misuse has already
  // been reported here, and callers only check valid.
  if (a.offset < kChannels || a.offset >= kChannels + 6 * 8) return std::nullopt;
  ChannelAccess c;
  // Each channel takes 8 bytes, control first and value second: offset 0x24 is the control
  // register of channel 3, 0x28 its value.
  c.ch = (a.offset - kChannels) / 8;
  c.is_v = (a.offset - kChannels) % 8 == 4;
  c.name = name_ + "_C" + std::to_string(c.ch) + (c.is_v ? "V" : "SC");
  if (a.offset % 4 != 0) {
    report_unmodelled(a, name_, fault_);
    return c;
  }
  c.valid = check_size(a, 4, c.name, fault_);
  return c;
}

std::uint32_t Tpm::read(const BusAccess& a) {
  if (const auto c = channel_access(a)) {
    if (!c->valid) return 0;
    return c->is_v ? cnv_[c->ch] : cnsc_[c->ch];
  }
  // The register's name is built only for a fault.
  auto value = [&](const char* r, std::uint32_t v) -> std::uint32_t {
    return a.size == 4 || check_size(a, 4, reg(r), fault_) ? v : 0;
  };
  switch (a.offset) {
    case kSc:
      // Shows the mode in effect, not the one requested, so software sees a change only after the
      // synchronisation delay.
      return value("SC", (sc_ & ~(kCmodMask | kTof)) | (cmod_ << 3) | (tof_ ? kTof : 0));
    case kCnt: return value("CNT", count());
    // A buffered value reads back at once, although the counter still uses the old one.
    case kMod: return value("MOD", mod_pending_ ? mod_next_ : mod_);
    case kStatus: {
      std::uint32_t s = tof_ ? kStatusTof : 0;
      for (unsigned ch = 0; ch < 6; ++ch) s |= ((cnsc_[ch] & kChf) ? 1u : 0u) << ch;
      return value("STATUS", s);
    }
    case kConf: return value("CONF", conf_);
    default: report_unmodelled(a, name_, fault_); return 0;
  }
}

void Tpm::write(const BusAccess& a, std::uint32_t v) {
  const Time now = a.time;
  advance_to(now);
  if (const auto c = channel_access(a)) {
    if (!c->valid) return;
    if (c->is_v) {
      cnv_[c->ch] = v & 0xFFFFu;
    } else {
      // The flag is cleared by writing 1 and kept by writing 0.
      const std::uint32_t chf = (cnsc_[c->ch] & kChf) & ~(v & kChf);
      cnsc_[c->ch] = (v & 0x7Du) | chf;
      if (v & kChannelModes) fault_(FaultKind::kUnsupported, a.address, c->name + ": channel modes are not modelled");
    }
    return;
  }
  auto ok = [&](const char* r) { return a.size == 4 || check_size(a, 4, reg(r), fault_); };
  switch (a.offset) {
    case kSc: {
      if (!ok("SC")) return;
      if (v & kTof) tof_ = false;
      std::uint32_t next = v & kScMask & ~(kCmodMask | kTof);
      if (cmod_ != 0 && ((next ^ sc_) & 7u)) {
        fault_(FaultKind::kReadOnly, a.address, reg("SC") + ": PS written while the counter runs (write-protected)");
        // Only the prescaler is refused; the rest of the write still takes effect.
        next = (next & ~7u) | (sc_ & 7u);
      }
      if (v & kCpwms) fault_(FaultKind::kUnsupported, a.address, reg("SC") + ": up-down counting (CPWMS) is not modelled");
      const unsigned cmod = (v >> 3) & 3u;
      if (cmod == 2) fault_(FaultKind::kUnsupported, a.address, reg("SC") + ": no external clock is wired to the TPM clock input");
      if (cmod == 3) fault_(FaultKind::kUnsupported, a.address, reg("SC") + ": reserved CMOD value 3");
      if ((next ^ sc_) & 7u) {
        // A new prescaler restarts the count phase.
        const std::uint32_t cnt = count_at(now);
        sc_ = next;
        rebase(now, cnt);
      } else {
        sc_ = next;
      }
      // Writing the mode already requested does not restart the delay. Going back to the mode in
      // effect cancels the change that is waiting.
      if (cmod != cmod_target_ || (cmod == cmod_ && cmod_ack_at_ != kNever)) {
        cmod_target_ = cmod;
        if (cmod == cmod_) {
          cmod_ack_at_ = kNever;
        } else {
          // Rounded up to a whole picosecond, so the change does not come early.
          cmod_ack_at_ = clock_hz_ ? now + (kSecond * kSyncCycles + clock_hz_ - 1) / clock_hz_
                                   : kNever;
        }
      }
      return;
    }
    case kCnt:
      // Any write clears the counter.
      if (ok("CNT")) {
        // While counting, the origin goes to the last count edge rather than to now, which keeps
        // the prescaler's phase. At 1 MHz with prescaler 0, a write 2.5 us after the origin clears
        // from 2 us, and the count reaches 1 at 3 us.
        rebase(counting() ? count_edge(counts_at(now)) : now, 0);
      }
      return;
    case kMod:
      if (!ok("MOD")) return;
      // While the counter is enabled, the value waits for the next overflow, and a later write
      // replaces it.
      if (cmod_ != 0) {
        mod_pending_ = true;
        mod_next_ = v & 0xFFFFu;
      } else {
        const std::uint32_t cnt = count_at(now);
        mod_ = v & 0xFFFFu;
        mod_pending_ = false;
        // The count is kept even if it exceeds the new MOD; it then runs on to 0xFFFF before
        // wrapping.
        rebase(now, cnt);
      }
      return;
    case kStatus:
      if (!ok("STATUS")) return;
      // STATUS clears the same flags that SC and the channel registers show.
      if (v & kStatusTof) tof_ = false;
      for (unsigned ch = 0; ch < 6; ++ch) {
        if ((v >> ch) & 1u) cnsc_[ch] &= ~kChf;
      }
      return;
    case kConf:
      if (ok("CONF")) conf_ = v & 0x0F0F06E0u;
      return;
    default: report_unmodelled(a, name_, fault_); return;
  }
}

}  // namespace ufo::board
