// Pin control of one port: a PCR per pin (mux, pull, interrupt fields).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "board/mcu/peripheral.h"

namespace ufo::board {

class Port : public Peripheral {
 public:
  static constexpr std::uint32_t kSize = 0x1000u;
  static constexpr std::uint32_t kBaseA = 0x40049000u;
  static constexpr std::uint32_t base_of(char port) { return kBaseA + 0x1000u * (port - 'A'); }

  // fopt: the flash option byte the chip read at reset (PTA20's function).
  Port(char name, FaultReporter fault, std::uint8_t fopt = 0xFF);

  std::uint32_t read(const BusAccess& access) override;
  void write(const BusAccess& access, std::uint32_t value) override;

  char name() const { return name_; }
  unsigned mux(int pin) const { return (pcr_[pin] >> 8) & 7u; }
  bool pull_enabled(int pin) const { return (pcr_[pin] >> 1) & 1u; }
  bool pull_up(int pin) const { return pcr_[pin] & 1u; }
  std::uint32_t pcr(int pin) const { return pcr_[pin]; }
  // Pins whose MUX selects the GPIO function, one bit per pin.
  std::uint32_t gpio_pins() const { return gpio_pins_; }
  // Pins with a digital function (MUX not 0), and pins pulled up.
  std::uint32_t digital_pins() const { return digital_pins_; }
  std::uint32_t pulled_up_pins() const { return pulled_up_pins_; }

 private:
  void write_pcr(int pin, std::uint32_t value, std::uint32_t address);
  void update_masks(int pin);
  std::string reg_name(int pin) const;

  char name_;
  FaultReporter fault_;
  std::array<std::uint32_t, 32> pcr_{};
  std::uint32_t gpio_pins_ = 0, digital_pins_ = 0, pulled_up_pins_ = 0;
};

}  // namespace ufo::board
