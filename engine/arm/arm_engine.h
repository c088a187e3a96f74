// The ARM engine: the real firmware image on the own Cortex-M0+ core
// (engine/arm/cpu/) against the board model. Every device access reaches
// the board at its exact cycle and PC; the image's _exit and DefaultISR
// give the states "ended" and "frozen"; an idle loop's time is skipped to
// the next event when fast-forward is on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/arm/cpu/cpu.h"
#include "engine/arm/elf_image.h"
#include "engine/engine.h"

namespace ufo::engine::arm {

// Work figures of the firmware, for benchmarks and later checks.
struct ArmCounters {
  std::uint64_t cycles = 0;             // core cycles executed (skipped idle cycles included)
  std::uint64_t instructions = 0;       // instructions executed (skipped idle ones included)
  std::uint64_t skipped_cycles = 0;     // cycles jumped over by the idle fast-forward or sleep
  std::uint64_t peripheral_accesses = 0;
  std::uint64_t exceptions = 0;         // exception entries
  std::uint64_t timing_faults = 0;      // LCD bus timing violations the board reported
  std::uint32_t lowest_sp = 0;          // stack high-water mark (lowest SP seen)
  std::uint32_t stack_limit = 0;        // __StackLimit, 0 when the image has none
  // Per frame: cycles from the access that ended the previous frame's wait
  // to the last thread-mode access before this frame's wait.
  std::uint64_t frames_measured = 0;
  std::uint64_t frame_work_cycles_total = 0;
  std::uint64_t frame_work_cycles_max = 0;
  std::uint64_t frame_work_cycles_min = UINT64_MAX;
};

// Why run_debug() returned: the engine's reasons and a debugger's.
enum class DebugStop : std::uint8_t { kTime, kFrame, kState, kBreakpoint, kWatchpoint, kStep, kHalted };

class ArmEngine final : public Engine {
 public:
  ArmEngine(ElfImage image, const EngineOptions& options);
  // Reads the ELF file (throws EngineError with one line when it is unusable).
  ArmEngine(const std::string& elf_path, const EngineOptions& options);
  ~ArmEngine() override;
  ArmEngine(const ArmEngine&) = delete;
  ArmEngine& operator=(const ArmEngine&) = delete;

  const char* name() const override { return "arm"; }
  void reset() override;
  StopReason run(const RunLimit& limit) override;
  FirmwareState state() const override;
  FreezeInfo freeze_info() const override;
  board::Board& board() override;
  const board::Board& board() const override;
  std::optional<Symbol> find_symbol(std::string_view name) const override;
  std::vector<std::uint8_t> read_memory(std::uint64_t address, std::uint32_t size) const override;
  void write_memory(std::uint64_t address, const std::vector<std::uint8_t>& bytes) override;
  std::uint64_t work_count() const override;

  ArmCounters counters() const;
  // Register value (0-15) while the core is stopped between runs.
  std::uint32_t reg(int n) const;
  std::uint32_t core_clock_hz() const;
  // Called at every exception entry with the IRQ number (exception - 16:
  // -14 for the NMI, -13 for HardFault) and the virtual time of the
  // boundary where the core took it.
  void set_exception_hook(std::function<void(int irq, board::Time)> hook);

  // --- for debuggers and tools ------------------------------------------------
  // The core itself: registers, breakpoints, watchpoints, observer, memory.
  cpu::Cpu& cpu();
  const cpu::Cpu& cpu() const;
  // Like run(), also stopping at the core's breakpoints and watchpoints,
  // and after one instruction (or exception entry) when step is set.
  DebugStop run_debug(const RunLimit& limit, bool step = false);
  // The virtual time of a core cycle count.
  board::Time time_of_cycle(std::uint64_t cycle) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The engine on an image that came as bytes (no file, no ELF reader).
std::unique_ptr<Engine> make_arm_engine(ElfImage image, const EngineOptions& options = {});

}  // namespace ufo::engine::arm
