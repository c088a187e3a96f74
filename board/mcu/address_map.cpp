/*
 * Fills the table that find() reads. add() checks a route for alignment and overlap, then enters
 * it once per 64-byte block under its page's slot; routes() answers from the fixed windows alone,
 * whatever was added.
 */
#include "board/mcu/address_map.h"

#include <stdexcept>

namespace ufo::board {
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
  // Comparing the difference avoids base + size, which could overflow 32 bits.
  return addr >= base && addr - base < size;
}

}  // namespace

// ~0u marks an empty slot: page numbers have only 20 bits, so no address matches it.
AddressMap::AddressMap() { pages_.fill(~0u); }

bool AddressMap::routes(std::uint32_t addr) const {
  for (const Window& w : kWindows) {
    if (inside(addr, w.base, w.size)) return true;
  }
  return false;
}

void AddressMap::add(Route route) {
  if (route.size == 0 || route.base % 64 != 0 || route.size % 64 != 0) {
    throw std::logic_error("address map: " + route.name + " is not made of aligned 64-byte blocks");
  }
  for (const Route& r : routes_) {
    if (route.base < r.base + r.size && r.base < route.base + route.size) {
      throw std::logic_error("address map: " + route.name + " overlaps " + r.name);
    }
  }
  const Route& kept = routes_.emplace_back(std::move(route));
  for (std::uint64_t a = kept.base; a < std::uint64_t{kept.base} + kept.size; a += 64) {
    const auto page = static_cast<std::uint32_t>(a >> 12);
    const std::size_t slot = slot_of(static_cast<std::uint32_t>(a));
    // Two pages may not share a slot. 0x400FF000 and 0xF80FF000 end in the same page bits, yet
    // slot_of() gives 63 and 31.
    if (pages_[slot] != page && pages_[slot] != ~0u) {
      throw std::logic_error("address map: the page of " + kept.name + " shares its slot with another");
    }
    pages_[slot] = page;
    blocks_[(slot << 6) | ((a >> 6) & 63u)] = &kept;
  }
}

}  // namespace ufo::board
