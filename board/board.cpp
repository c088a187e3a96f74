#include "board/board.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include "board/lcd/lcd_module.h"
#include "board/mcu/address_map.h"
#include "board/mcu/gpio.h"
#include "board/mcu/mcg.h"
#include "board/mcu/nvic.h"
#include "board/mcu/osc.h"
#include "board/mcu/port.h"
#include "board/mcu/sim.h"
#include "board/mcu/tpm.h"

namespace ufo::board {
namespace {

constexpr std::uint64_t kCrystalHz = 8'000'000;
constexpr int kTpm0Irq = 17;
constexpr std::uint8_t kFoptNmiDis = 0x04;  // set: the NMI_b pin's interrupt is enabled
constexpr int kNmiPin = 4;                  // PTA4; its MUX 7 is NMI_b
constexpr unsigned kNmiMux = 7;
constexpr std::uint64_t kCoreMaxHz = 48'000'000;
constexpr std::uint64_t kBusMaxHz = 24'000'000;

// The board's traces: which pin drives which LCD input.
struct Wire {
  Signal signal;
  char port;
  int pin;
};
constexpr Wire kLcdWiring[] = {
    {Signal::kRS, 'C', 11},  {Signal::kE, 'C', 10},   {Signal::kCS1, 'C', 8},
    {Signal::kCS2, 'C', 9},  {Signal::kSTR, 'C', 12}, {Signal::kCLK, 'C', 17},
    {Signal::kDAT, 'E', 31}, {Signal::kRST, 'A', 12},
};
// The buttons pull their pin low when held; the board's pull-up holds it
// high otherwise.
constexpr Wire kButtonWiring[] = {
    {Signal::kSW1, 'A', 4},
    {Signal::kSW2, 'A', 5},
    {Signal::kSW3, 'A', 16},
    {Signal::kSW4, 'A', 17},
};
constexpr char kPorts[] = {'A', 'C', 'E'};

constexpr int port_index(char port) { return port == 'A' ? 0 : port == 'C' ? 1 : 2; }

// The LCD wires of each port in wiring order, and their pins as a mask: an
// access to a port can only move its own.
struct PortWires {
  std::uint32_t mask = 0;
  int count = 0;
  std::array<Wire, std::size(kLcdWiring)> wires{};
  std::array<Signal, 32> signal_of_pin{};  // valid for the pins in mask
};
constexpr std::array<PortWires, 3> port_wires() {
  std::array<PortWires, 3> p{};
  for (const Wire& w : kLcdWiring) {
    PortWires& pw = p[port_index(w.port)];
    pw.mask |= 1u << w.pin;
    pw.wires[pw.count++] = w;
    pw.signal_of_pin[static_cast<std::size_t>(w.pin)] = w.signal;
  }
  return p;
}
constexpr std::array<PortWires, 3> kPortWires = port_wires();

// The LCD pins of each port whose rising (CLK shifts, STR latches) or
// falling edge (E strobes a byte, RST resets) does more than move the
// line, with the timing check off. The LCD samples the others' levels.
constexpr std::array<std::uint32_t, 3> effect_pins(Signal a, Signal b) {
  std::array<std::uint32_t, 3> m{};
  for (const Wire& w : kLcdWiring) {
    if (w.signal == a || w.signal == b) m[static_cast<std::size_t>(port_index(w.port))] |= 1u << w.pin;
  }
  return m;
}
constexpr std::array<std::uint32_t, 3> kRiseEffects = effect_pins(Signal::kCLK, Signal::kSTR);
constexpr std::array<std::uint32_t, 3> kFallEffects = effect_pins(Signal::kE, Signal::kRST);

constexpr Wire wire_of(Signal s) {
  for (const Wire& w : kLcdWiring) {
    if (w.signal == s) return w;
  }
  return {};
}
constexpr std::array<std::uint32_t, 3> kShiftClock = effect_pins(Signal::kCLK, Signal::kCLK);

// The LCD line of each port's pins, for the pins in its mask.
constexpr std::array<std::array<Signal, 32>, 3> kSignalOfPin = {
    kPortWires[0].signal_of_pin, kPortWires[1].signal_of_pin, kPortWires[2].signal_of_pin};

}  // namespace

// How the board performs the accesses of each kind of block (Board::Impl's).
struct Handlers {
  RouteRead read_pins;          // a port's PORT or GPIO block: the model only
  RouteWrite write_gpio;        // the model, then the LCD lines
  RouteWrite write_port;        // the model, then the LCD lines
  RouteRead read_timed;         // counters brought up to now, then the model and the effect
  RouteWrite write_timed;
};

// The chip and the LCD module as one power-on state; reset builds anew.
struct Chip {
  Chip(const BoardOptions& options, std::uint8_t fopt, const FaultReporter& fault,
       const std::function<std::uint32_t(char)>& pin_input, const Handlers& h,
       std::array<GpioLines, 3>& latches)
      : sim(fault),
        ports{Port('A', fault, fopt), Port('C', fault, fopt), Port('E', fault, fopt)},
        gpios{Gpio('A', fault, [pin_input] { return pin_input('A'); }, latches[0].pdor),
              Gpio('C', fault, [pin_input] { return pin_input('C'); }, latches[1].pdor),
              Gpio('E', fault, [pin_input] { return pin_input('E'); }, latches[2].pdor)},
        osc(fault, kCrystalHz),
        mcg(fault),
        tpm0("TPM0", fault),
        nvic(fault),
        lcd(options.seed, options.timing_check, fault) {
    // The wiring: each block, its clock gate and what an access to it changes.
    map.add({.base = Sim::kBase, .size = Sim::kSize, .model = &sim, .name = "SIM",
             .effect = Effect::kClocks, .read = h.read_timed, .write = h.write_timed});
    for (char p : kPorts) {
      Port& port = ports[port_index(p)];
      Gpio& gpio = gpios[port_index(p)];
      const std::string name(1, p);
      const auto index = static_cast<std::int8_t>(port_index(p));
      map.add({.base = Port::base_of(p), .size = Port::kSize, .model = &port, .name = "PORT" + name,
               .gate = &sim.scgc5(), .gate_mask = Sim::port_gate_mask(p),
               .gate_name = "SIM_SCGC5.PORT" + name, .effect = Effect::kPins, .port = index,
               .read = h.read_pins, .write = h.write_port});
      map.add({.base = Gpio::kBaseA + Gpio::offset_of(p), .size = Gpio::kSize, .model = &gpio,
               .name = "GPIO" + name, .effect = Effect::kPins, .port = index,
               .read = h.read_pins, .write = h.write_gpio});
      map.add({.base = Gpio::kFastBaseA + Gpio::offset_of(p), .size = Gpio::kSize, .model = &gpio,
               .name = "FGPIO" + name, .effect = Effect::kPins, .port = index,
               .read = h.read_pins, .write = h.write_gpio});
    }
    map.add({.base = Osc::kBase, .size = Osc::kSize, .model = &osc, .name = "OSC0",
             .effect = Effect::kClocks, .read = h.read_timed, .write = h.write_timed});
    map.add({.base = Mcg::kBase, .size = Mcg::kSize, .model = &mcg, .name = "MCG",
             .effect = Effect::kClocks, .read = h.read_timed, .write = h.write_timed});
    map.add({.base = Tpm::kBase0, .size = Tpm::kSize, .model = &tpm0, .name = "TPM0",
             .gate = &sim.scgc6(), .gate_mask = Sim::kTpm0GateMask, .gate_name = "SIM_SCGC6.TPM0",
             .effect = Effect::kTimer, .read = h.read_timed, .write = h.write_timed});
    map.add({.base = Nvic::kBase, .size = Nvic::kSize, .model = &nvic, .name = "NVIC",
             .effect = Effect::kTimer, .read = h.read_timed, .write = h.write_timed});
  }
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  Sim sim;
  std::array<Port, 3> ports;
  std::array<Gpio, 3> gpios;
  Osc osc;
  Mcg mcg;
  Tpm tpm0;
  Nvic nvic;
  Lcd lcd;
  AddressMap map;
};

struct Board::Impl : Board::State {
  explicit Impl(BoardOptions o) : options(o) { power_on(); }

  void power_on() {
    now = 0;
    faults.clear();
    fault_count = 0;
    kind_totals.fill(0);
    accesses = 0;
    direct_accesses = 0;
    frames = 0;
    work_end = 0;
    last_thread_access = 0;
    quiet_end = kFrameQuiet;
    irq_attention = true;
    end_access();
    range_fault_reported = false;
    overclock_reported = false;
    fopt = flash_fopt;
    for (GpioLines& g : ports) g = {};
    chip = std::make_unique<Chip>(
        options, fopt, FaultReporter([this](Fault f) { report(std::move(f)); }),
        [this](char port) { return pin_input(port); },
        Handlers{&read_pins, &write_gpio, &write_port, &read_timed, &write_timed}, ports);
    routes = &chip->map;
    shift_stages = chip->lcd.shift_stages();
    shift_data_port = static_cast<unsigned>(port_index(wire_of(Signal::kDAT).port));
    shift_data_mask = 1u << wire_of(Signal::kDAT).pin;
    for (const Wire& w : kLcdWiring) {
      GpioLines& g = ports[port_index(w.port)];
      chip->lcd.wire(w.signal, &g.levels, 1u << w.pin);
      g.pin_edge[static_cast<std::size_t>(w.pin)] = kPinEdges[static_cast<std::size_t>(w.signal)];
    }
    chip->lcd.set_logging(logging);
    levels.fill(false);
    for (const Wire& w : kButtonWiring) levels[static_cast<int>(w.signal)] = true;
    for (int b = 0; b < 4; ++b) levels[static_cast<int>(kButtonWiring[b].signal)] = !held[b];
    update_clocks();
    for (int i = 0; i < 3; ++i) {
      refresh_port_lines(i);
      update_lines(i);
    }
    update_nmi();
    refresh_horizon();
  }

  // Completes a model's fault with the time and the bus access in progress.
  void report(Fault fault) {
    fault.time = now;
    if (fault.address == 0) fault.address = current_address;
    fault.size = current_size;
    fault.value = current_value;
    fault.pc = current_pc;
    ++fault_count;
    limit = 0;  // the CPU side looks at it before its next access (see lines_moved)
    ++kind_totals[static_cast<std::size_t>(fault.kind)];
    if (fault_hook) fault_hook(fault);
    if (faults.size() < Board::kKeptFaults) faults.push_back(std::move(fault));
  }

  // --- pins ---------------------------------------------------------------
  // The one pin rule, for a port's 32 pins at once. A pin is at its output
  // when driven (MUX 1, PDDR set), else at what is wired to it (a button and
  // the board's pull-up), else at its internal pull while it has a digital
  // function (MUX not 0), else low. The input register reads these levels
  // where a digital function is selected and 0 elsewhere.
  std::uint32_t pin_levels(int port) const {
    const Port& p = chip->ports[port];
    const Gpio& g = chip->gpios[port];
    const std::uint32_t driven = p.gpio_pins() & g.pddr();
    std::uint32_t wired = 0, released = 0;
    for (int b = 0; b < 4; ++b) {
      if (port_index(kButtonWiring[b].port) != port) continue;
      const std::uint32_t bit = 1u << kButtonWiring[b].pin;
      wired |= bit;
      if (!held[b]) released |= bit;
    }
    const std::uint32_t pulled = p.digital_pins() & p.pulled_up_pins() & ~wired;
    return (g.pdor() & driven) | (~driven & (released | pulled));
  }

  bool pin_level(char port, int pin) const { return (pin_levels(port_index(port)) >> pin) & 1u; }

  // PDIR.
  std::uint32_t pin_input(char port) const {
    const int i = port_index(port);
    return pin_levels(i) & chip->ports[i].digital_pins();
  }

  // Only a PCR write or a button can change it: a GPIO write drives MUX 1 pins only.
  // A change is the engine's to look at, as an interrupt's is.
  void update_nmi() {
    const bool was = nmi;
    nmi = (fopt & kFoptNmiDis) && chip->ports[0].mux(kNmiPin) == kNmiMux && !pin_level('A', kNmiPin);
    if (nmi != was) {
      irq_attention = true;
      update_deadline();
    }
  }

  // The short path's handler of signal s's edge (GpioLines::pin_edge).
  template <Signal S>
  static void pin_edge(ShortPath& path, bool level, std::uint32_t addr, std::uint32_t value, std::uint32_t pc) {
    auto& b = static_cast<Impl&>(static_cast<State&>(path));
    constexpr Wire kWire = wire_of(S);
    b.ports[static_cast<std::size_t>(port_index(kWire.port))].levels ^= 1u << kWire.pin;
    b.current_address = addr;
    b.current_size = 4;
    b.current_value = value;
    b.current_pc = pc;
    if (b.signal_hook) [[unlikely]] {
      b.move_lcd_line_traced(S, level);
      return;
    }
    b.chip->lcd.edge(S, level, b.now);
  }
  // Out of line, so that the common edge needs no stack frame.
  [[gnu::noinline]] void move_lcd_line_traced(Signal s, bool level) { move_lcd_line(s, level); }
  static constexpr std::array<PinEdge, 8> kPinEdges = {
      &pin_edge<Signal::kRS>,  &pin_edge<Signal::kE>,   &pin_edge<Signal::kCS1>, &pin_edge<Signal::kCS2>,
      &pin_edge<Signal::kSTR>, &pin_edge<Signal::kCLK>, &pin_edge<Signal::kDAT>, &pin_edge<Signal::kRST>};

  // An LCD line whose pin's word has just moved it.
  void move_lcd_line(Signal s, bool level) {
    chip->lcd.edge(s, level, now);
    if (signal_hook) signal_hook(now, s, level);
  }

  // A button's line.
  void set_level(Signal s, bool level) {
    bool& current = levels[static_cast<int>(s)];
    if (current == level) return;
    current = level;
    if (signal_hook) signal_hook(now, s, level);
  }

  // Which of a port's LCD edges the short path hands to the board.
  void refresh_effects(int port) {
    GpioLines& pl = ports[port];
    const bool every = options.timing_check || signal_hook;
    const std::uint32_t rise = every ? kPortWires[port].mask : kRiseEffects[port];
    pl.fall_effect = every ? kPortWires[port].mask : kFallEffects[port];
    pl.effect_differs = rise ^ pl.fall_effect;
    pl.rise_effect = rise;
    pl.shift_clock = every ? 0 : kShiftClock[port];
  }

  // The LCD pins of a port that its GPIO outputs drive, and the levels of
  // the others (their pulls): they change only with a PCR or PDDR write.
  void refresh_port_lines(int port) {
    refresh_effects(port);
    const PortWires& pw = kPortWires[port];
    GpioLines& pl = ports[port];
    pl.driven = chip->ports[port].gpio_pins() & chip->gpios[port].pddr() & pw.mask;
    pl.undriven_levels = 0;
    for (int k = 0; k < pw.count; ++k) {
      const Wire& w = pw.wires[k];
      if (!(pl.driven & (1u << w.pin)) && pin_level(w.port, w.pin)) pl.undriven_levels |= 1u << w.pin;
    }
  }

  // After an access to a port's PORT or GPIO block: the LCD lines that
  // moved, in wiring order.
  void update_lines(int port) {
    GpioLines& pl = ports[port];
    const std::uint32_t word = pl.line_word();
    const std::uint32_t moved = word ^ pl.levels;
    if (!moved) return;
    pl.levels = word;
    if ((moved & (moved - 1)) == 0) [[likely]] {  // one line moved: the usual set or clear of a pin
      const int pin = std::countr_zero(moved);
      move_lcd_line(kPortWires[port].signal_of_pin[static_cast<std::size_t>(pin)], (word & moved) != 0);
      return;
    }
    set_levels(port, moved, word);
  }

  // The lines of lines_moved() that moved together, or with the trace hook set.
  [[gnu::noinline]] void lines_moved_traced(int port, std::uint32_t moved, std::uint32_t word) {
    if ((moved & (moved - 1)) != 0) {
      set_levels(port, moved, word);
    } else {
      move_lcd_line(kSignalOfPin[port][static_cast<std::size_t>(std::countr_zero(moved))], (word & moved) != 0);
    }
  }

  // Lines that moved together, one after another in wiring order: each
  // edge sees the lines before it at their new levels, the rest at the old.
  [[gnu::noinline]] void set_levels(int port, std::uint32_t moved, std::uint32_t word) {
    const PortWires& pw = kPortWires[port];
    GpioLines& pl = ports[port];
    pl.levels = word ^ moved;
    for (int k = 0; k < pw.count; ++k) {
      const std::uint32_t bit = 1u << pw.wires[k].pin;
      if (!(moved & bit)) continue;
      pl.levels ^= bit;
      move_lcd_line(pw.wires[k].signal, (word & bit) != 0);
    }
  }

  // --- clocks -------------------------------------------------------------
  // The clocks hold from now until the MCG's next change by itself, or a
  // write to a clock block (update_clocks() starts a new stretch): the core
  // clock and that change are worked out once for the stretch.
  void follow_clock_stretch() const {
    if (now >= stretch_from && now < stretch_until) [[likely]] return;
    stretch_from = now;
    stretch_until = chip->mcg.next_change(now);
    stretch_core_hz = chip->mcg.mcgout_hz(now) / (chip->sim.outdiv1() + 1);
  }
  std::uint64_t core_hz() const {
    follow_clock_stretch();
    return stretch_core_hz;
  }
  mutable std::uint64_t stretch_core_hz = 0;
  mutable Time stretch_from = 0, stretch_until = 0;  // until == 0: worked out again
  std::uint64_t bus_hz() const { return core_hz() / (chip->sim.outdiv4() + 1); }

  std::uint64_t tpm_clock_hz() const {
    switch (chip->sim.tpmsrc()) {
      case 1: return chip->sim.pllfllsel() ? chip->mcg.pll_hz(now) / 2 : chip->mcg.fll_hz(now);
      case 2: return chip->osc.oscerclk_hz(now);
      case 3: return chip->mcg.irclk_hz();
      default: return 0;
    }
  }

  void update_clocks() {
    stretch_until = 0;
    Mcg& mcg = chip->mcg;
    bool osc_on = mcg.crystal_selected() && (chip->osc.erclken() || mcg.uses_oscillator());
    if (osc_on && mcg.range() == 0) {
      if (!range_fault_reported) {
        range_fault_reported = true;
        report({.kind = FaultKind::kUnsupported, .address = Mcg::kBase + 1, .what = "MCG_C2: RANGE0=0 (low-frequency range) cannot start the 8 MHz crystal"});
      }
      osc_on = false;
    } else if (!osc_on || mcg.range() != 0) {
      range_fault_reported = false;
    }
    chip->osc.set_enabled(osc_on, now);
    mcg.set_oscillator(chip->osc.ready_at(), kCrystalHz);
    chip->tpm0.set_clock_hz(tpm_clock_hz(), now);
    chip->sim.set_bus_clock_hz(bus_hz());
    const bool over = core_hz() > kCoreMaxHz || bus_hz() > kBusMaxHz;
    if (over && !overclock_reported) {
      report({.kind = FaultKind::kUnsupported,
              .address = Sim::kBase + 0x1044,
              .what = "clocks above the chip's limits: core " + std::to_string(core_hz()) +
                      " Hz (max 48 MHz), bus " + std::to_string(bus_hz()) + " Hz (max 24 MHz)"});
    }
    overclock_reported = over;
  }

  // The timer's line to the NVIC; the engine is told to look at interrupts.
  void update_irq() {
    chip->nvic.set_line(kTpm0Irq, chip->tpm0.interrupt());
    irq_attention = true;
    update_deadline();
  }

  void update_deadline() {
    deadline = std::min(horizon, quiet_end);
    limit = irq_attention ? 0 : std::min(deadline, cpu_limit);
  }

  // --- time ---------------------------------------------------------------
  Time next_clock_change() const {
    follow_clock_stretch();
    return std::min(stretch_until, chip->sim.watchdog_deadline());
  }

  // Before the horizon nothing changes by itself (no overflow, clock
  // switch or watchdog deadline), so time only moves on: the timer and the
  // SIM catch up there, or when one of their registers is accessed.
  void refresh_horizon() {
    horizon = std::min(chip->tpm0.next_event(), next_clock_change());
    update_deadline();
  }

  void catch_up() {
    chip->tpm0.advance_to(now);
    chip->sim.advance_to(now);
  }

  // Called before every bus access: the common case (no event passed) inline.
  void advance_to(Time t) {
    if (t >= now && t < horizon) [[likely]] {
      now = t;
      return;
    }
    advance_past_horizon(t);
  }

  [[gnu::noinline]] void advance_past_horizon(Time t) {
    end_access();
    if (t < now) {
      report({.kind = FaultKind::kTime,
              .what = "time moved backwards from " + std::to_string(now) + " ps to " +
                      std::to_string(t) + " ps; ignored"});
      return;
    }
    // Step through the moments at which a clock changes by itself, so that
    // the timer counts each stretch at the clock it really had.
    for (Time step = next_clock_change(); step <= t; step = next_clock_change()) {
      if (step <= now) break;
      now = step;
      chip->tpm0.advance_to(now);
      chip->sim.advance_to(now);
      update_clocks();
    }
    now = t;
    catch_up();
    update_irq();
    refresh_horizon();
  }

  // What refresh_horizon() found: every change of a model's state is followed
  // by a refresh, and before the horizon no event passes, so it still holds.
  Time next_event() const { return horizon; }

  // --- bus ----------------------------------------------------------------
  // The blocks' handlers (see Handlers); board is this Impl.
  static std::uint32_t read_pins(void*, const Route& r, const BusAccess& a) { return r.model->read(a); }

  // A GPIO output register moves the driven pins; PDDR also which pins are
  // driven. GPIO drives MUX 1 pins only, so the NMI pin stays as it is.
  static void write_gpio(void* board, const Route& r, const BusAccess& a, std::uint32_t value) {
    auto& self = *static_cast<Impl*>(board);
    static_cast<Gpio*>(r.model)->Gpio::write(a, value);
    if (a.offset > 0x0C) [[unlikely]] self.refresh_port_lines(r.port);
    self.update_lines(r.port);
  }

  static void write_port(void* board, const Route& r, const BusAccess& a, std::uint32_t value) {
    auto& self = *static_cast<Impl*>(board);
    static_cast<Port*>(r.model)->Port::write(a, value);
    self.refresh_port_lines(r.port);
    self.update_lines(r.port);
    if (r.port == 0) self.update_nmi();
  }

  static std::uint32_t read_timed(void* board, const Route& r, const BusAccess& a) {
    return static_cast<Impl*>(board)->access_timed<false>(r, a, 0);
  }
  static void write_timed(void* board, const Route& r, const BusAccess& a, std::uint32_t value) {
    static_cast<Impl*>(board)->access_timed<true>(r, a, value);
  }

  // Narrow accesses (bytes and halfwords), and the refused ones with their fault.
  std::uint32_t access_rest(std::uint32_t addr, unsigned size, std::uint32_t value, bool write) {
    const Route* r = chip->map.find(addr);
    const bool sound = (size == 1) || (size == 2 && (addr & 1u) == 0) || (size == 4 && (addr & 3u) == 0);
    if (r == nullptr || !sound || !r->gate_open()) {
      refuse(addr, size);
      return 0;
    }
    const BusAccess a{addr, addr - r->base, size, now};
    if (write) {
      r->write(this, *r, a, value);
      return 0;
    }
    return r->read(this, *r, a);
  }

  // The clocked blocks: counters brought up to now first, then what the
  // access changed followed by the clocks, the timer's line and the events.
  template <bool kWrite>
  [[gnu::noinline]] std::uint32_t access_timed(const Route& r, const BusAccess& a, std::uint32_t value) {
    catch_up();
    if constexpr (kWrite) {
      r.model->write(a, value);
      after_write(r);
      return 0;
    } else {
      // A read changes no model. Catching up changed no interrupt line or
      // event either: an access reaches here only before the horizon, or
      // after advance_past_horizon() has followed what became due.
      return r.model->read(a);
    }
  }

  // Something is due at t, or t is before now: the events up to t, then a
  // frame when a thread-mode access ends a quiet stretch.
  [[gnu::noinline]] void access_due(Time t, Context ctx) {
    advance_to(t);
    if (ctx == Context::kThread) {
      if (now - last_thread_access >= kFrameQuiet) start_frame();
      last_thread_access = now;
    }
    quiet_end = last_thread_access + kFrameQuiet;
    update_deadline();
  }

  [[gnu::noinline]] void start_frame() {
    work_end = last_thread_access;
    ++frames;
    if (frame_hook) frame_hook(frames);
  }

  // An access no model can honour: the fault, in the order the checks are made.
  [[gnu::noinline]] void refuse(std::uint32_t addr, unsigned size) {
    if (size != 1 && size != 2 && size != 4) {
      report({.kind = FaultKind::kAccessSize,
              .address = addr,
              .what = "bus access of " + std::to_string(size) + " bytes (1, 2 or 4 only)"});
    } else if (addr % size != 0) {
      report({.kind = FaultKind::kAccessSize,
              .address = addr,
              .what = "unaligned " + std::to_string(size * 8) + "-bit access at " + hex32(addr)});
    } else if (const Route* r = chip->map.find(addr); r == nullptr) {
      report({.kind = FaultKind::kUnmapped,
              .address = addr,
              .what = chip->map.routes(addr) ? "access to unmodelled address " + hex32(addr)
                                             : "address " + hex32(addr) + " is not routed to the board"});
    } else {
      report({.kind = FaultKind::kClockGate,
              .address = addr,
              .what = r->name + " register " + hex32(addr) + " accessed with its clock gate " +
                      r->gate_name + " closed"});
    }
  }

  void after_write(const Route& r) {
    switch (r.effect) {
      case Effect::kPins:  // not reached: the ports' blocks have handlers of their own
        refresh_port_lines(r.port);
        update_lines(r.port);
        if (r.port == 0) update_nmi();
        return;
      case Effect::kClocks: update_clocks(); break;
      case Effect::kTimer: update_irq(); break;
      case Effect::kNone: break;
    }
    refresh_horizon();
  }

  void end_access() {
    current_address = 0;
    current_size = 0;
    current_value = 0;
    current_pc = 0;
  }

  BoardOptions options;
  Time quiet_end = kFrameQuiet;  // a thread access from here on starts a frame
  std::vector<Fault> faults;
  std::array<std::uint64_t, kFaultKindCount> kind_totals{};
  std::function<void(Fault&)> fault_hook;
  std::function<void(std::uint64_t)> frame_hook;
  std::function<void(Time, Signal, bool)> signal_hook;
  std::array<bool, 4> held{};
  std::uint8_t flash_fopt = 0xFF;  // what the flash holds, taken at each reset
  std::uint8_t fopt = 0xFF;        // what the last reset took
  bool nmi = false;
  std::array<bool, kSignalCount> levels{};
  Time horizon = 0;
  bool logging = false;
  std::uint64_t frames = 0;
  Time work_end = 0;
  bool range_fault_reported = false;
  bool overclock_reported = false;
  std::unique_ptr<Chip> chip;
};

Board::Board(BoardOptions options) : impl_(std::make_unique<Impl>(options)), state_(impl_.get()) {}
Board::~Board() = default;

void Board::reset() { impl_->power_on(); }
void Board::set_flash_options(std::uint8_t fopt) { impl_->flash_fopt = fopt; }
std::uint8_t Board::flash_options() const { return impl_->fopt; }

void Board::advance_to(Time t) { impl_->advance_to(t); }
Time Board::next_event() const { return impl_->next_event(); }

bool Board::routes(std::uint32_t addr) const { return impl_->chip->map.routes(addr); }
std::uint32_t Board::read(std::uint32_t addr, unsigned size, Context ctx) {
  ++state_->direct_accesses;
  return read_at(state_->now, addr, size, ctx);
}
void Board::write(std::uint32_t addr, unsigned size, std::uint32_t value, Context ctx) {
  ++state_->direct_accesses;
  write_at(state_->now, addr, size, value, ctx);
}
void Board::access_due(Time t, Context ctx) { impl_->access_due(t, ctx); }

// Every call that is not the LCD's own is in tail position or cold, so that
// the common edge (one line, no trace hook) needs no stack frame.
void lines_moved(ShortPath& path, unsigned port, std::uint32_t word, std::uint32_t addr, std::uint32_t value,
                 std::uint32_t pc) {
  auto& b = static_cast<Board::Impl&>(static_cast<Board::State&>(path));
  GpioLines& g = b.ports[port];
  const std::uint32_t moved = word ^ g.levels;
  g.levels = word;
  b.current_address = addr;
  b.current_size = 4;
  b.current_value = value;
  b.current_pc = pc;
  if ((moved & (moved - 1)) != 0 || b.signal_hook) [[unlikely]] {
    b.lines_moved_traced(static_cast<int>(port), moved, word);
    return;
  }
  b.chip->lcd.edge(kSignalOfPin[port][static_cast<std::size_t>(std::countr_zero(moved))], (word & moved) != 0,
                   b.now);
}
std::uint32_t Board::access_rest(std::uint32_t addr, unsigned size, std::uint32_t value, bool write) {
  return impl_->access_rest(addr, size, value, write);
}

int Board::pending_irq() const {
  if (impl_->irq_attention) {
    impl_->irq_attention = false;
    impl_->update_deadline();
  }
  return impl_->chip->nvic.pending_irq();
}
void Board::acknowledge_irq(int irq) {
  impl_->end_access();
  impl_->chip->nvic.acknowledge(irq);
}
void Board::complete_irq(int irq) {
  impl_->end_access();
  impl_->chip->nvic.complete(irq);
  impl_->irq_attention = true;  // a line still asserted pends again
  impl_->update_deadline();
}
bool Board::nmi_pending() const { return impl_->nmi; }
int Board::irq_priority(int irq) const {
  if (irq < 0 || irq > 31) throw std::out_of_range("irq_priority: no interrupt " + std::to_string(irq));
  return impl_->chip->nvic.priority(irq);
}

std::uint32_t Board::core_clock_hz() const { return static_cast<std::uint32_t>(impl_->core_hz()); }
std::uint32_t Board::bus_clock_hz() const { return static_cast<std::uint32_t>(impl_->bus_hz()); }
const char* Board::mcg_mode() const { return impl_->chip->mcg.mode(impl_->now); }

void Board::set_button(int button, bool held) {
  if (button < 1 || button > 4) throw std::out_of_range("set_button: no button " + std::to_string(button));
  impl_->held[button - 1] = held;
  impl_->set_level(kButtonWiring[button - 1].signal, !held);
  impl_->update_nmi();
}
bool Board::button(int button) const {
  if (button < 1 || button > 4) throw std::out_of_range("button: no button " + std::to_string(button));
  return impl_->held[button - 1];
}

bool Board::pin_level(char port, int pin) const {
  if ((port != 'A' && port != 'C' && port != 'E') || pin < 0 || pin > 31) {
    throw std::out_of_range(std::string("pin_level: no pin PT") + port + std::to_string(pin));
  }
  return impl_->pin_level(port, pin);
}

bool Board::pixel(int x, int y) const { return impl_->chip->lcd.pixel(x, y); }
std::array<std::uint8_t, 128 * 64> Board::image() const {
  std::array<std::uint8_t, 128 * 64> img{};
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) img[y * 128 + x] = impl_->chip->lcd.pixel(x, y) ? 1 : 0;
  }
  return img;
}
const Lcd& Board::lcd() const { return impl_->chip->lcd; }
void Board::set_lcd_logging(bool on) {
  impl_->logging = on;
  impl_->chip->lcd.set_logging(on);
}
const std::vector<LcdTransfer>& Board::lcd_log() const { return impl_->chip->lcd.log(); }
void Board::clear_lcd_log() { impl_->chip->lcd.clear_log(); }

std::uint64_t Board::frame_count() const { return impl_->frames; }
Time Board::work_end() const { return impl_->work_end; }
bool Board::access_starts_frame() const { return impl_->now - impl_->last_thread_access >= kFrameQuiet; }
void Board::begin_frame() {
  if (impl_->now - impl_->last_thread_access >= kFrameQuiet) impl_->start_frame();
  impl_->last_thread_access = impl_->now;
  impl_->quiet_end = impl_->now + kFrameQuiet;
  impl_->update_deadline();
}
void Board::set_frame_hook(std::function<void(std::uint64_t)> hook) { impl_->frame_hook = std::move(hook); }

const std::vector<Fault>& Board::faults() const { return impl_->faults; }
std::uint64_t Board::fault_count(FaultKind kind) const {
  return impl_->kind_totals[static_cast<std::size_t>(kind)];
}
void Board::set_fault_hook(std::function<void(Fault&)> hook) { impl_->fault_hook = std::move(hook); }
void Board::set_signal_hook(std::function<void(Time, Signal, bool)> hook) {
  impl_->signal_hook = std::move(hook);
  for (int port = 0; port < 3; ++port) impl_->refresh_effects(port);
}
bool Board::signal(Signal s) const {
  return s <= Signal::kRST ? impl_->chip->lcd.line(s) : impl_->levels[static_cast<int>(s)];
}

const Nvic& Board::nvic() const { return impl_->chip->nvic; }

}  // namespace ufo::board
