// One GPIO port: output latch, direction, set/clear/toggle, pin input.
// The same registers answer at the GPIO address and at the FGPIO alias.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "board/mcu/peripheral.h"

namespace ufo::board {

class Gpio : public Peripheral {
 public:
  static constexpr std::uint32_t kSize = 0x40u;
  static constexpr std::uint32_t kBaseA = 0x400FF000u;
  static constexpr std::uint32_t kFastBaseA = 0xF80FF000u;
  static constexpr std::uint32_t offset_of(char port) { return 0x40u * (port - 'A'); }

  // pin_levels gives the present level of the port's 32 pins, for PDIR.
  // The output latch is the board's (its short path writes it too); the
  // model keeps a reference to it.
  Gpio(char name, FaultReporter fault, std::function<std::uint32_t()> pin_levels, std::uint32_t& pdor);

  std::uint32_t read(const BusAccess& access) override;
  void write(const BusAccess& access, std::uint32_t value) override {
    if (access.size != 4 || !write_word(access.offset, value)) [[unlikely]] refuse(access, true);
  }

  // A word written to an output register (offset 0x00-0x0C: PDOR, PSOR,
  // PCOR, PTOR) or to PDDR (0x14); false for any other offset, which the
  // full write() answers. The short path of the LCD bus.
  bool write_word(std::uint32_t offset, std::uint32_t v) {
    switch (offset) {
      case 0x00: *pdor_ = v; return true;
      case 0x04: *pdor_ |= v; return true;
      case 0x08: *pdor_ &= ~v; return true;
      case 0x0C: *pdor_ ^= v; return true;
      case 0x14: pddr_ = v; return true;
      default: return false;
    }
  }

  std::uint32_t pdor() const { return *pdor_; }
  std::uint32_t pddr() const { return pddr_; }

 private:
  [[gnu::noinline]] void refuse(const BusAccess& access, bool write) const;
  std::string reg_name(const char* reg) const;
  static const char* register_at(std::uint32_t offset);

  char name_;
  FaultReporter fault_;
  std::function<std::uint32_t()> pin_levels_;
  std::uint32_t* pdor_;
  std::uint32_t pddr_ = 0;
};

}  // namespace ufo::board
