// The reference engine: the real firmware image on the Unicorn CPU emulator
// against the board model, timed by a cycle model (Capstone decodes the
// blocks); the own core is tested against it (`--engine unicorn`). Reset and
// exceptions as the core does them, every bus access stamped with its exact
// virtual time, faults turned into the "frozen" state, and an idle
// fast-forward that skips a wait loop's time to the next event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"

namespace ufo::engine::arm::unicorn {

// Work figures of the firmware, for benchmarks and later checks.
struct UnicornCounters {
  std::uint64_t cycles = 0;             // core cycles executed (skipped idle cycles included)
  std::uint64_t instructions = 0;       // instructions executed (skipped idle ones included)
  std::uint64_t skipped_cycles = 0;     // cycles jumped over by the idle fast-forward
  std::uint64_t peripheral_accesses = 0;
  std::uint64_t exceptions = 0;         // interrupt entries
  std::uint64_t split_runs = 0;         // runs stopped inside a block for an event due there
  std::uint64_t emulator_entries = 0;   // times the emulator was started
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

struct UnicornOptions {
  // Debug aid: follow every instruction to know the exact PC of each bus
  // access and count where the fast attribution disagrees. Slow.
  bool trace_every_instruction = false;
};

class UnicornEngine final : public Engine {
 public:
  UnicornEngine(const std::string& elf_path, const EngineOptions& options, UnicornOptions arm = {});
  ~UnicornEngine() override;
  UnicornEngine(const UnicornEngine&) = delete;
  UnicornEngine& operator=(const UnicornEngine&) = delete;

  const char* name() const override { return "unicorn"; }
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

  UnicornCounters counters() const;
  // Accesses whose instruction the fast attribution got wrong (only counted
  // with trace_every_instruction).
  std::uint64_t attribution_mismatches() const;
  // Register value (0-15) while the core is stopped between runs.
  std::uint32_t reg(int n) const;
  std::uint32_t core_clock_hz() const;
  // Called at every exception entry with the IRQ number (-14 for the NMI,
  // exception - 16 as for interrupts) and the virtual time of the boundary
  // where the core took it.
  void set_exception_hook(std::function<void(int irq, board::Time)> hook);

 private:
  class Core;
  std::unique_ptr<Core> core_;
};

std::unique_ptr<Engine> make_unicorn_engine(const std::string& elf_path, const EngineOptions& options = {});

}  // namespace ufo::engine::arm::unicorn
