// The part of the board's state that the short path of a device access reads
// and writes, as plain data: virtual time, the access count, and each port's
// GPIO output latch with the LCD lines it drives. The board keeps it; an
// engine that makes GPIO output writes itself (the host engine's register
// proxies, inline) follows the board's rule for them exactly, and calls the
// board whenever an LCD line moves. Plain C++17 with no dependencies, so that
// the host build of the firmware can include it.
#pragma once

#include <array>
#include <cstdint>

namespace ufo::board {

struct ShortPath;
// The board's handler of an LCD pin's edge with an effect, for a write that
// can move that pin alone (a set, clear or toggle of just that pin): the
// pin's new level, the write's address and value, and the PC of the
// instruction making it (0: unknown), which a fault names.
using PinEdge = void (*)(ShortPath& path, bool level, std::uint32_t addr, std::uint32_t value, std::uint32_t pc);

// One GPIO port's output latch and the LCD lines its pins drive.
struct GpioLines {
  std::uint32_t pdor = 0;             // the output latch (PDOR)
  std::uint32_t driven = 0;           // LCD pins that the latch drives (MUX 1, PDDR set)
  std::uint32_t undriven_levels = 0;  // levels of the other LCD pins (their pulls)
  std::uint32_t levels = 0;           // the LCD pins' levels, where the LCD samples them
  // LCD pins whose rising or falling edge does something in the LCD beyond
  // its level (CLK and STR rising, E and RST falling; every edge with the
  // timing check or the trace hook on), as the pins whose falling edge does
  // and those whose two edges differ in it. The short path hands those edges
  // to the board and only moves the other lines' levels.
  std::uint32_t fall_effect = ~0u;
  std::uint32_t effect_differs = 0;  // rise effect ^ fall effect
  std::uint32_t rise_effect = ~0u;   // the pins whose rising edge does
  // The LCD pin whose rising edge does nothing but shift the data line into
  // the shift register (CLK with neither the timing check nor the trace hook
  // on): the short path may make that edge itself (shift_in()). 0: none.
  std::uint32_t shift_clock = 0;

  std::array<PinEdge, 32> pin_edge{};  // for the LCD pins

  // The pins of moved (to word) whose edge has an effect.
  std::uint32_t effects(std::uint32_t word, std::uint32_t moved) const {
    return ((word & effect_differs) ^ fall_effect) & moved;
  }

  // The LCD pins' levels with the latch as it stands now.
  std::uint32_t line_word() const { return (pdor & driven) | undriven_levels; }
};

struct ShortPath {
  std::uint64_t now = 0;  // virtual time in ps
  // An access at or past it needs more than the short path: the board's next
  // event, the end of the main thread's quiet stretch, a change of the
  // interrupt state, or the CPU side's own limit. 0: every access.
  std::uint64_t limit = 0;
  std::uint64_t accesses = 0;            // device accesses since reset
  std::uint64_t last_thread_access = 0;  // time of the main thread's latest access
  std::array<GpioLines, 3> ports{};      // ports A, C and E
  // The LCD shift register's stages, and the port and pin mask of its data
  // line, for shift_in().
  std::uint8_t* shift_stages = nullptr;
  unsigned shift_data_port = 0;
  std::uint32_t shift_data_mask = 0;
};

// The rising edge of g's shift_clock pin, which has just risen alone: the
// data line's level shifts into the stages, as the LCD's own edge does.
inline void shift_in(ShortPath& p, GpioLines& g) {
  g.levels ^= g.shift_clock;
  const bool dat = (p.ports[p.shift_data_port].levels & p.shift_data_mask) != 0;
  *p.shift_stages = static_cast<std::uint8_t>((*p.shift_stages << 1) | (dat ? 1u : 0u));
}

// PDOR, PSOR, PCOR or PTOR of port A, C or E, at GPIO or at its FGPIO alias:
// the registers whose word writes the short path makes.
// Within the page (short_gpio_in_page()), ports A, C and E sit at 0x000,
// 0x080 and 0x100 (bits 7 and 8, not both), the four registers at 0x0 to 0xC
// (bits 2 and 3).
constexpr bool short_gpio_in_page(std::uint32_t a) { return (a & 0xE73u) == 0 && (a & 0x180u) != 0x180u; }
constexpr bool short_gpio_register(std::uint32_t a) {
  const std::uint32_t page = a >> 12;
  return (page == 0x400FFu || page == 0xF80FFu) && short_gpio_in_page(a);
}
// Its port (0 = A, 1 = C, 2 = E) and register offset (0x0 .. 0xC).
constexpr unsigned short_gpio_port(std::uint32_t a) { return (a & 0xFFFu) >> 7; }
constexpr unsigned short_gpio_offset(std::uint32_t a) { return a & 0xCu; }

// The short path's GPIO output write, for a main-thread word write at
// time t < limit to PDOR, PSOR, PCOR or PTOR (offset 0x0, 0x4, 0x8, 0xC) of
// port (0 = A, 1 = C, 2 = E): true when an LCD line moved with an effect,
// which lines_moved() then passes on.
inline bool short_gpio_write(ShortPath& p, std::uint64_t t, unsigned port, unsigned offset,
                             std::uint32_t value) {
  p.now = t;
  p.last_thread_access = t;
  ++p.accesses;
  GpioLines& g = p.ports[port];
  switch (offset) {
    case 0x0: g.pdor = value; break;
    case 0x4: g.pdor |= value; break;
    case 0x8: g.pdor &= ~value; break;
    default: g.pdor ^= value; break;
  }
  const std::uint32_t word = g.line_word();
  const std::uint32_t moved = word ^ g.levels;
  if (g.effects(word, moved) != 0) return true;
  g.levels = word;
  return false;
}

// The same for a set (PSOR) or clear (PCOR) of the one pin mask m: as the
// LCD lines stand at the latch's word between accesses (levels ==
// line_word()), the pin moves only where it is driven and not yet at its new
// level. True when it moved with an effect; its level in levels has not
// moved yet then.
inline bool short_pin_write(ShortPath& p, std::uint64_t t, unsigned port, bool set, std::uint32_t m) {
  p.now = t;
  p.last_thread_access = t;
  ++p.accesses;
  GpioLines& g = p.ports[port];
  if (set) {
    g.pdor |= m;
  } else {
    g.pdor &= ~m;
  }
  if ((g.driven & (set ? ~g.levels : g.levels) & m) == 0) return false;
  if (((set ? g.rise_effect : g.fall_effect) & m) != 0) return true;
  g.levels ^= m;
  return false;
}

// After short_gpio_write() said so: the LCD lines of port follow its latch
// (word, its line_word()), and a fault names the write of value to addr by
// the instruction at pc (0: unknown). path is a board's (Board::short_path()).
// A fault sets path.limit to 0, so that the CPU side can tell it with one compare.
void lines_moved(ShortPath& path, unsigned port, std::uint32_t word, std::uint32_t addr, std::uint32_t value,
                 std::uint32_t pc = 0);

// Whether a main-thread word write to addr at time t takes the short path:
// a GPIO output register, with nothing due before t.
constexpr bool short_path_takes(const ShortPath& p, std::uint64_t t, std::uint32_t addr) {
  return short_gpio_register(addr) && t < p.limit && t >= p.now;
}
// The same for an address known to lie in the GPIO or the FGPIO page.
constexpr bool short_path_takes_in_gpio(const ShortPath& p, std::uint64_t t, std::uint32_t addr) {
  return short_gpio_in_page(addr) && t < p.limit && t >= p.now;
}

// A main-thread word write of value to addr, a GPIO output register
// (short_gpio_register()), at time t with now <= t < limit, by the
// instruction at pc (0: unknown), made as the board's full path makes it: a
// set or clear of one pin moves that pin alone and hands its edge, if it has
// an effect, to that pin's handler; any other write moves the port's lines
// by its word. True when the board was told of an edge; a limit of 0 then
// tells that the write reported a fault.
[[gnu::always_inline]] inline bool short_gpio_store(ShortPath& p, std::uint64_t t, std::uint32_t addr,
                                                    std::uint32_t value, std::uint32_t pc) {
  const unsigned port = short_gpio_port(addr), offset = short_gpio_offset(addr);
  GpioLines& g = p.ports[port];
  // A set or clear of no pin at all moves nothing, on either path.
  if ((offset == 0x4 || offset == 0x8) && (value & (value - 1)) == 0) {
    const bool set = offset == 0x4;
    if (!short_pin_write(p, t, port, set, value)) return false;
    if (set && g.shift_clock == value) {
      shift_in(p, g);
      return false;
    }
    g.pin_edge[static_cast<unsigned>(__builtin_ctz(value))](p, set, addr, value, pc);
    return true;
  }
  if (!short_gpio_write(p, t, port, offset, value)) return false;
  lines_moved(p, port, g.line_word(), addr, value, pc);
  return true;
}

}  // namespace ufo::board
