#include "board/mcu/gpio.h"

namespace ufoni::board {
namespace {

constexpr std::uint32_t kPdor = 0x00, kPsor = 0x04, kPcor = 0x08, kPtor = 0x0C, kPdir = 0x10,
                        kPddr = 0x14;

}  // namespace

Gpio::Gpio(char name, FaultFn fault, std::function<std::uint32_t()> pin_levels)
    : name_(name), fault_(std::move(fault)), pin_levels_(std::move(pin_levels)) {}

std::string Gpio::reg_name(const char* reg) const {
  return std::string("GPIO") + name_ + "_" + reg;
}

std::uint32_t Gpio::read(const BusAccess& a) {
  auto reg = [&](const char* name, std::uint32_t value) -> std::uint32_t {
    return check_size(a, 4, reg_name(name), fault_) ? value : 0;
  };
  switch (a.offset) {
    case kPdor: return reg("PDOR", pdor_);
    case kPsor: return reg("PSOR", 0);
    case kPcor: return reg("PCOR", 0);
    case kPtor: return reg("PTOR", 0);
    case kPdir: return check_size(a, 4, reg_name("PDIR"), fault_) ? pin_levels_() : 0;
    case kPddr: return reg("PDDR", pddr_);
    default: report_unmodelled(a, std::string("GPIO") + name_, fault_); return 0;
  }
}

void Gpio::write(const BusAccess& a, std::uint32_t v) {
  auto ok = [&](const char* name) { return check_size(a, 4, reg_name(name), fault_); };
  switch (a.offset) {
    case kPdor: if (ok("PDOR")) pdor_ = v; return;
    case kPsor: if (ok("PSOR")) pdor_ |= v; return;
    case kPcor: if (ok("PCOR")) pdor_ &= ~v; return;
    case kPtor: if (ok("PTOR")) pdor_ ^= v; return;
    case kPdir:
      if (ok("PDIR")) fault_(a.address, "write to read-only register " + reg_name("PDIR"));
      return;
    case kPddr: if (ok("PDDR")) pddr_ = v; return;
    default: report_unmodelled(a, std::string("GPIO") + name_, fault_); return;
  }
}

}  // namespace ufoni::board
