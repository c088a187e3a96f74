// The one table that routes physical addresses to the register models: one
// index by the address's 4 KiB page, then the 64-byte block within it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "board/mcu/peripheral.h"

namespace ufo::board {

// What an access to a block may change beyond the block itself; the board
// applies it after the model has answered. Before any block but a port's,
// the lazily counted models (the timer, the watchdog) are brought up to now.
enum class Effect : std::uint8_t {
  kNone,    // the block's own registers only
  kPins,    // a port's pins (PORT and GPIO blocks): the LCD lines follow
  kClocks,  // clock sources and dividers: every clocked model follows
  kTimer,   // an interrupt line or the NVIC: the pending state follows
};

struct Route;
// How the board performs an access to a block: its model, then the effect.
// board is the board's own state, opaque here.
using RouteRead = std::uint32_t (*)(void* board, const Route& route, const BusAccess& access);
using RouteWrite = void (*)(void* board, const Route& route, const BusAccess& access,
                            std::uint32_t value);

// A block of registers answered by one model, optionally behind a clock gate.
struct Route {
  std::uint32_t base = 0;
  std::uint32_t size = 0;               // a multiple of 64 bytes, aligned to it
  Peripheral* model = nullptr;
  std::string name{};                   // "PORTC", "TPM0"
  const std::uint32_t* gate = nullptr;  // the clock gate register, null: no gate
  std::uint32_t gate_mask = 0;          // the block's bit in it
  std::string gate_name{};              // "SIM_SCGC5.PORTC"
  Effect effect = Effect::kNone;
  std::int8_t port = -1;                // 0..2 for a port's PORT and GPIO blocks
  RouteRead read = nullptr;
  RouteWrite write = nullptr;

  bool gate_open() const { return gate == nullptr || (*gate & gate_mask) != 0; }
};

class AddressMap {
 public:
  AddressMap();
  AddressMap(const AddressMap&) = delete;
  AddressMap& operator=(const AddressMap&) = delete;

  // The address windows the board answers (peripheral bridge, GPIO, the
  // single-cycle FGPIO alias, the system control space). Inside a window an
  // address without a route is an unmodelled address, reported as a fault.
  bool routes(std::uint32_t addr) const;

  // Throws std::logic_error for a block that overlaps another, is not
  // 64-byte aligned, or whose page the table cannot hold.
  void add(Route route);

  // The route of addr, or nullptr when no model answers there.
  const Route* find(std::uint32_t addr) const {
    const std::size_t slot = slot_of(addr);
    if (pages_[slot] != addr >> 12) return nullptr;
    const Route* const route = blocks_[(slot << 6) | ((addr >> 6) & 63u)];
    return route;
  }

 private:
  static constexpr std::size_t kSlots = 64;
  // Distinct for every page the models occupy; add() checks it.
  static constexpr std::size_t slot_of(std::uint32_t addr) {
    return ((addr >> 12) ^ (addr >> 22)) & (kSlots - 1);
  }
  std::deque<Route> routes_;  // stable addresses for the blocks' pointers
  std::array<std::uint32_t, kSlots> pages_;             // the page held in each slot (addr >> 12)
  std::array<const Route*, kSlots * 64> blocks_{};      // each slot's 64-byte blocks
};

}  // namespace ufo::board
