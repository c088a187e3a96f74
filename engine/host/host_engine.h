// The host engine: the firmware compiled natively, its register accesses
// turned into bus calls on a board, on a thread of control of its own that
// hands over with the caller. Virtual time advances by a fixed cost per bus
// access and per clock read, so every run is deterministic.
//
// The firmware's globals are one set per process: only one HostEngine may
// exist at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "engine/cpu_thread.h"
#include "engine/engine.h"

namespace ufo::engine::host {

class SymbolTable;

// What a register access and a clock read cost in virtual time.
inline constexpr board::Time kBusAccessCost = 278 * board::kNanosecond;
inline constexpr board::Time kClockReadCost = 300 * board::kNanosecond;

// The tick interrupt, the only one the firmware handles.
inline constexpr int kTickIrq = 17;

class HostEngine final : public Engine {
 public:
  // Throws EngineError when another HostEngine exists in this process.
  explicit HostEngine(const EngineOptions& options = {});
  ~HostEngine() override;
  HostEngine(const HostEngine&) = delete;
  HostEngine& operator=(const HostEngine&) = delete;

  const char* name() const override { return "host"; }
  void reset() override;
  StopReason run(const RunLimit& limit) override;
  FirmwareState state() const override { return state_; }
  FreezeInfo freeze_info() const override;
  board::Board& board() override { return board_; }
  const board::Board& board() const override { return board_; }
  std::optional<Symbol> find_symbol(std::string_view name) const override;
  std::vector<std::uint8_t> read_memory(std::uint64_t address, std::uint32_t size) const override;
  void write_memory(std::uint64_t address, const std::vector<std::uint8_t>& bytes) override;
  // The firmware's register accesses: every access the board counts but
  // those made on it directly.
  std::uint64_t work_count() const override { return board_.access_count() - board_.direct_access_count(); }

  // --- for tests of single firmware routines -------------------------------
  // Like reset(), but the firmware is not started: globals get their start
  // values, the board resets, and no main thread exists. state() is kEnded
  // (nothing runs in thread mode); run() then only lets time pass and
  // delivers the tick interrupt, as in the ended state.
  void reset_halted();
  // Runs fn (which calls firmware routines) on the calling thread against
  // the board, with the virtual clock and interrupt delivery of a main
  // thread. Only while no main thread exists (after reset_halted() or once
  // main has returned). Throws EngineError when the firmware froze (state()
  // is then kFrozen) or when fn ran longer than budget of virtual time.
  void call(const std::function<void()>& fn, board::Time budget = 10 * board::kSecond);

  // Called at every entry of an interrupt handler, with the board's time.
  void set_interrupt_hook(std::function<void(int irq, board::Time time)> hook);
  std::uint64_t clock_reads() const { return clock_reads_; }
  std::uint64_t interrupts_taken() const { return interrupts_taken_; }

  // --- the firmware's side: the register binding calls these ---------------
  // Each register access and clock read costs virtual time; when nothing is
  // due (no run limit, peripheral event, frame or interrupt change) that is
  // one compare before the board's own short path.
  std::uint32_t firmware_read(std::uint32_t address, unsigned size) {
    const board::Context ctx = current_context();
    const bool polling = polls_ >= kPollsBeforeSkip && ctx == board::Context::kThread;
    const board::Time t = access_time(ctx, polling ? poll_cost() : kBusAccessCost);
    const std::uint32_t value = board_.read_at(t, address, size, ctx);
    if (ctx == board::Context::kThread) {
      spinning_ = false;
      follow_poll(address, value);
    }
    refresh_cpu_limit();
    after_access();
    return value;
  }
  void firmware_write(std::uint32_t address, unsigned size, std::uint32_t value) {
    const board::Context ctx = current_context();
    const board::Time t = access_time(ctx, kBusAccessCost);
    if (ctx == board::Context::kThread) {
      spinning_ = false;
      polls_ = 0;
    }
    board_.write_at(t, address, size, value, ctx);
    refresh_cpu_limit();
    after_access();
  }
  // After a GPIO output write that the register proxy made on the board's
  // short path, the board's limit fell to 0: the LCD reported a fault.
  void firmware_short_path_fault() { after_access(); }
  void firmware_clock_read() {
    const board::Context ctx = current_context();
    board_.advance_to(access_time(ctx, idle_cost(ctx)));
    ++clock_reads_;
    if (ctx == board::Context::kThread) {
      spinning_ = true;
      polls_ = 0;
    }
    refresh_cpu_limit();
  }

 private:
  enum class Mode : std::uint8_t {
    kIdle,    // nothing of the firmware executes
    kCpu,     // the main thread runs on the CPU thread, inside run()
    kCall,    // call() runs firmware routines on the caller's thread
    kTicks,   // run() delivers ticks from the engine's thread (ended state)
  };

  void restart(bool start_main);
  void cpu_body();
  // The time of the next access, cost after now; past the deadline, the
  // limits and interrupts are handled first (the access then comes later).
  board::Time access_time(board::Context ctx, board::Time cost) {
    const board::Time t = board_.now() + cost;
    if (t >= std::min(board_.deadline(), engine_deadline_)) [[unlikely]] return access_due(ctx, t);
    return t;
  }
  board::Time access_due(board::Context ctx, board::Time t);
  board::Time idle_cost(board::Context ctx) const;
  // The main thread polling an input: the same value from the same input
  // register, read after read, with no write or clock read between them.
  // Nothing but the next peripheral event (or the run's limit, where the
  // inputs may change) can change what it reads, so such a read skips to it.
  static constexpr std::uint32_t kPollsBeforeSkip = 8;
  void follow_poll(std::uint32_t address, std::uint32_t value) {
    if (polls_ != 0 && address == poll_address_ && value == poll_value_) {
      if (polls_ < kPollsBeforeSkip) ++polls_;
      return;
    }
    poll_address_ = address;
    poll_value_ = value;
    polls_ = board_.reads_input(address) ? 1 : 0;
  }
  board::Time poll_cost() const;
  void after_access() {
    if (abandoned_ || board_.fault_count() != faults_seen_) [[unlikely]] after_access_due();
  }
  void after_access_due();
  // When the engine's side needs the slow path: the run or call limit, at
  // once for an idle engine or an unmasked interrupt.
  board::Time mode_deadline() const;
  void set_mode(Mode mode);
  void look_now() {
    engine_deadline_ = 0;
    refresh_cpu_limit();
  }
  // The register proxies' short path (main-thread GPIO output writes) runs
  // only where firmware_write() would do no more than the board's short
  // path: in thread mode, neither spinning nor polling, before the limits.
  void refresh_cpu_limit() {
    board_.set_cpu_limit(active_irq_ >= 0 || spinning_ || polls_ != 0 ? 0 : engine_deadline_);
  }
  board::Context current_context() const {
    return active_irq_ >= 0 ? board::Context::kHandler : board::Context::kThread;
  }
  void enforce_limits();
  void take_interrupts();
  [[noreturn]] void take_nmi();
  void enter_handler(int irq);
  [[noreturn]] void freeze(std::string reason);
  void park_cpu(StopReason why);
  void on_frame(std::uint64_t frame);
  StopReason let_time_pass(const RunLimit& limit);

  board::Board board_;
  std::unique_ptr<CpuThread> cpu_;
  mutable std::unique_ptr<SymbolTable> symbols_;

  FirmwareState state_ = FirmwareState::kRunning;
  std::string frozen_reason_;
  board::Time frozen_at_ = 0;
  Mode mode_ = Mode::kIdle;
  RunLimit limit_;
  StopReason stop_ = StopReason::kTime;
  board::Time call_deadline_ = 0;
  bool main_started_ = false;
  bool interrupts_masked_ = false;
  int active_irq_ = -1;
  bool abandoned_ = false;
  bool fast_forward_ = true;
  std::uint8_t flash_options_ = 0xFF;  // FOPT the board takes at each reset
  bool spinning_ = false;  // the main thread's last event was a clock read
  std::uint32_t polls_ = 0;  // reads of one input with one value in a row, up to kPollsBeforeSkip
  std::uint32_t poll_address_ = 0;
  std::uint32_t poll_value_ = 0;
  std::uint64_t faults_seen_ = 0;
  board::Time engine_deadline_ = 0;
  std::uint64_t clock_reads_ = 0;
  std::uint64_t interrupts_taken_ = 0;
  std::function<void(int, board::Time)> interrupt_hook_;
};

// The host engine with its extras; make_host_engine gives the same engine
// behind the Engine interface.
std::unique_ptr<HostEngine> make_host_engine_concrete(const EngineOptions& options = {});

}  // namespace ufo::engine::host
