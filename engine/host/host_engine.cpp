#include "engine/host/host_engine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "engine/host/firmware_memory.h"
#include "engine/host/register_binding.h"
#include "engine/host/symbol_table.h"
#include "flash_config.h"
#include "system_MKL25Z4.h"
#include "timer.h"

// The firmware's main, renamed by the build so that it does not clash with
// the program's own.
extern "C" int ufoni_firmware_main();

namespace ufo::engine::host {

using board::Context;
using board::Time;

namespace {

// Unwinds the firmware's frames on a CPU thread that the engine abandons.
struct CpuAbandoned {};
// Unwinds the firmware's frames out of call() or the tick delivery once the
// firmware froze (the core would now loop in DefaultISR).
struct FirmwareFrozen {};

std::string format_time(Time t) {
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64 " ms", t / board::kMillisecond,
                (t % board::kMillisecond) / 1000);
  return text;
}

std::string format_address(std::uint64_t a) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIX64, a);
  return text;
}

Time saturating_add(Time a, Time b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

HostEngine::HostEngine(const EngineOptions& options)
    : board_(options.board),
      fast_forward_(options.fast_forward),
      flash_options_(options.flash_options.value_or(g_flash_config[FLASH_CONFIG_FOPT])) {
  bind_firmware_bus(*this);
  try {
    snapshot_firmware_data();
    restart(true);
  } catch (...) {
    unbind_firmware_bus(*this);
    throw;
  }
}

HostEngine::~HostEngine() {
  cpu_.reset();
  unbind_firmware_bus(*this);
}

void HostEngine::reset() { restart(true); }
void HostEngine::reset_halted() { restart(false); }

void HostEngine::restart(bool start_main) {
  cpu_.reset();  // abandons the old main thread: its frames unwind, it ends
  board_.set_flash_options(flash_options_);
  board_.reset();
  board_.set_frame_hook([this](std::uint64_t) { on_frame(board_.frame_count()); });
  restore_firmware_globals();
  state_ = start_main ? FirmwareState::kRunning : FirmwareState::kEnded;
  frozen_reason_.clear();
  set_mode(Mode::kIdle);
  stop_ = StopReason::kTime;
  main_started_ = start_main;
  interrupts_masked_ = false;
  active_irq_ = -1;
  abandoned_ = false;
  spinning_ = false;
  polls_ = 0;
  faults_seen_ = board_.fault_count();
  clock_reads_ = 0;
  interrupts_taken_ = 0;
  if (start_main) cpu_ = std::make_unique<CpuThread>([this] { cpu_body(); });
}

void HostEngine::cpu_body() {
  try {
    // As the reset handler does: the clock set-up runs with interrupts masked.
    interrupts_masked_ = true;
    SystemInit();
    interrupts_masked_ = false;
    look_now();  // an interrupt that pended meanwhile is taken at the next access
    ufoni_firmware_main();
    state_ = FirmwareState::kEnded;
  } catch (const CpuAbandoned&) {
  }
}

StopReason HostEngine::run(const RunLimit& limit) {
  if (state_ == FirmwareState::kRunning) {
    if (board_.now() >= limit.until) return StopReason::kTime;
    limit_ = limit;
    set_mode(Mode::kCpu);
    try {
      cpu_->resume();
    } catch (const std::exception& e) {
      set_mode(Mode::kIdle);
      state_ = FirmwareState::kFrozen;
      frozen_reason_ = std::string("host engine failure: ") + e.what();
      frozen_at_ = board_.now();
      throw;
    }
    set_mode(Mode::kIdle);
    if (state_ == FirmwareState::kRunning) return stop_;
    if (limit.stop_on_state_change) return StopReason::kState;
  } else if (limit.stop_on_state_change) {
    return StopReason::kState;
  }
  return let_time_pass(limit);
}

// No main thread runs (ended or frozen): time moves on to the limit and, in
// the ended state, the tick interrupt is still taken when due.
StopReason HostEngine::let_time_pass(const RunLimit& limit) {
  if (limit.until == UINT64_MAX) {
    throw EngineError(std::string("run: the firmware is ") + state_name(state_) +
                      ", so only a time limit can end the run, and none was given");
  }
  if (state_ == FirmwareState::kEnded) {
    set_mode(Mode::kTicks);
    try {
      while (board_.now() < limit.until) {
        const Time next = board_.next_event();
        board_.advance_to(next > board_.now() ? std::min(next, limit.until) : limit.until);
        if (board_.nmi_pending()) take_nmi();
        take_interrupts();
      }
    } catch (const FirmwareFrozen&) {
      // falls through: time still passes in the frozen state
    }
    set_mode(Mode::kIdle);
  }
  if (board_.now() < limit.until) board_.advance_to(limit.until);
  return StopReason::kTime;
}

void HostEngine::call(const std::function<void()>& fn, Time budget) {
  if (state_ == FirmwareState::kFrozen) throw EngineError("call: the firmware is frozen: " + frozen_reason_);
  if (state_ == FirmwareState::kRunning) {
    throw EngineError("call: a main thread exists; use reset_halted() first");
  }
  struct Leave {
    HostEngine& engine;
    ~Leave() {
      engine.set_mode(Mode::kIdle);
      engine.active_irq_ = -1;
    }
  } leave{*this};
  call_deadline_ = saturating_add(board_.now(), budget);
  set_mode(Mode::kCall);
  try {
    fn();
  } catch (const FirmwareFrozen&) {
    throw EngineError("call: the firmware froze: " + frozen_reason_);
  }
}

void HostEngine::set_interrupt_hook(std::function<void(int, Time)> hook) { interrupt_hook_ = std::move(hook); }

Time HostEngine::mode_deadline() const {
  if (abandoned_) return 0;
  switch (mode_) {
    case Mode::kCpu: return limit_.until;
    case Mode::kCall: return call_deadline_ == UINT64_MAX ? UINT64_MAX : call_deadline_ + 1;
    case Mode::kTicks: return UINT64_MAX;
    case Mode::kIdle: return 0;
  }
  return 0;
}

void HostEngine::set_mode(Mode mode) {
  mode_ = mode;
  engine_deadline_ = mode_deadline();
  refresh_cpu_limit();
}

// Two clock reads of the main thread with no register access between them
// can only see a new count after the next interrupt: such a spin skips
// straight to the next peripheral event (or the run's time limit) instead
// of costing a microsecond per read. Frames and screens stay the same; only
// the number of reads in a wait shrinks.
Time HostEngine::idle_cost(Context ctx) const {
  if (!fast_forward_ || !spinning_ || ctx != Context::kThread || mode_ != Mode::kCpu) return kClockReadCost;
  const Time now = board_.now();
  Time target = std::min(board_.next_event(), limit_.until);
  if (target == UINT64_MAX || target <= now + kClockReadCost) return kClockReadCost;
  return target - now;
}

Time HostEngine::poll_cost() const {
  if (!fast_forward_ || mode_ != Mode::kCpu) return kBusAccessCost;
  const Time now = board_.now();
  const Time target = std::min(board_.next_event(), limit_.until);
  if (target == UINT64_MAX || target <= now + kBusAccessCost) return kBusAccessCost;
  return target - now;
}

Time HostEngine::access_due(Context ctx, Time t) {
  if (abandoned_) throw CpuAbandoned{};
  if (mode_ == Mode::kIdle) {
    throw EngineError("firmware code ran outside HostEngine::run() and HostEngine::call()");
  }
  board_.advance_to(t < board_.now() ? UINT64_MAX : t);  // a sum that overflowed saturates
  if (board_.nmi_pending()) [[unlikely]] take_nmi();
  if (ctx == Context::kThread) {
    enforce_limits();
    take_interrupts();
  }
  engine_deadline_ = mode_deadline();
  refresh_cpu_limit();
  return board_.now();
}

void HostEngine::after_access_due() {
  if (abandoned_) throw CpuAbandoned{};
  if (board_.fault_count() > faults_seen_) {
    const auto& kept = board_.faults();
    const board::Fault& fault = kept[std::min<std::size_t>(faults_seen_, kept.size() - 1)];
    faults_seen_ = board_.fault_count();
    freeze(std::string(board::fault_kind_name(fault.kind)) + " fault at " + format_address(fault.address) + ", t=" + format_time(fault.time) + ": " + fault.what);
  }
}

void HostEngine::enforce_limits() {
  if (mode_ == Mode::kCpu) {
    while (board_.now() >= limit_.until) park_cpu(StopReason::kTime);
  } else if (mode_ == Mode::kCall && board_.now() > call_deadline_) {
    throw EngineError("call: the firmware routine ran longer than its budget of virtual time (now " +
                      format_time(board_.now()) + ")");
  }
}

void HostEngine::take_interrupts() {
  while (!interrupts_masked_) {
    const int irq = board_.pending_irq();
    if (irq < 0) return;
    if (active_irq_ >= 0 && board_.irq_priority(irq) >= board_.irq_priority(active_irq_)) return;
    if (irq != kTickIrq) {
      freeze("interrupt " + std::to_string(irq) + " taken at t=" + format_time(board_.now()) +
             " has no handler: the core loops in DefaultISR");
    }
    enter_handler(irq);
    if (active_irq_ < 0) enforce_limits();
  }
}

// The NMI preempts whatever runs, masked or not; its vector is DefaultISR,
// where the core loops until the next reset.
void HostEngine::take_nmi() {
  ++interrupts_taken_;
  freeze("NMI (t=" + format_time(board_.now()) + ")");
}

void HostEngine::enter_handler(int irq) {
  board_.acknowledge_irq(irq);
  ++interrupts_taken_;
  if (interrupt_hook_) interrupt_hook_(irq, board_.now());
  const int interrupted = active_irq_;
  active_irq_ = irq;
  refresh_cpu_limit();
  TPM0_IRQHandler();
  active_irq_ = interrupted;
  refresh_cpu_limit();
  board_.complete_irq(irq);
}

void HostEngine::freeze(std::string reason) {
  state_ = FirmwareState::kFrozen;
  frozen_reason_ = std::move(reason);
  frozen_at_ = board_.now();
  if (mode_ != Mode::kCpu) throw FirmwareFrozen{};
  // The main thread never runs again; only a reset (abandoning it) ends this.
  for (;;) park_cpu(StopReason::kState);
}

FreezeInfo HostEngine::freeze_info() const {
  if (state_ != FirmwareState::kFrozen) return {};
  FreezeInfo info;
  info.reason = frozen_reason_;
  info.time = frozen_at_;
  return info;
}

void HostEngine::park_cpu(StopReason why) {
  stop_ = why;
  if (!cpu_->park()) {
    abandoned_ = true;
    look_now();
    throw CpuAbandoned{};
  }
}

// Runs inside the board's access, at the frame boundary and before the
// access itself: a button set while parked here is seen by that access.
void HostEngine::on_frame(std::uint64_t frame) {
  if (mode_ != Mode::kCpu || abandoned_ || frame != limit_.frame) return;
  stop_ = StopReason::kFrame;
  if (!cpu_->park()) {
    abandoned_ = true;  // unwound after the access returns
    look_now();
  }
}

std::optional<Symbol> HostEngine::find_symbol(std::string_view name) const {
  if (!symbols_) symbols_ = std::make_unique<SymbolTable>(SymbolTable::load_own());
  return symbols_->find(name);
}

namespace {
void check_firmware_range(std::uint64_t address, std::uint64_t size, const char* what) {
  const auto a = static_cast<std::uintptr_t>(address);
  if (firmware_data_range().contains(a, size) || firmware_bss_range().contains(a, size)) return;
  throw EngineError(std::string(what) + ": " + std::to_string(size) + " bytes at " + format_address(address) +
                    " lie outside the firmware's variables");
}
}  // namespace

std::vector<std::uint8_t> HostEngine::read_memory(std::uint64_t address, std::uint32_t size) const {
  check_firmware_range(address, size, "read_memory");
  std::vector<std::uint8_t> bytes(size);
  copy_raw(bytes.data(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), size);
  return bytes;
}

void HostEngine::write_memory(std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
  check_firmware_range(address, bytes.size(), "write_memory");
  copy_raw(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), bytes.data(), bytes.size());
}

std::unique_ptr<HostEngine> make_host_engine_concrete(const EngineOptions& options) {
  return std::make_unique<HostEngine>(options);
}

}  // namespace ufo::engine::host

namespace ufo::engine {

std::unique_ptr<Engine> make_host_engine(const EngineOptions& options) {
  return host::make_host_engine_concrete(options);
}

}  // namespace ufo::engine
