// The board: the MKL25Z4's modelled peripherals wired to the LCD module and
// the four buttons, reached through one bus at the chip's physical addresses.
// It owns virtual time; the CPU side (an engine) advances it and performs
// accesses at the current time. No firmware knowledge lives here.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "board/mcu/address_map.h"
#include "board/short_path.h"
#include "board/types.h"

namespace ufo::board {

class Lcd;   // board/lcd/lcd_module.h
class Nvic;  // board/mcu/nvic.h

// The quiet stretch that marks a frame's wait. Longer than any stretch of
// work without a register access (composing a line of text into the frame
// buffer takes a little over 1 ms at 48 MHz), far shorter than the shortest
// wait of a frame (about 30 ms).
inline constexpr Time kFrameQuiet = 5 * kMillisecond;

struct BoardOptions {
  std::uint64_t seed = 1;     // power-on garbage in the LCD controllers' RAM
  bool timing_check = false;  // check the LCD and shift-register timing table
};

// One byte a controller took, for the command/data log.
struct LcdTransfer {
  Time time = 0;
  std::uint8_t controller = 0;  // 0 (CS1, columns 0-63) or 1 (CS2, 64-127)
  bool data = false;            // RS high: display data; low: command
  std::uint8_t value = 0;
};

class Board {
 public:
  explicit Board(BoardOptions options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Power-on reset of every model (the LCD RAM gets fresh seeded garbage,
  // time goes back to 0, faults, frames and logs are cleared). Buttons keep
  // the state the user holds them in.
  void reset();

  // FOPT, the option byte of the image's flash configuration field (0x40D),
  // which the chip reads at reset: the next reset() takes it. Until an engine
  // gives the image's byte, the board has erased flash's 0xFF.
  void set_flash_options(std::uint8_t fopt);
  std::uint8_t flash_options() const;  // as the last reset took it

  // --- time ---------------------------------------------------------------
  Time now() const { return state_->now; }
  // Moves time forward to t (never backwards); peripherals follow: TPM0
  // counts and raises its interrupt when due.
  void advance_to(Time t);
  // The next time at which a peripheral changes by itself (TPM0 overflow),
  // or UINT64_MAX when nothing is scheduled. Lets an engine skip idle time.
  Time next_event() const;

  // --- bus ----------------------------------------------------------------
  // True when addr lies in a block that the address table routes to a model
  // (peripheral space, FGPIO alias, NVIC / system control space).
  bool routes(std::uint32_t addr) const;
  // 8/16/32-bit accesses at now(). size is 1, 2 or 4. An access the models
  // cannot honour is recorded as a fault and reads return 0.
  std::uint32_t read(std::uint32_t addr, unsigned size, Context ctx = Context::kThread);
  void write(std::uint32_t addr, unsigned size, std::uint32_t value,
             Context ctx = Context::kThread);

  // --- the engines' short path ---------------------------------------------
  // An access at time t (t >= now()): time moves to t, then the access is
  // made, as advance_to(t) followed by read/write would, in one call. pc is
  // the instruction making it (0 when unknown); faults carry it.
  //   While t < deadline() nothing is due, and the call costs one time
  //   compare and one routing step (page, then 64-byte block, then the
  //   model). An engine that keeps its own run limit compares its next
  //   access time with min(deadline(), limit) once, and only past it does
  //   more (advance_to, pending_irq, its limit).
  std::uint32_t read_at(Time t, std::uint32_t addr, unsigned size, Context ctx,
                        std::uint32_t pc = 0) {
    const Route* r = begin_access(t, addr, size, 0, ctx, pc);
    if (r == nullptr) [[unlikely]] return access_rest(addr, size, 0, false);
    return r->read(impl_.get(), *r, BusAccess{addr, addr - r->base, size, state_->now});
  }
  void write_at(Time t, std::uint32_t addr, unsigned size, std::uint32_t value, Context ctx,
                std::uint32_t pc = 0) {
    const Route* r = begin_access(t, addr, size, value, ctx, pc);
    if (r == nullptr) [[unlikely]] {
      access_rest(addr, size, value, true);
      return;
    }
    r->write(impl_.get(), *r, BusAccess{addr, addr - r->base, size, state_->now}, value);
  }
  // The earliest time at which the board needs more than the short path:
  // the next peripheral event (timer overflow, clock switch, watchdog), the
  // end of the main thread's quiet stretch (a frame), or 0 when the
  // interrupt state may have changed since pending_irq() was last asked.
  Time deadline() const { return state_->irq_attention ? 0 : state_->deadline; }

  // --- the short path's state ----------------------------------------------
  // For an engine that makes main-thread GPIO output writes itself while
  // now() + its cost < short_path().limit (short_gpio_write()), and calls
  // lines_moved() when that says an LCD line moved. The limit is the
  // earlier of deadline() and the CPU side's own limit set here (the run's
  // end, or 0 while the CPU side wants every access on the full path).
  ShortPath& short_path() { return *state_; }
  void set_cpu_limit(Time t) {
    state_->cpu_limit = t;
    state_->limit = state_->irq_attention ? 0 : std::min(state_->deadline, t);
  }

  // --- interrupts ---------------------------------------------------------
  // The interrupt an engine should take now, if any: the highest-priority
  // (lowest number) pending and enabled interrupt, as an IRQ number 0-31,
  // or -1. Masking by PRIMASK is the core's business, not the board's.
  // Asking counts as having looked: deadline() no longer signals a change.
  int pending_irq() const;
  // The core has entered the handler of irq: clears its NVIC pending bit
  // and marks it active. An interrupt line that is still asserted when the
  // handler returns (complete_irq) becomes pending again, as on the core.
  void acknowledge_irq(int irq);
  void complete_irq(int irq);
  // Priority (0-3) of irq as the NVIC's IPR holds it.
  int irq_priority(int irq) const;
  // The non-maskable interrupt's request: FOPT's NMI_DIS set at reset and a
  // low level on a pin whose MUX selects NMI_b (PTA4, MUX 7). A level, not
  // an edge; PRIMASK does not mask it.
  bool nmi_pending() const;

  // --- clocks -------------------------------------------------------------
  // The core clock that the MCG and SIM_CLKDIV1 give at this moment, in Hz
  // (about 20.97 MHz after reset, 48 MHz once SystemInit reached PEE).
  std::uint32_t core_clock_hz() const;
  std::uint32_t bus_clock_hz() const;
  // "FEI", "FBE", "PBE", "PEE", ... as the MCG's state machine stands.
  const char* mcg_mode() const;

  // --- buttons ------------------------------------------------------------
  // button is 1..4 (SW1..SW4). A held button pulls its pin low.
  void set_button(int button, bool held);
  bool button(int button) const;
  // Electrical level of a pin now (port 'A', 'C' or 'E', pin 0-31): its
  // output when driven, else a button or pull-up wired to it, else the
  // internal pull, else low.
  bool pin_level(char port, int pin) const;

  // --- display ------------------------------------------------------------
  // The panel as a person sees it: 64 rows of 128 pixels, true = lit.
  bool pixel(int x, int y) const;
  std::array<std::uint8_t, 128 * 64> image() const;  // row-major, 1 = lit
  const Lcd& lcd() const;
  // Every byte a controller took, when logging is on (off by default: the
  // log grows by several hundred entries per frame).
  void set_lcd_logging(bool on);
  const std::vector<LcdTransfer>& lcd_log() const;
  void clear_lcd_log();

  // --- frames -------------------------------------------------------------
  // A frame ends each time a thread-mode access arrives after at least
  // kFrameQuiet of virtual time without one: the frame's wait. The hook runs
  // at that boundary, after the count went up and before the access is
  // performed, so that a button set in it is seen by that very access.
  std::uint64_t frame_count() const;
  // The main thread's last access before the latest frame boundary's quiet
  // stretch: where the previous frame's work ended and its wait began.
  Time work_end() const;
  void set_frame_hook(std::function<void(std::uint64_t frame)> hook);
  // For an engine that stops before the access that ends a quiet stretch:
  // true when a thread-mode access now would start a frame. begin_frame()
  // starts it (the count, the hook) ahead of that access, which then starts none.
  bool access_starts_frame() const;
  void begin_frame();

  // --- faults and traces --------------------------------------------------
  // The first kKeptFaults faults are kept; fault_count() counts them all.
  // The fault hook sees every one before it is kept, and may fill in what
  // only the CPU side knows (the PC).
  static constexpr std::size_t kKeptFaults = 1000;
  const std::vector<Fault>& faults() const;
  std::uint64_t fault_count() const { return state_->fault_count; }
  std::uint64_t fault_count(FaultKind kind) const;
  // True for an input register (a port's PDIR, at GPIO or FGPIO): what it
  // reads changes only with a pin's function, direction or outside level.
  static bool reads_input(std::uint32_t addr) {
    const std::uint32_t page = addr & ~0xFFFu;  // GPIO ports A-E, 0x40 bytes each, PDIR at 0x10
    return (page == 0x400FF000u || page == 0xF80FF000u) && (addr & 0xFFFu) < 5 * 0x40u &&
           (addr & 0x3Fu) == 0x10u;
  }
  // Device accesses made since the last reset, answered or refused, and
  // those of them made through read() and write() (by a test or a tool,
  // not by an engine's CPU).
  std::uint64_t access_count() const { return state_->accesses; }
  std::uint64_t direct_access_count() const { return state_->direct_accesses; }
  void set_fault_hook(std::function<void(Fault&)> hook);
  // Called on every level change of a traced line (LCD inputs and buttons).
  void set_signal_hook(std::function<void(Time, Signal, bool level)> hook);
  // Level of a traced line now.
  bool signal(Signal s) const;

  // Direct access to models, for tests and engines.
  const Nvic& nvic() const;

 private:
  // What the inline queries and the short path use: the first part of Impl.
  // now, accesses, last_thread_access and the ports' latches are the short
  // path's; limit follows deadline, irq_attention and cpu_limit.
  struct State : ShortPath {
    Time deadline = 0;  // the board's own: min(next peripheral event, end of the quiet stretch)
    Time cpu_limit = UINT64_MAX;
    bool irq_attention = true;  // the interrupt state may have changed since pending_irq()
    std::uint64_t fault_count = 0;
    std::uint64_t direct_accesses = 0;
    const AddressMap* routes = nullptr;
    // The bus access in progress, for faults.
    std::uint32_t current_address = 0;
    std::uint8_t current_size = 0;
    std::uint32_t current_value = 0;
    std::uint32_t current_pc = 0;
  };
  struct Impl;

  // Time moves to t; the route of a sound aligned word access with its gate
  // open, else nullptr (access_rest() then does the rest).
  const Route* begin_access(Time t, std::uint32_t addr, unsigned size, std::uint32_t value,
                            Context ctx, std::uint32_t pc) {
    State& s = *state_;
    ++s.accesses;
    // The deadline may hold an earlier end of the quiet stretch than the
    // last thread access gives: access_due() then only moves it on.
    if (t < s.deadline && t >= s.now) [[likely]] {
      s.now = t;
      if (ctx == Context::kThread) s.last_thread_access = t;
    } else {
      access_due(t, ctx);
    }
    s.current_address = addr;
    s.current_size = static_cast<std::uint8_t>(size);
    s.current_value = value;
    s.current_pc = pc;
    const Route* r = s.routes->find(addr);
    if (r == nullptr || size != 4 || (addr & 3u) != 0 || !r->gate_open()) [[unlikely]] return nullptr;
    return r;
  }
  void access_due(Time t, Context ctx);
  friend void lines_moved(ShortPath& path, unsigned port, std::uint32_t word, std::uint32_t addr,
                          std::uint32_t value, std::uint32_t pc);

  // Narrow accesses, and the refused ones with their fault.
  std::uint32_t access_rest(std::uint32_t addr, unsigned size, std::uint32_t value, bool write);

  std::unique_ptr<Impl> impl_;
  State* state_;
};

}  // namespace ufo::board
