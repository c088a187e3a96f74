// The own core seen step by step for the lockstep tests: each step's
// instruction, data accesses, exception entries and returns, as its
// observer reports them, in the reference's terms.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/arm/cpu/cpu.h"
#include "tests/arm/lockstep/unicorn_ref.h"

namespace ufo::lockstep {

namespace cpu = engine::arm::cpu;

CpuState to_state(const cpu::Registers& r);
cpu::Registers to_registers(const CpuState& s);

struct CoreStep {
  cpu::Stop stop = cpu::Stop::kStep;
  bool executed = false;        // an instruction completed
  std::uint32_t pc = 0;         // of that instruction
  std::uint32_t opcode = 0;
  std::uint64_t cycle = 0;      // it started at
  std::uint32_t cycles = 0;     // it took
  std::vector<MemAccess> accesses;
  std::vector<std::uint64_t> access_cycles;
  int entered = -1;             // exception entered in this step, or -1
  std::uint32_t entry_return_pc = 0;
  std::uint64_t entry_cycle = 0;
  int returned = -1;            // exception returned from in this step, or -1
  std::uint32_t return_to_pc = 0;
};

// Records what the core reports during one step.
class StepRecorder final : public cpu::Observer {
 public:
  void begin() { step_ = CoreStep{}; }
  CoreStep& step() { return step_; }
  void instruction(std::uint32_t pc, std::uint32_t opcode, std::uint64_t cycle, std::uint32_t cycles) override;
  void access(std::uint32_t address, unsigned size, std::uint32_t value, bool write, std::uint64_t cycle) override;
  void exception_entry(int exception, std::uint32_t return_pc, std::uint64_t cycle) override;
  void exception_return(int exception, std::uint32_t to_pc, std::uint64_t cycle) override;

 private:
  CoreStep step_;
};

// A system with nothing but flash and RAM: every device access is a bus error.
class EmptyBus final : public cpu::Bus {
 public:
  cpu::BusStatus read(const cpu::DeviceAccess&, std::uint32_t& value) override {
    value = 0;
    return cpu::BusStatus::kError;
  }
  cpu::BusStatus write(const cpu::DeviceAccess&, std::uint32_t) override { return cpu::BusStatus::kError; }
  void event(std::uint64_t) override {}
  int pending_irq() override { return -1; }
  int irq_priority(int) override { return 0; }
  void acknowledge_irq(int) override {}
  void complete_irq(int) override {}
};

// Steps a core and reports each step.
class SteppedCore {
 public:
  explicit SteppedCore(cpu::Cpu& core) : core_(core) { core_.set_observer(&recorder_); }
  ~SteppedCore() { core_.set_observer(nullptr); }
  SteppedCore(const SteppedCore&) = delete;
  SteppedCore& operator=(const SteppedCore&) = delete;

  CoreStep step();
  CpuState state() const { return to_state(core_.registers()); }
  cpu::Cpu& core() { return core_; }

 private:
  cpu::Cpu& core_;
  StepRecorder recorder_;
};

}  // namespace ufo::lockstep
