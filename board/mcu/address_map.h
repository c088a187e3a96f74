// The one table that routes physical addresses to the register models.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/mcu/peripheral.h"

namespace ufoni::board {

// A block of registers answered by one model, optionally behind a clock gate.
struct Route {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  Peripheral* model = nullptr;
  std::string name;                    // "PORTC", "TPM0"
  std::function<bool()> gate_open;     // empty: the block needs no gate
  std::string gate_name;               // "SIM_SCGC5.PORTC"
  std::uint8_t kind = 0;               // what the owner must update after an access
  std::int8_t port = -1;               // 0..2 for a port's PORT and GPIO blocks
};

class AddressMap {
 public:
  AddressMap();

  // The address windows the board answers (peripheral bridge, GPIO, the
  // single-cycle FGPIO alias, the system control space). Inside a window an
  // address without a route is an unmodelled address, reported as a fault.
  bool routes(std::uint32_t addr) const;

  void add(Route route);
  const Route* find(std::uint32_t addr) const;  // nullptr: no model there

 private:
  std::vector<Route> routes_;
  // Accesses come in runs to one block, or alternate between two (the LCD
  // bus is driven through two GPIO ports in turn): the last two blocks
  // found are tried first.
  mutable const Route* last_ = nullptr;
  mutable const Route* before_last_ = nullptr;
};

}  // namespace ufoni::board
