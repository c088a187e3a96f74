/*
 * Holds the 32 pin control registers of a port and keeps three pin masks derived from them. The
 * constructor sets the reset values, and register writes to the pin settings go through
 * write_pcr(), singly or as a group of 16 pins, so that update_masks() follows each change.
 * Interrupt flags live in bit 24 of each register and are also reachable together through one flag
 * register.
 */
#include "board/mcu/port.h"

namespace ufo::board {
namespace {

constexpr std::uint32_t kPcrMask = 0x000F0757u;  // PS PE SRE PFE DSE MUX IRQC
constexpr std::uint32_t kIsf = 1u << 24;
constexpr std::uint32_t kGpclr = 0x80, kGpchr = 0x84, kIsfr = 0xA0;

}  // namespace

Port::Port(char name, FaultReporter fault, std::uint8_t fopt) : name_(name), fault_(std::move(fault)) {
  // Debug, NMI and reset pins come up in their alternative 7 function; every
  // other pin is disabled (MUX 0).
  if (name_ == 'A') {
    pcr_[0] = 0x00000702u;  // SWD clock, pull-down
    pcr_[3] = 0x00000703u;  // SWD data, pull-up
    pcr_[4] = 0x00000703u;  // NMI_b, pull-up
    constexpr std::uint8_t kResetPinCfg = 0x08;
    if (fopt & kResetPinCfg) pcr_[20] = 0x00000703u;  // RESET_b, pull-up
  }
  // The reset values above were stored directly, so the masks have to be built here.
  for (int pin = 0; pin < 32; ++pin) update_masks(pin);
}

void Port::update_masks(int pin) {
  const std::uint32_t bit = 1u << pin;
  gpio_pins_ = mux(pin) == 1 ? gpio_pins_ | bit : gpio_pins_ & ~bit;
  digital_pins_ = mux(pin) != 0 ? digital_pins_ | bit : digital_pins_ & ~bit;
  // A pull-up needs both bits: 0x703 has enable and direction set, while 0x702 is enabled but
  // pulls down.
  pulled_up_pins_ = pull_enabled(pin) && pull_up(pin) ? pulled_up_pins_ | bit : pulled_up_pins_ & ~bit;
}

std::string Port::reg_name(int pin) const {
  return std::string("PORT") + name_ + "_PCR" + std::to_string(pin);
}

void Port::write_pcr(int pin, std::uint32_t value, std::uint32_t address) {
  // The old flag survives only if the write has 0 in bit 24.
  const std::uint32_t isf = (pcr_[pin] & kIsf) & ~(value & kIsf);  // write 1 to clear
  pcr_[pin] = (value & kPcrMask) | isf;
  update_masks(pin);
  // The value is already stored at this point, so it reads back despite the report.
  if ((value >> 16) & 0xFu) {
    fault_(FaultKind::kUnsupported, address, reg_name(pin) + ": pin interrupts (IRQC) are not modelled");
  }
}

std::uint32_t Port::read(const BusAccess& a) {
  auto block = [this] { return std::string("PORT") + name_; };
  // One word per pin: offset 0x50 is pin 20.
  if (a.offset < 0x80 && a.offset % 4 == 0) {
    const int pin = static_cast<int>(a.offset / 4);
    return check_size(a, 4, reg_name(pin), fault_) ? pcr_[pin] : 0;
  }
  switch (a.offset) {
    case kGpclr: case kGpchr:  // write-only, read as 0
      check_size(a, 4, block() + (a.offset == kGpclr ? "_GPCLR" : "_GPCHR"), fault_);
      return 0;
    case kIsfr: {
      if (!check_size(a, 4, block() + "_ISFR", fault_)) return 0;
      std::uint32_t flags = 0;
      for (int pin = 0; pin < 32; ++pin) flags |= ((pcr_[pin] >> 24) & 1u) << pin;
      return flags;
    }
    default: report_unmodelled(a, block(), fault_); return 0;
  }
}

void Port::write(const BusAccess& a, std::uint32_t v) {
  auto block = [this] { return std::string("PORT") + name_; };
  if (a.offset < 0x80 && a.offset % 4 == 0) {
    const int pin = static_cast<int>(a.offset / 4);
    if (check_size(a, 4, reg_name(pin), fault_)) write_pcr(pin, v, a.address);
    return;
  }
  switch (a.offset) {
    case kGpclr: case kGpchr: {
      if (!check_size(a, 4, block() + (a.offset == kGpclr ? "_GPCLR" : "_GPCHR"), fault_)) return;
      const int first = a.offset == kGpclr ? 0 : 16;
      for (int i = 0; i < 16; ++i) {
        if ((v >> (16 + i)) & 1u) {
          const int pin = first + i;
          // Only the low half is replaced. The flag bit is masked out because write_pcr() would
          // take a 1 there as a request to clear it. Writing 0x00030100 to the low group gives
          // pins 0 and 1 MUX 1 with pulls off.
          write_pcr(pin, (pcr_[pin] & 0xFFFF0000u & ~kIsf) | (v & 0xFFFFu), a.address);
        }
      }
      return;
    }
    case kIsfr:
      if (!check_size(a, 4, block() + "_ISFR", fault_)) return;
      for (int pin = 0; pin < 32; ++pin) {
        // No mask depends on the flag, so update_masks() is not needed.
        if ((v >> pin) & 1u) pcr_[pin] &= ~kIsf;
      }
      return;
    default: report_unmodelled(a, block(), fault_); return;
  }
}

}  // namespace ufo::board
