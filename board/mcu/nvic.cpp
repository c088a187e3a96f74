/*
 * Tracks 32 interrupts as bit masks: the level of each request line and whether the interrupt is
 * enabled, pending or active. Lines set pending bits through repend(). pending_irq() picks the
 * next interrupt, acknowledge() turns it from pending to active, and complete() ends it and lets a
 * line that is still high pend again. Register reads and writes work on the same masks.
 */
#include "board/mcu/nvic.h"

#include <bit>
#include <string>

namespace ufo::board {
namespace {

constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280,
                        kIpr0 = 0x400, kIpr7 = 0x41C;
constexpr std::uint32_t kIprMask = 0xC0C0C0C0u;  // two priority bits per byte

}  // namespace

Nvic::Nvic(FaultReporter fault) : fault_(std::move(fault)) {}

// Guards the shifts by irq in the callers, which are undefined outside 0 to 31.
bool Nvic::valid(int irq, const char* what) {
  if (irq >= 0 && irq < 32) return true;
  fault_(FaultKind::kUnsupported, 0, std::string("NVIC: ") + what + " of interrupt " + std::to_string(irq) +
                " (valid: 0-31)");
  return false;
}

// Only adds bits, so an interrupt stays pending after its line drops. Active ones are left out, or
// a line held high would pend its own handler again while it runs.
void Nvic::repend() { pending_ |= lines_ & ~active_; }

void Nvic::set_line(int irq, bool level) {
  if (!valid(irq, "line change")) return;
  const std::uint32_t bit = 1u << irq;
  lines_ = level ? (lines_ | bit) : (lines_ & ~bit);
  repend();
}

int Nvic::pending_irq() const {
  const std::uint32_t ready = pending_ & enabled_;
  if (ready == 0) return -1;
  // The ready lines from the lowest number up: a tie keeps the lower number.
  int best = -1;
  for (std::uint32_t r = ready; r != 0; r &= r - 1) {
    const int irq = std::countr_zero(r);
    if (best < 0 || priority(irq) < priority(best)) best = irq;
  }
  return best;
}

void Nvic::acknowledge(int irq) {
  if (!valid(irq, "acknowledge")) return;
  const std::uint32_t bit = 1u << irq;
  if (!(pending_ & bit)) {
    // The report does not end the call: the interrupt still becomes active below.
    fault_(FaultKind::kUnsupported, 0, "NVIC: acknowledge of interrupt " + std::to_string(irq) + ", which is not pending");
  }
  pending_ &= ~bit;
  active_ |= bit;
}

void Nvic::complete(int irq) {
  if (!valid(irq, "completion")) return;
  const std::uint32_t bit = 1u << irq;
  if (!(active_ & bit)) {
    fault_(FaultKind::kUnsupported, 0, "NVIC: completion of interrupt " + std::to_string(irq) + ", which is not active");
  }
  active_ &= ~bit;
  repend();
}

std::uint32_t Nvic::read(const BusAccess& a) {
  auto value = [&](const char* r, std::uint32_t v) -> std::uint32_t {
    return check_size(a, 4, r, fault_) ? v : 0;
  };
  switch (a.offset) {
    case kIser: return value("NVIC_ISER", enabled_);
    case kIcer: return value("NVIC_ICER", enabled_);
    case kIspr: return value("NVIC_ISPR", pending_);
    case kIcpr: return value("NVIC_ICPR", pending_);
    default:
      if (a.offset >= kIpr0 && a.offset <= kIpr7 && a.offset % 4 == 0) {
        const std::string r = "NVIC_IPR" + std::to_string((a.offset - kIpr0) / 4);
        return value(r.c_str(), ipr_[(a.offset - kIpr0) / 4]);
      }
      report_unmodelled(a, "system control space", fault_);
      return 0;
  }
}

void Nvic::write(const BusAccess& a, std::uint32_t v) {
  auto ok = [&](const char* r) { return check_size(a, 4, r, fault_); };
  switch (a.offset) {
    // Bits written as 0 change nothing, here and in the next three registers.
    case kIser: if (ok("NVIC_ISER")) enabled_ |= v; return;
    case kIcer: if (ok("NVIC_ICER")) enabled_ &= ~v; return;
    case kIspr: if (ok("NVIC_ISPR")) pending_ |= v; return;
    case kIcpr:
      if (!ok("NVIC_ICPR")) return;
      pending_ &= ~v;
      repend();  // a line still asserted keeps its interrupt pending
      return;
    default:
      // Eight words of four interrupts each: offset 0x408 is index 2, interrupts 8 to 11.
      if (a.offset >= kIpr0 && a.offset <= kIpr7 && a.offset % 4 == 0) {
        const std::string r = "NVIC_IPR" + std::to_string((a.offset - kIpr0) / 4);
        if (ok(r.c_str())) ipr_[(a.offset - kIpr0) / 4] = v & kIprMask;
        return;
      }
      report_unmodelled(a, "system control space", fault_);
      return;
  }
}

}  // namespace ufo::board
