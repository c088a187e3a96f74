#include "board/mcu/address_map.h"

#include <array>
#include <stdexcept>

namespace ufoni::board {
namespace {

struct Window {
  std::uint32_t base;
  std::uint32_t size;
};

// Peripheral bridge, GPIO, the FGPIO alias of GPIO, system control space.
constexpr std::array<Window, 4> kWindows = {{
    {0x40000000u, 0x00080000u},
    {0x400FF000u, 0x00001000u},
    {0xF80FF000u, 0x00001000u},
    {0xE000E000u, 0x00001000u},
}};

bool inside(std::uint32_t addr, std::uint32_t base, std::uint32_t size) {
  return addr >= base && addr - base < size;
}

}  // namespace

AddressMap::AddressMap() = default;

bool AddressMap::routes(std::uint32_t addr) const {
  for (const Window& w : kWindows) {
    if (inside(addr, w.base, w.size)) return true;
  }
  return false;
}

void AddressMap::add(Route route) {
  for (const Route& r : routes_) {
    if (route.base < r.base + r.size && r.base < route.base + route.size) {
      throw std::logic_error("address map: " + route.name + " overlaps " + r.name);
    }
  }
  routes_.push_back(std::move(route));
}

const Route* AddressMap::find(std::uint32_t addr) const {
  if (last_ != nullptr && inside(addr, last_->base, last_->size)) return last_;
  const Route* found = nullptr;
  if (before_last_ != nullptr && inside(addr, before_last_->base, before_last_->size)) {
    found = before_last_;
  } else {
    for (const Route& r : routes_) {
      if (inside(addr, r.base, r.size)) {
        found = &r;
        break;
      }
    }
    if (!found) return nullptr;
  }
  before_last_ = last_;
  last_ = found;
  return found;
}

}  // namespace ufoni::board
