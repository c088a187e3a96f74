// Timer/PWM module, up-counting: counts its counter clock through the
// prescaler from 0 to MOD, sets TOF as it wraps. Counts are computed from
// elapsed virtual time, so idle time can be skipped in one step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "board/mcu/peripheral.h"

namespace ufo::board {

class Tpm : public Peripheral {
 public:
  static constexpr std::uint32_t kBase0 = 0x40038000u;
  static constexpr std::uint32_t kSize = 0x1000u;
  // Counter-clock cycles a CMOD change takes to reach the counter domain.
  static constexpr unsigned kSyncCycles = 2;

  Tpm(std::string name, FaultReporter fault);

  std::uint32_t read(const BusAccess& access) override;
  void write(const BusAccess& access, std::uint32_t value) override;

  // The selected counter clock (SIM TPMSRC) in Hz, 0 when there is none.
  void set_clock_hz(std::uint64_t hz, Time now);
  std::uint64_t clock_hz() const { return clock_hz_; }
  void advance_to(Time t);
  // Next overflow or CMOD acknowledge, kNever if none is coming.
  Time next_event() const;

  bool interrupt() const { return tof_ && (sc_ & kToie); }
  bool tof() const { return tof_; }
  bool counting() const { return cmod_ == 1 && clock_hz_ != 0; }
  std::uint32_t count() const;  // CNT at the last advance
  std::uint32_t modulo() const { return mod_; }

 private:
  static constexpr std::uint32_t kToie = 1u << 6;

  Time count_edge(std::uint64_t k) const;  // time of the k-th count after origin
  std::uint64_t counts_at(Time t) const;   // counts since origin at t
  std::uint32_t count_at(Time t) const;
  void run_counter_to(Time t);
  void rebase(Time t, std::uint32_t cnt);
  std::string reg(const char* r) const { return name_ + "_" + r; }
  // An access to a channel's CnSC or CnV: the channel, which of the two and
  // its name; nothing when the offset is no channel register's. valid is
  // false when the access was refused (not an aligned word), its fault reported.
  struct ChannelAccess {
    unsigned ch = 0;
    bool is_v = false;
    std::string name;
    bool valid = false;
  };
  std::optional<ChannelAccess> channel_access(const BusAccess& a) const;

  std::string name_;
  FaultReporter fault_;
  std::uint32_t sc_ = 0;  // written value; CMOD and TOF kept apart
  unsigned cmod_ = 0;     // CMOD in effect
  unsigned cmod_target_ = 0;
  Time cmod_ack_at_ = kNever;
  bool tof_ = false;
  std::uint32_t mod_ = 0xFFFF;
  bool mod_pending_ = false;
  std::uint32_t mod_next_ = 0;
  std::uint32_t conf_ = 0;
  std::array<std::uint32_t, 6> cnsc_{};
  std::array<std::uint32_t, 6> cnv_{};
  std::uint64_t clock_hz_ = 0;
  // The counter stood at cnt0_ at origin_; counts since then follow time.
  Time origin_ = 0;
  std::uint32_t cnt0_ = 0;
  Time now_ = 0;
};

}  // namespace ufo::board
