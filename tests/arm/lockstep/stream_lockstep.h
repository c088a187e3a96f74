// One random stream on the own core and on the reference, instruction by
// instruction: registers, flags and every data access must agree, cycles
// must match the timing table. Where the reference does not implement
// ARMv6-M (it runs Thumb-2 encodings, ignores alignment, cannot take an
// exception), the architecture's rule is checked instead: the fault, its
// cause, the stacked frame, EXC_RETURN, IPSR and the handler's PC.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/arm/lockstep/stream_gen.h"
#include "tests/arm/lockstep/thumb_classes.h"

namespace ufo::lockstep {

// Flag and fault edge cases a run has met (seen before the instruction ran).
#define UFONI_EDGES(X)                                                                                \
  X(ShiftRegZero, "shift by register, Rm[7:0] = 0") X(ShiftRegBelow32, "shift by register, 1-31")     \
  X(ShiftReg32, "LSL/LSR/ASR by register 32") X(ShiftRegAbove32, "LSL/LSR/ASR by register above 32")  \
  X(RorMultiple32, "ROR by register, Rm[4:0] = 0, Rm[7:0] != 0") X(LsrImm32, "LSRS #32 (imm 0)")     \
  X(AsrImm32, "ASRS #32 (imm 0)") X(SbcCarryClear, "SBCS with C = 0") X(SbcCarrySet, "SBCS with C = 1") \
  X(AdcCarrySet, "ADCS with C = 1") X(MulKeepsCV, "MULS with C or V set")                             \
  X(PcNotWordAligned, "LDR literal / ADR at PC = 2 mod 4") X(PcOperand, "ADD/MOV reading the PC")     \
  X(LdmBaseInList, "LDM with the base in the list") X(SpAlignFrame, "exception entry with SP = 4 mod 8") \
  X(PspFrame, "exception entry from the process stack") X(FaultUnaligned, "fault: unaligned access")  \
  X(FaultBus, "fault: bus error (unmapped, flash write)") X(FaultInvalidState, "fault: even branch target") \
  X(FaultUndefined, "fault: UNDEFINED encoding") X(FaultBkpt, "fault: BKPT without a debugger")      \
  X(FaultSvc, "fault: SVC with PRIMASK set") X(SvcTaken, "SVC taken")

enum class Edge : std::uint8_t {
#define X(name, text) k##name,
  UFONI_EDGES(X)
#undef X
  kCount
};
inline constexpr std::size_t kEdgeCount = static_cast<std::size_t>(Edge::kCount);

struct StreamStats {
  Coverage classes;
  std::array<std::uint64_t, kEdgeCount> edges{};
  std::uint64_t streams = 0, steps = 0, exceptions = 0;
  std::uint64_t overruled = 0;  // steps where the reference deviates from ARMv6-M and the rule was checked
  void add(Edge e) { ++edges[static_cast<std::size_t>(e)]; }
  std::string missing_edges() const;
  std::string report() const;
};

// Runs streams one after another on one core and one reference (opening a
// new emulator costs more than a stream).
class StreamChecker {
 public:
  StreamChecker();
  ~StreamChecker();
  StreamChecker(const StreamChecker&) = delete;
  StreamChecker& operator=(const StreamChecker&) = delete;
  // Empty when the core agrees with the reference and the architecture,
  // else the instruction, PC, cycle and both states.
  std::string run(const Stream& stream, StreamStats& stats);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace ufo::lockstep
