#include "board/mcu/gpio.h"

namespace ufo::board {
namespace {

constexpr std::uint32_t kPdor = 0x00, kPsor = 0x04, kPcor = 0x08, kPtor = 0x0C, kPdir = 0x10,
                        kPddr = 0x14;

}  // namespace

Gpio::Gpio(char name, FaultReporter fault, std::function<std::uint32_t()> pin_levels, std::uint32_t& pdor)
    : name_(name), fault_(std::move(fault)), pin_levels_(std::move(pin_levels)), pdor_(&pdor) {}

std::string Gpio::reg_name(const char* reg) const {
  return std::string("GPIO") + name_ + "_" + reg;
}

std::uint32_t Gpio::read(const BusAccess& a) {
  if (a.size == 4) {
    switch (a.offset) {
      case kPdor: return *pdor_;
      case kPsor: case kPcor: case kPtor: return 0;
      case kPdir: return pin_levels_();
      case kPddr: return pddr_;
      default: break;
    }
  }
  refuse(a, false);
  return 0;
}

// Out of line, so that the common accesses above need no stack frame.
void Gpio::refuse(const BusAccess& a, bool write) const {
  // Every GPIO register is 32 bits wide; the name is built only for a fault.
  if (a.size != 4) {
    check_size(a, 4, reg_name(register_at(a.offset)), fault_);
  } else if (write && a.offset == kPdir) {
    fault_(FaultKind::kReadOnly, a.address, "write to read-only register " + reg_name("PDIR"));
  } else {
    report_unmodelled(a, std::string("GPIO") + name_, fault_);
  }
}

const char* Gpio::register_at(std::uint32_t offset) {
  switch (offset & ~3u) {
    case kPdor: return "PDOR";
    case kPsor: return "PSOR";
    case kPcor: return "PCOR";
    case kPtor: return "PTOR";
    case kPdir: return "PDIR";
    case kPddr: return "PDDR";
    default: return "?";
  }
}

}  // namespace ufo::board
