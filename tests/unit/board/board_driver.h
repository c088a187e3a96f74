// Register-level access to a Board, one access per step of virtual time,
// as an engine would perform it.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"

namespace ufo::board::test {

namespace reg {
inline constexpr std::uint32_t kSimSopt2 = 0x40048004, kSimScgc5 = 0x40048038,
                               kSimScgc6 = 0x4004803C, kSimClkdiv1 = 0x40048044,
                               kSimCopc = 0x40048100, kSimSrvcop = 0x40048104;
inline constexpr std::uint32_t kPortA = 0x40049000, kPortC = 0x4004B000, kPortE = 0x4004D000;
inline constexpr std::uint32_t kGpioA = 0x400FF000, kGpioC = 0x400FF080, kGpioE = 0x400FF100;
inline constexpr std::uint32_t kFgpioA = 0xF80FF000, kFgpioC = 0xF80FF080;
// Offsets to add to a GPIO base: kGpioC + kPsor is 0x400FF084.
inline constexpr std::uint32_t kPdor = 0x00, kPsor = 0x04, kPcor = 0x08, kPtor = 0x0C,
                               kPdir = 0x10, kPddr = 0x14;
// These registers lie one byte apart and are accessed with r8 and w8; a 4-byte read of kMcgC1 is
// an access-size fault.
inline constexpr std::uint32_t kMcg = 0x40064000, kMcgC1 = kMcg, kMcgC2 = kMcg + 1,
                               kMcgC5 = kMcg + 4, kMcgC6 = kMcg + 5, kMcgS = kMcg + 6;
inline constexpr std::uint32_t kOsc0Cr = 0x40065000;
inline constexpr std::uint32_t kTpm0 = 0x40038000, kTpm0Sc = kTpm0, kTpm0Cnt = kTpm0 + 4,
                               kTpm0Mod = kTpm0 + 8, kTpm0Status = kTpm0 + 0x50;
inline constexpr std::uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200,
                               kIcpr = 0xE000E280, kIpr0 = 0xE000E400;
}  // namespace reg

// Wraps a Board so that each register access first moves time on by step_time and then takes place
// at the new time. Tests that need an access without that step use `board` directly.
struct BoardDriver {
  explicit BoardDriver(BoardOptions options = {}) : board(options) {}

  void step() { board.advance_to(board.now() + step_time); }
  void w32(std::uint32_t a, std::uint32_t v, Context c = Context::kThread) {
    step();
    board.write(a, 4, v, c);
  }
  std::uint32_t r32(std::uint32_t a, Context c = Context::kThread) {
    step();
    return board.read(a, 4, c);
  }
  void w8(std::uint32_t a, std::uint8_t v) {
    step();
    board.write(a, 1, v);
  }
  std::uint8_t r8(std::uint32_t a) {
    step();
    return static_cast<std::uint8_t>(board.read(a, 1));
  }
  // A read and a write, so it takes two steps, 200 ns at the default step_time.
  void or32(std::uint32_t a, std::uint32_t v) { w32(a, r32(a) | v); }
  void wait(Time dt) { board.advance_to(board.now() + dt); }

  // Polls an 8-bit register until (value & mask) == want; false on time-out.
  bool poll8(std::uint32_t a, std::uint8_t mask, std::uint8_t want, Time limit = kMillisecond * 5) {
    const Time end = board.now() + limit;
    while (board.now() < end) {
      if ((r8(a) & mask) == want) return true;
    }
    return false;
  }

  // The watchdog off and the 8 MHz crystal running, OSCERCLK enabled.
  void start_crystal() {
    w32(reg::kSimCopc, 0);
    w8(reg::kMcgC2, 0x24);
    w8(reg::kOsc0Cr, 0x80);
    // Waits for the crystal's ready bit, or at most the default limit.
    poll8(reg::kMcgS, 0x02, 0x02);
  }

  // The LCD pins as the display driver sets them up: outputs, RST high.
  void lcd_pins() {
    w32(reg::kSimCopc, 0);
    // The port clocks are switched on before the pin registers below are written, as an access to
    // a module without its clock can be a fault.
    or32(reg::kSimScgc5, 0x200 | 0x800 | 0x2000);
    // Each pin has a 4-byte control register, so pin 17 of port C is at 0x4004B000 + 0x44.
    for (std::uint32_t pcr : {reg::kPortC + 4 * 8, reg::kPortC + 4 * 9, reg::kPortC + 4 * 10,
                              reg::kPortC + 4 * 11, reg::kPortC + 4 * 12, reg::kPortC + 4 * 17,
                              reg::kPortA + 4 * 12, reg::kPortE + 4 * 31}) {
      w32(pcr, 0x100);
    }
    or32(reg::kGpioC + reg::kPddr, 0x800 | 0x400 | 0x100 | 0x200 | 0x1000 | 0x20000);
    or32(reg::kGpioA + reg::kPddr, 0x1000);
    w32(reg::kGpioA + reg::kPsor, 0x1000);
    or32(reg::kGpioE + reg::kPddr, 0x80000000);
  }

  // One byte to the LCD by port writes, one access per step_time.
  void lcd_byte(std::uint8_t byte, bool rs, std::uint32_t cs_mask, Time e_high) {
    auto line = [&](std::uint32_t port, std::uint32_t mask, bool high) {
      w32(port + (high ? reg::kPsor : reg::kPcor), mask);
    };
    for (int i = 7; i >= 0; --i) {
      line(reg::kGpioE, 0x80000000, (byte >> i) & 1);
      line(reg::kGpioC, 0x20000, true);
      line(reg::kGpioC, 0x20000, false);
    }
    line(reg::kGpioC, 0x1000, true);
    line(reg::kGpioC, 0x1000, false);
    line(reg::kGpioC, 0x800, rs);
    line(reg::kGpioC, cs_mask, true);
    line(reg::kGpioC, 0x400, true);
    // The write that lowers E takes a step itself, so one step is left out here: 600 ns with 200
    // ns steps is a wait of 400 ns plus 200 ns. e_high must not be less than step_time.
    wait(e_high - step_time);
    line(reg::kGpioC, 0x400, false);
    line(reg::kGpioC, cs_mask, false);
  }

  // The first fault of this kind (at this address, unless it is 0), or null.
  const Fault* fault_of(FaultKind kind, std::uint32_t address = 0) const {
    for (const Fault& f : board.faults()) {
      if (f.kind == kind && (address == 0 || f.address == address)) return &f;
    }
    return nullptr;
  }
  bool has_fault(FaultKind kind, std::uint32_t address = 0) const {
    return fault_of(kind, address) != nullptr;
  }

  Board board;
  // Public so that a test can set the pace of its accesses, as the LCD byte cases do.
  Time step_time = 100 * kNanosecond;
};

}  // namespace ufo::board::test
