/*
 * Turns the core's observer callbacks into one record per step and converts register sets to and
 * from the reference's form. SteppedCore::step() clears the record, lets the core run one step
 * while the callbacks fill it, then returns a copy with the stop reason added. One record can hold
 * both an exception return and an entry.
 */
#include "tests/arm/lockstep/core_adapter.h"

namespace ufo::lockstep {

CpuState to_state(const cpu::Registers& r) {
  CpuState s;
  s.r = r.r;
  s.xpsr = r.xpsr;
  s.msp = r.msp;
  s.psp = r.psp;
  s.primask = r.primask ? 1 : 0;
  s.control = r.control;
  return s;
}

cpu::Registers to_registers(const CpuState& s) {
  cpu::Registers r;
  r.r = s.r;
  r.xpsr = s.xpsr;
  r.msp = s.msp;
  r.psp = s.psp;
  r.primask = (s.primask & 1) != 0;
  r.control = s.control;
  return r;
}

void StepRecorder::instruction(std::uint32_t pc, std::uint32_t opcode, std::uint64_t cycle, std::uint32_t cycles) {
  step_.executed = true;
  step_.pc = pc;
  step_.opcode = opcode;
  step_.cycle = cycle;
  step_.cycles = cycles;
}

void StepRecorder::access(std::uint32_t address, unsigned size, std::uint32_t value, bool write,
                          std::uint64_t cycle) {
  // The core reports a narrow store with the whole register: the bytes stored are the low ones.
  const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  // A byte store of 0x1234 is recorded as 0x34. Size 4 has its own mask since a 32-bit shift is
  // undefined. Both lists grow together, so an index pairs an access with its cycle.
  step_.accesses.push_back({address, static_cast<std::uint8_t>(size), write, value & mask});
  step_.access_cycles.push_back(cycle);
}

void StepRecorder::exception_entry(int exception, std::uint32_t return_pc, std::uint64_t cycle) {
  step_.entered = exception;
  step_.entry_return_pc = return_pc;
  step_.entry_cycle = cycle;
}

void StepRecorder::exception_return(int exception, std::uint32_t to_pc, std::uint64_t) {
  step_.returned = exception;
  step_.return_to_pc = to_pc;
}

CoreStep SteppedCore::step() {
  recorder_.begin();
  const cpu::Stop stop = core_.step();
  CoreStep out = recorder_.step();
  out.stop = stop;
  return out;
}

}  // namespace ufo::lockstep
