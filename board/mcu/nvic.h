// Nested vectored interrupt controller of an Armv6-M core: 32 lines,
// enable, pending, active, four priority levels. Lines are level-sensitive.
#pragma once

#include <array>
#include <cstdint>

#include "board/mcu/peripheral.h"

namespace ufo::board {

class Nvic : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE000E000u;  // system control space
  static constexpr std::uint32_t kSize = 0x1000u;

  explicit Nvic(FaultReporter fault);

  std::uint32_t read(const BusAccess& access) override;
  void write(const BusAccess& access, std::uint32_t value) override;

  // A peripheral's interrupt request line. While it is asserted and the
  // interrupt is not active, the interrupt is pending.
  void set_line(int irq, bool level);

  // Highest-priority pending and enabled interrupt (lowest IPR value, then
  // lowest number), -1 if none.
  int pending_irq() const;
  void acknowledge(int irq);
  void complete(int irq);

  bool enabled(int irq) const { return (enabled_ >> irq) & 1u; }
  bool pending(int irq) const { return (pending_ >> irq) & 1u; }
  bool active(int irq) const { return (active_ >> irq) & 1u; }
  bool line(int irq) const { return (lines_ >> irq) & 1u; }
  int priority(int irq) const { return static_cast<int>((ipr_[irq / 4] >> (8 * (irq % 4) + 6)) & 3u); }

 private:
  bool valid(int irq, const char* what);
  void repend();

  FaultReporter fault_;
  std::uint32_t enabled_ = 0;
  std::uint32_t pending_ = 0;
  std::uint32_t active_ = 0;
  std::uint32_t lines_ = 0;
  std::array<std::uint32_t, 8> ipr_{};
};

}  // namespace ufo::board
