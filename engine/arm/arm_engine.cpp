/*
 * Runs a firmware image on the CPU model with the board model as its bus, keeping the two in step
 * by converting core cycles into the board's picoseconds. The core executes until a cycle limit, a
 * stop request or a breakpoint; its device accesses call back into Impl, which brings the board to
 * the access's time, makes the access and hands the core the new clock, next event and interrupt
 * state. Frame starts and faults come back through board hooks, which only set flags or freeze the
 * state. The loop in run() looks at these after each core stop and decides whether to go on.
 */
#include "engine/arm/arm_engine.h"
#include "engine/arm/cycle_clock.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <numeric>
#include <optional>

namespace ufo::engine::arm {
namespace {

// Marks frame_start_cycle_ while no frame has started since reset.
constexpr std::uint64_t kNever = UINT64_MAX;
// Odd on purpose of comparison: symbol_address() clears bit 0 of what it finds, so no symbol's
// address can equal it.
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;
// Used by reset() when the board reports a core clock of 0, so that cycles can still be converted
// to time. One cycle is then about 47,684 ps.
constexpr std::uint32_t kResetClockHz = 20'971'520;
constexpr std::size_t kFoptAddress = 0x40D;  // FOPT in the flash configuration field

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
  return buf;
}

// Six decimals of a millisecond resolve one nanosecond: 1,500,000 ps prints as "t=0.001500 ms".
std::string time_text(board::Time t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "t=%.6f ms", static_cast<double>(t) / board::kMillisecond);
  return buf;
}

// GPIO and its single-cycle alias: pins only, no clock, timer or interrupt.
bool is_gpio(std::uint32_t address) {
  // The subtraction is unsigned, so an address below the base wraps to a huge value and one
  // compare checks both ends of the page.
  return (address - 0x400FF000u < 0x1000u) || (address - 0xF80FF000u < 0x1000u);
}

// Only a bus error is told apart by its access; other causes use the core's own name. Flash is
// taken to start at 0, so a refused write below kFlashSize is one to flash.
std::string describe(const cpu::FaultRecord& f) {
  using cpu::AccessKind;
  using cpu::FaultCause;
  if (f.cause == FaultCause::kBusError) {
    switch (f.access) {
      case AccessKind::kWrite: return f.address < kFlashSize ? "write to flash" : "write to an unmapped address";
      case AccessKind::kFetch: return "instruction fetch from an unmapped address";
      default: return "read of an unmapped address";
    }
  }
  return cpu::fault_cause_name(f.cause);
}

cpu::CpuOptions cpu_options(const ElfImage& image, const EngineOptions& options) {
  cpu::CpuOptions o;
  o.layout = cpu::MemoryLayout{kFlashBase, kFlashSize, kRamBase, kRamSize, 0xF8000000, 0x00100000};
  o.idle_skip = options.fast_forward;
  // Without this symbol in the image the option keeps its default.
  if (auto s = image.find("__StackLimit")) o.stack_limit = s->address;
  return o;
}

}  // namespace

// The engine and the core's bus: device accesses go to the board at the
// time of their cycle; the board's events, interrupts and faults come back.
class ArmEngine::Impl final : public cpu::Bus {
 public:
  // The parameter image is moved from first, so everything after it must read image_. The symbol
  // addresses have to be found before reset(), which sets breakpoints on them.
  Impl(ElfImage image, const EngineOptions& options)
      : image_(std::move(image)), options_(options), board_(board_options(options)),
        path_(board_.short_path()), cpu_(*this, cpu_options(image_, options)) {
    default_isr_ = symbol_address("DefaultISR");
    exit_address_ = symbol_address("_exit");
    stack_limit_ = cpu_.options().stack_limit;
    board_.set_frame_hook([this](std::uint64_t frame) { on_frame(frame); });
    board_.set_fault_hook([this](const board::Fault& f) { on_board_fault(f); });
    reset();
  }

  void reset() {
    // The caller's flash options win over the FOPT byte in the image.
    board_.set_flash_options(options_.flash_options.value_or(image_.flash()[kFoptAddress]));
    board_.reset();
    cpu_.load(image_.flash(), image_.ram());
    // This drops a debugger's breakpoints too. The one on _exit must be set again because
    // internal_breakpoint() removes it when the firmware ends.
    cpu_.clear_breakpoints();
    if (default_isr_ != kNoAddress) cpu_.add_breakpoint(default_isr_);
    if (exit_address_ != kNoAddress) cpu_.add_breakpoint(exit_address_);
    state_ = FirmwareState::kRunning;
    reason_.clear();
    freeze_registers_ = {};
    timing_faults_ = 0;
    // The core's count need not be 0 here: the clock starts from it and counters() subtracts it.
    cycle_origin_ = cpu_.cycles();
    clock_.start(cycle_origin_, board_.core_clock_hz() ? board_.core_clock_hz() : kResetClockHz);
    frame_start_cycle_ = kNever;
    last_thread_access_cycle_ = 0;
    frames_measured_ = work_total_ = work_max_ = 0;
    // Starts at the maximum so that the first measured frame replaces it.
    work_min_ = UINT64_MAX;
    limit_ = RunLimit{};
    cpu_.reset();
    // Word 0 of the vector table is the initial stack pointer, word 4 the reset vector, whose bit
    // 0 must be set for Thumb: 0x401 starts at 0x400, while 0x400 freezes. A stack pointer equal
    // to kRamEnd is accepted, since a push decrements first. This comes after the core's reset
    // because freeze() records its registers.
    const std::uint32_t sp = cpu_.reg(cpu::kSp), pc = read_word(4);
    if ((pc & 1) == 0 || (pc & ~1u) >= kFlashSize)
      freeze("reset vector " + hex32(pc) + " is not a Thumb address in flash", 4, pc);
    else if (sp < kRamBase || sp > kRamEnd || (sp & 3))
      freeze("initial stack pointer " + hex32(sp) + " is not a word address in RAM", 0, pc);
    refresh_event();
  }

  // Each pass checks the limits before executing, so a limit already met returns without running
  // an instruction. Most core stops merely lead back to these checks. With debug set, breakpoints,
  // watchpoints and halts are returned to the caller; with step set, the core is asked for one
  // instruction at a time.
  DebugStop run(const RunLimit& limit, bool debug, bool step) {
    limit_ = limit;
    for (;;) {
      if (state_ != FirmwareState::kRunning && limit.stop_on_state_change) return DebugStop::kState;
      if (board_.frame_count() >= limit.frame) return DebugStop::kFrame;
      if (board_.now() >= limit.until) return DebugStop::kTime;
      if (state_ == FirmwareState::kFrozen) {
        // The core stays where it froze; only time goes on.
        if (limit.until == UINT64_MAX) return DebugStop::kState;
        board_.advance_to(limit.until);
        return DebugStop::kTime;
      }
      if (state_ == FirmwareState::kEnded && limit.until == UINT64_MAX && limit.frame == UINT64_MAX)
        return DebugStop::kState;  // nothing else could ever stop the run
      // Cleared before the core runs: left over from the last run, it would make access_due() hold
      // back a frame start that is below the new limit.
      frame_reached_ = false;
      check_nmi();  // a button set since the last run may request it
      const cpu::Stop s = step ? cpu_.step() : cpu_.run(cycle_at(limit.until));
      // The board lags behind while the core executes without device accesses. The checks at the
      // top of the loop use the board's time, so it must reach the core's cycle before they are
      // made again.
      catch_up_board();
      switch (s) {
        // These carry no result of their own. A retry after a frame start, for example, becomes
        // kFrame when the loop compares the frame count.
        case cpu::Stop::kLimit: case cpu::Stop::kRequested: case cpu::Stop::kBusRetry: break;
        case cpu::Stop::kBreakpoint:
          // The engine's own breakpoints come first, so that reaching _exit or DefaultISR changes
          // the state instead of being reported as a debugger's stop.
          if (internal_breakpoint()) break;
          if (debug) return DebugStop::kBreakpoint;
          break;
        case cpu::Stop::kWatchpoint:
          if (debug) return DebugStop::kWatchpoint;
          break;
        case cpu::Stop::kStep: return DebugStop::kStep;
        // Without a debugger the core carries on; a fault then freezes the engine only through
        // DefaultISR or a lock-up.
        case cpu::Stop::kBkpt: case cpu::Stop::kFault:
          if (debug) return DebugStop::kHalted;
          break;
        case cpu::Stop::kLockup:
          freeze("lock-up after " + describe(cpu_.last_fault()), cpu_.last_fault().address, cpu_.last_fault().pc);
          break;
        case cpu::Stop::kStackLimit: {
          const auto& c = cpu_.counters();
          freeze("stack overflow: SP " + hex32(c.lowest_sp) + " below __StackLimit " + hex32(stack_limit_),
                 c.lowest_sp, c.lowest_sp_pc);
          break;
        }
      }
    }
  }

  // --- the bus --------------------------------------------------------------
  cpu::BusStatus read(const cpu::DeviceAccess& a, std::uint32_t& value) override {
    // An address that no model routes becomes a bus error in the core, without reaching the board.
    if (!is_gpio(a.address) && !board_.routes(a.address)) return cpu::BusStatus::kError;
    const board::Time t = time_of(a.cycle);
    // Before the deadline nothing is due, so the access can go straight to the board. A retry
    // returns before read_at(), so the repeated instruction reads the device only once.
    if (t >= board_.deadline()) [[unlikely]] {
      if (const cpu::BusStatus s = access_due(a, t); s != cpu::BusStatus::kOk) return s;
    }
    if (!a.handler) last_thread_access_cycle_ = a.cycle;
    value = board_.read_at(t, a.address, a.size, context(a), a.pc);
    if (is_gpio(a.address)) return cpu::BusStatus::kOkStable;  // changes only with the pins' inputs or a write
    after_access(a.cycle);
    return cpu::BusStatus::kOk;
  }

  cpu::BusStatus write(const cpu::DeviceAccess& a, std::uint32_t value) override {
    // The short path records its write as the main thread's, so writes by handlers and by a
    // debugger take the full path, as do bytes and halfwords.
    if (a.size == 4 && !a.handler && !a.debug) {
      // A GPIO output write on the board's short path, as write_at() would
      // make it when nothing is due: no route to find, the LCD told only of
      // an edge that does something.
      const board::Time t = time_of(a.cycle);
      if (board::short_path_takes(path_, t, a.address)) [[likely]] {
        last_thread_access_cycle_ = a.cycle;
        board::short_gpio_store(path_, t, a.address, value, a.pc);
        // The flag spares the call to the board when the last check found no NMI request.
        if (nmi_possible_) check_nmi();
        return cpu::BusStatus::kOk;
      }
    }
    return write_full(a, value);
  }

  void event(std::uint64_t cycle) override {
    // Event by event: a clock that changes at one counts from the cycle it
    // falls in, not from the instruction boundary where the core noticed.
    for (board::Time due = board_.next_event(); due <= time_of(cycle) && due > board_.now();
         due = board_.next_event()) {
      board_.advance_to(due);
      follow_clock(cycle_at(due));
    }
    // What is left after the last event. The board is moved only forward, as time moving backwards
    // is a fault.
    const board::Time t = time_of(cycle);
    if (t > board_.now()) board_.advance_to(t);
    follow_clock(cycle);
    refresh_event();
    cpu_.recheck_interrupts();
    check_nmi();
  }

  int pending_irq() override { return board_.pending_irq(); }
  int irq_priority(int irq) override { return board_.irq_priority(irq); }
  void exception_entered(int exception) override {
    // The hook gets the IRQ number, negative for a system exception, and the time at which entry
    // began, so the entry cycles are taken off the current count.
    if (exception_hook_) exception_hook_(exception - cpu::kFirstIrqException, time_of(cpu_.cycles() - cpu::kExceptionEntryCycles));
  }
  void acknowledge_irq(int irq) override { board_.acknowledge_irq(irq); }
  void complete_irq(int irq) override {
    board_.complete_irq(irq);
    refresh_event();
  }

  // --- the rest of the engine interface ---------------------------------------
  FirmwareState state() const { return state_; }
  FreezeInfo freeze_info() const {
    // Outside the frozen state the result is empty, so a caller never sees values of an earlier
    // freeze.
    if (state_ != FirmwareState::kFrozen) return {};
    FreezeInfo info{reason_, freeze_time_, freeze_pc_, true, {}};
    for (int i = 0; i < 16; ++i) info.registers[static_cast<std::size_t>(i)] = freeze_registers_.r[static_cast<std::size_t>(i)];
    // Slot 16 follows r0 to r15 and holds xPSR.
    info.registers[16] = freeze_registers_.xpsr;
    return info;
  }
  board::Board& board() { return board_; }
  cpu::Cpu& cpu() { return cpu_; }

  std::optional<Symbol> find_symbol(std::string_view name) const {
    auto s = image_.find(name);
    if (!s) return std::nullopt;
    return Symbol{s->name, s->address, s->size};
  }

  std::vector<std::uint8_t> read_memory(std::uint64_t address, std::uint32_t size) {
    // Device addresses are refused, so reading memory for inspection cannot set off a register's
    // side effects.
    if (!in_memory(address, size, false))
      throw EngineError("cannot read " + std::to_string(size) + " bytes at " + hex32(static_cast<std::uint32_t>(address)) +
                        ": outside the firmware's flash and RAM");
    std::vector<std::uint8_t> out(size);
    cpu_.debug_read(static_cast<std::uint32_t>(address), out);
    return out;
  }

  void write_memory(std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (!in_memory(address, size, true))
      throw EngineError("cannot write " + std::to_string(size) + " bytes at " + hex32(static_cast<std::uint32_t>(address)) +
                        ": outside the firmware's RAM");
    cpu_.debug_write(static_cast<std::uint32_t>(address), bytes);
  }

  // Cycles count from the last reset. Until a frame has been measured, the minimum is UINT64_MAX
  // and the maximum 0, so look at frames_measured first.
  ArmCounters counters() const {
    const cpu::CpuCounters& k = cpu_.counters();
    ArmCounters c;
    c.cycles = cpu_.cycles() - cycle_origin_;
    c.instructions = k.instructions;
    c.skipped_cycles = k.skipped_cycles;
    c.peripheral_accesses = k.device_accesses;
    c.exceptions = k.exceptions;
    c.timing_faults = timing_faults_;
    c.lowest_sp = k.lowest_sp;
    c.stack_limit = stack_limit_;
    c.frames_measured = frames_measured_;
    c.frame_work_cycles_total = work_total_;
    c.frame_work_cycles_max = work_max_;
    c.frame_work_cycles_min = work_min_;
    return c;
  }
  std::uint32_t core_hz() const { return clock_.hz(); }
  board::Time time_of(std::uint64_t cycle) const { return clock_.time_of(cycle); }
  std::function<void(int, board::Time)> exception_hook_;


 private:
  // Takes the caller's board options but forces the timing check on, whatever they say.
  static board::BoardOptions board_options(const EngineOptions& o) {
    board::BoardOptions b = o.board;
    b.timing_check = true;  // the real image's pulse widths are checked
    return b;
  }

  // Clears the Thumb bit that function symbols carry, since breakpoints and the PC use the even
  // address: 0x411 becomes 0x410.
  std::uint32_t symbol_address(std::string_view name) const {
    auto s = image_.find(name);
    return s ? s->address & ~1u : kNoAddress;
  }

  std::uint32_t read_word(std::uint32_t address) {
    std::array<std::uint8_t, 4> b{};
    cpu_.debug_read(address, b);
    // Little-endian. The top byte is widened to unsigned before the shift, as shifting it as an
    // int could run into the sign bit.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }

  // The size is compared first so that the subtraction from it cannot wrap, and address + size is
  // never formed, so a huge address cannot overflow into range. A 4-byte access to RAM fits up to
  // offset kRamSize - 4. Flash counts only for reads.
  static bool in_memory(std::uint64_t address, std::uint64_t size, bool write) {
    if (address >= kRamBase && size <= kRamSize && address - kRamBase <= kRamSize - size) return true;
    return !write && size <= kFlashSize && address <= kFlashSize - size;
  }

  // Debugger accesses pass as a handler's, so that looking at a device does not end a quiet
  // stretch and start a frame.
  static board::Context context(const cpu::DeviceAccess& a) {
    return a.handler || a.debug ? board::Context::kHandler : board::Context::kThread;
  }

  // Something is due at the access's time: the board moves there first.
  // A thread-mode access that ends a quiet stretch starts a frame; when that
  // frame is the run's limit, the instruction waits for the next run, so
  // that it sees the buttons set at the boundary.
  [[gnu::noinline]] cpu::BusStatus access_due(const cpu::DeviceAccess& a, board::Time t) {
    if (t > board_.now()) board_.advance_to(t);
    if (context(a) == board::Context::kThread && board_.access_starts_frame()) {
      // Set before begin_frame(), because on_frame() takes the new frame's start from it.
      frame_cycle_ = a.cycle;
      board_.begin_frame();
      if (frame_reached_) return cpu::BusStatus::kRetry;
    }
    return cpu::BusStatus::kOk;
  }

  // A device write that the short path does not make.
  [[gnu::noinline]] cpu::BusStatus write_full(const cpu::DeviceAccess& a, std::uint32_t value) {
    // The same steps as read(): refuse, catch up, then access. A retry leaves before write_at(),
    // so the write happens once, when the instruction is repeated.
    if (!is_gpio(a.address) && !board_.routes(a.address)) return cpu::BusStatus::kError;
    const board::Time t = time_of(a.cycle);
    if (t >= board_.deadline()) [[unlikely]] {
      if (const cpu::BusStatus s = access_due(a, t); s != cpu::BusStatus::kOk) return s;
    }
    if (!a.handler) last_thread_access_cycle_ = a.cycle;
    board_.write_at(t, a.address, a.size, value, context(a), a.pc);
    if (!is_gpio(a.address)) {
      after_access(a.cycle);
      cpu_.recheck_interrupts();  // the NVIC or a timer may have changed
      check_nmi();                // a pin's function may have changed
    } else if (nmi_possible_) {
      check_nmi();
    }
    return cpu::BusStatus::kOk;
  }

  // The NMI pin's request is a level: the core takes it once it is pending
  // and not already active, as the core pends it again after the handler.
  void check_nmi() {
    // Remembers the request's level, so that GPIO writes ask the board again only while it was
    // last seen asserted.
    nmi_possible_ = board_.nmi_pending();
    if (nmi_possible_ && cpu_.current_exception() != cpu::kNmiException) cpu_.raise_nmi();
  }

  void after_access(std::uint64_t cycle) {
    follow_clock(cycle);
    refresh_event();
  }

  void catch_up_board() {
    const board::Time t = time_of(cpu_.cycles());
    if (t > board_.now()) board_.advance_to(t);
  }

  // --- time -------------------------------------------------------------------
  std::uint64_t cycle_at(board::Time t) const { return clock_.cycle_at(t); }
  // The core calls event() at this cycle. It must be renewed after whatever may move the board's
  // next event, or the core would run past an earlier one.
  void refresh_event() { cpu_.set_event_cycle(cycle_at(board_.next_event())); }
  // A new core clock (the MCG moved on): cycles from here count at it, and
  // the run's cycle limit is worked out again.
  void follow_clock(std::uint64_t cycle) {
    // The stop makes run() convert its time limit again: 1 ms ahead is about 20,972 cycles at
    // 20,971,520 Hz but 48,000 at 48 MHz.
    if (clock_.change(cycle, board_.core_clock_hz())) cpu_.request_stop();
  }

  // --- states -------------------------------------------------------------------
  void freeze(const std::string& why, std::uint32_t address, std::uint32_t pc,
              const std::optional<cpu::Registers>& registers = std::nullopt) {
    // The first cause is kept; anything that goes wrong afterwards leaves the reason and registers
    // as they are.
    if (state_ == FirmwareState::kFrozen) return;
    state_ = FirmwareState::kFrozen;
    reason_ = why + " (address " + hex32(address) + ", PC " + hex32(pc) + ", " + time_text(time_of(cpu_.cycles())) + ")";
    // For an exception the caller passes the interrupted code's registers; otherwise the core's
    // current ones are recorded.
    freeze_registers_ = registers.value_or(cpu_.registers());
    freeze_time_ = time_of(cpu_.cycles());
    freeze_pc_ = pc;
    // Makes the core leave its loop, so that run() sees the frozen state.
    cpu_.request_stop();
  }

  // _exit and DefaultISR. Returns false for a breakpoint of a debugger's.
  bool internal_breakpoint() {
    const std::uint32_t pc = cpu_.pc();
    if (pc == exit_address_ && state_ == FirmwareState::kRunning) {
      state_ = FirmwareState::kEnded;
      cpu_.remove_breakpoint(exit_address_);  // the core loops there: no stop per pass
      return true;
    }
    // A further stop at _exit after the firmware has ended is still the engine's own and is
    // swallowed.
    if (pc != default_isr_) return pc == exit_address_;
    const int exception = cpu_.current_exception();
    const cpu::Registers context = interrupted_context();
    // With a recorded fault, the report names the faulting instruction and address rather than the
    // handler's.
    if (exception == cpu::kHardFaultException && cpu_.last_fault().cause != cpu::FaultCause::kNone) {
      const cpu::FaultRecord& f = cpu_.last_fault();
      freeze("HardFault: " + describe(f), f.address, f.pc, context);
      return true;
    }
    const std::uint32_t from = context.r[cpu::kPc];
    if (exception == cpu::kNmiException) {
      // The address reported is the exception's vector table entry, its number times 4: 8 for the
      // NMI, exception 2.
      freeze("NMI", static_cast<std::uint32_t>(exception) * 4, from, context);
      return true;
    }
    // Exception 38, for example, is reported as IRQ 22 with vector address 0x98. The PC given to
    // freeze() is DefaultISR's own; the interrupted one stands in the text.
    freeze("unexpected exception " + std::to_string(exception) +
               (exception >= 16 ? " (IRQ " + std::to_string(exception - 16) + ")" : std::string()) +
               " entered DefaultISR, interrupted PC " + hex32(from),
           static_cast<std::uint32_t>(exception) * 4, pc, context);
    return true;
  }

  // The registers of the code an exception interrupted, from its stacked
  // frame (the handler has not run yet).
  cpu::Registers interrupted_context() {
    cpu::Registers r = cpu_.registers();
    // LR still holds the EXC_RETURN value, as the breakpoint stops before the handler's first
    // instruction. 0xFFFFFFFD means that the frame lies on the process stack; other values are
    // taken as the main stack.
    const std::uint32_t exc_return = r.r[cpu::kLr];
    const std::uint32_t sp = exc_return == 0xFFFFFFFDu ? r.psp : r.msp;
    std::array<std::uint8_t, 32> b{};
    // If the stack cannot be read, the handler's own registers are returned instead.
    if (!cpu_.debug_read(sp, b)) return r;
    auto word = [&](int i) {
      const std::size_t k = 4 * static_cast<std::size_t>(i);
      return b[k] | b[k + 1] << 8 | b[k + 2] << 16 | static_cast<std::uint32_t>(b[k + 3]) << 24;
    };
    // The hardware stacks eight words in the order r0 to r3, r12, LR, PC, xPSR. Registers r4 to
    // r11 are not stacked and still hold the interrupted code's values.
    for (int i = 0; i < 4; ++i) r.r[static_cast<std::size_t>(i)] = word(i);
    r.r[12] = word(4);
    r.r[cpu::kLr] = word(5);
    r.r[cpu::kPc] = word(6);
    // Bit 9 of the stacked xPSR tells that entry added a padding word to align the stack. It is no
    // part of the program's status, so it is removed here and counted into SP below.
    r.xpsr = word(7) & ~(1u << 9);
    // SP as it was before the exception: a frame at 0x20000FD8 gives 0x20000FF8, or 0x20000FFC
    // with the padding word.
    r.r[cpu::kSp] = sp + 32 + ((word(7) & (1u << 9)) ? 4 : 0);
    return r;
  }

  // --- board hooks ----------------------------------------------------------------
  void on_frame(std::uint64_t frame) {
    if (frame_start_cycle_ != kNever) {
      const std::uint64_t work = last_thread_access_cycle_ - frame_start_cycle_;
      ++frames_measured_;
      work_total_ += work;
      work_max_ = std::max(work_max_, work);
      work_min_ = std::min(work_min_, work);
    }
    frame_start_cycle_ = frame_cycle_;
    // Only a flag: access_due() turns it into a retry of the access that started the frame.
    if (frame >= limit_.frame) frame_reached_ = true;
  }

  void on_board_fault(const board::Fault& f) {
    // A line driven against the data sheet's timing is the LCD's problem,
    // not the core's: it stays in the board's fault list and the core runs on.
    if (f.kind == board::FaultKind::kTiming) {
      ++timing_faults_;
      return;
    }
    // A fault after the firmware has ended still freezes the engine, since its devices go on
    // running.
    if (state_ != FirmwareState::kRunning && state_ != FirmwareState::kEnded) return;
    freeze("board fault: " + f.what, f.address, f.pc);
  }

 public:
  // The order of these members matters: cpu_'s options are read from image_, and path_ refers into
  // board_, so both must be constructed earlier.
  ElfImage image_;
  EngineOptions options_;
  board::Board board_;
  board::ShortPath& path_;  // the board's short path state, held for the lifetime of board_
  cpu::Cpu cpu_;
  cpu::Registers freeze_registers_;

 private:
  // kNoAddress when the image lacks the symbol; no breakpoint is set for it then.
  std::uint32_t default_isr_ = kNoAddress, exit_address_ = kNoAddress, stack_limit_ = 0;
  FirmwareState state_ = FirmwareState::kRunning;
  std::string reason_;
  board::Time freeze_time_ = 0;
  std::uint32_t freeze_pc_ = 0;
  RunLimit limit_;
  // Set by on_frame() when the run's frame limit starts, read by access_due(), cleared before each
  // entry into the core.
  bool frame_reached_ = false;
  bool nmi_possible_ = false;

  std::uint64_t cycle_origin_ = 0;
  CycleClock clock_;

  // The cycle of the access that starts a frame, the start of the frame being measured, and the
  // latest thread access, which ends its work.
  std::uint64_t frame_cycle_ = 0, frame_start_cycle_ = kNever, last_thread_access_cycle_ = 0;
  std::uint64_t frames_measured_ = 0, work_total_ = 0, work_max_ = 0, work_min_ = UINT64_MAX;
  std::uint64_t timing_faults_ = 0;
};

ArmEngine::ArmEngine(ElfImage image, const EngineOptions& options)
    : impl_(std::make_unique<Impl>(std::move(image), options)) {}
// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
ArmEngine::~ArmEngine() = default;
void ArmEngine::reset() { impl_->reset(); }

// A run without debug or step ends only by time, frame or state, so the default case stands for
// kState.
StopReason ArmEngine::run(const RunLimit& limit) {
  switch (impl_->run(limit, false, false)) {
    case DebugStop::kTime: return StopReason::kTime;
    case DebugStop::kFrame: return StopReason::kFrame;
    default: return StopReason::kState;
  }
}
DebugStop ArmEngine::run_debug(const RunLimit& limit, bool step) { return impl_->run(limit, true, step); }

FirmwareState ArmEngine::state() const { return impl_->state(); }
FreezeInfo ArmEngine::freeze_info() const { return impl_->freeze_info(); }
board::Board& ArmEngine::board() { return impl_->board(); }
const board::Board& ArmEngine::board() const { return impl_->board_; }
std::optional<Symbol> ArmEngine::find_symbol(std::string_view name) const { return impl_->find_symbol(name); }
std::vector<std::uint8_t> ArmEngine::read_memory(std::uint64_t address, std::uint32_t size) const {
  return impl_->read_memory(address, size);
}
void ArmEngine::write_memory(std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
  impl_->write_memory(address, bytes);
}
std::uint64_t ArmEngine::work_count() const { return impl_->cpu_.counters().instructions; }
ArmCounters ArmEngine::counters() const { return impl_->counters(); }
std::uint32_t ArmEngine::reg(int n) const {
  // Only r0 to r15 can be read this way; xPSR is not among them.
  if (n < 0 || n > 15) throw EngineError("register number out of range");
  return impl_->cpu_.reg(n);
}
std::uint32_t ArmEngine::core_clock_hz() const { return impl_->core_hz(); }
// Replaces the previous hook; an empty function turns it off. A reset leaves it in place.
void ArmEngine::set_exception_hook(std::function<void(int, board::Time)> hook) {
  impl_->exception_hook_ = std::move(hook);
}
cpu::Cpu& ArmEngine::cpu() { return impl_->cpu_; }
const cpu::Cpu& ArmEngine::cpu() const { return impl_->cpu_; }
board::Time ArmEngine::time_of_cycle(std::uint64_t cycle) const { return impl_->time_of(cycle); }

std::unique_ptr<Engine> make_arm_engine(ElfImage image, const EngineOptions& options) {
  return std::make_unique<ArmEngine>(std::move(image), options);
}

}  // namespace ufo::engine::arm
