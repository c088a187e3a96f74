// The ARMv6-M instruction encodings sorted into classes, for the lockstep
// tests: which class an instruction word belongs to (the coverage table of
// the random streams counts these), and what the architecture says of it
// that the reference cannot tell: cycles per the Cortex-M0+ timing table,
// the address of a single load or store (alignment faults), UNDEFINED.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tests/arm/lockstep/unicorn_ref.h"

namespace ufo::lockstep {

#define UFONI_THUMB_CLASSES(X)                                                                       \
  X(LslImm, "LSLS Rd, Rm, #imm") X(LsrImm, "LSRS Rd, Rm, #imm") X(AsrImm, "ASRS Rd, Rm, #imm")       \
  X(AddReg, "ADDS Rd, Rn, Rm") X(SubReg, "SUBS Rd, Rn, Rm") X(AddImm3, "ADDS Rd, Rn, #imm3")        \
  X(SubImm3, "SUBS Rd, Rn, #imm3") X(MovImm, "MOVS Rd, #imm8") X(CmpImm, "CMP Rn, #imm8")           \
  X(AddImm8, "ADDS Rdn, #imm8") X(SubImm8, "SUBS Rdn, #imm8") X(And, "ANDS") X(Eor, "EORS")         \
  X(LslReg, "LSLS Rdn, Rm") X(LsrReg, "LSRS Rdn, Rm") X(AsrReg, "ASRS Rdn, Rm") X(Adc, "ADCS")      \
  X(Sbc, "SBCS") X(Ror, "RORS") X(Tst, "TST") X(Rsb, "RSBS Rd, Rn, #0") X(CmpReg, "CMP Rn, Rm")     \
  X(Cmn, "CMN") X(Orr, "ORRS") X(Mul, "MULS") X(Bic, "BICS") X(Mvn, "MVNS")                         \
  X(AddHi, "ADD Rdn, Rm (any registers)") X(CmpHi, "CMP Rn, Rm (high registers)")                    \
  X(MovHi, "MOV Rd, Rm (any registers)") X(Bx, "BX Rm") X(Blx, "BLX Rm") X(LdrLit, "LDR Rt, [PC, #imm]") \
  X(StrReg, "STR Rt, [Rn, Rm]") X(StrhReg, "STRH Rt, [Rn, Rm]") X(StrbReg, "STRB Rt, [Rn, Rm]")     \
  X(LdrsbReg, "LDRSB Rt, [Rn, Rm]") X(LdrReg, "LDR Rt, [Rn, Rm]") X(LdrhReg, "LDRH Rt, [Rn, Rm]")   \
  X(LdrbReg, "LDRB Rt, [Rn, Rm]") X(LdrshReg, "LDRSH Rt, [Rn, Rm]") X(StrImm, "STR Rt, [Rn, #imm]") \
  X(LdrImm, "LDR Rt, [Rn, #imm]") X(StrbImm, "STRB Rt, [Rn, #imm]") X(LdrbImm, "LDRB Rt, [Rn, #imm]") \
  X(StrhImm, "STRH Rt, [Rn, #imm]") X(LdrhImm, "LDRH Rt, [Rn, #imm]") X(StrSp, "STR Rt, [SP, #imm]") \
  X(LdrSp, "LDR Rt, [SP, #imm]") X(Adr, "ADR Rd, label") X(AddRdSp, "ADD Rd, SP, #imm")             \
  X(AddSp, "ADD SP, SP, #imm") X(SubSp, "SUB SP, SP, #imm") X(Sxth, "SXTH") X(Sxtb, "SXTB")         \
  X(Uxth, "UXTH") X(Uxtb, "UXTB") X(Push, "PUSH") X(Cps, "CPSIE/CPSID i") X(Rev, "REV")              \
  X(Rev16, "REV16") X(Revsh, "REVSH") X(Pop, "POP") X(Bkpt, "BKPT") X(Nop, "NOP") X(Yield, "YIELD")  \
  X(Wfe, "WFE") X(Wfi, "WFI") X(Sev, "SEV") X(Stm, "STM") X(Ldm, "LDM") X(Bcond, "B<cond>")          \
  X(Udf, "UDF") X(Svc, "SVC") X(B, "B") X(Bl, "BL") X(Msr, "MSR") X(Mrs, "MRS") X(Dmb, "DMB")        \
  X(Dsb, "DSB") X(Isb, "ISB") X(Undefined16, "UNDEFINED 16-bit") X(Undefined32, "UNDEFINED 32-bit")  \
  X(Unpredictable, "UNPREDICTABLE")

enum class ThumbClass : std::uint8_t {
#define X(name, text) k##name,
  UFONI_THUMB_CLASSES(X)
#undef X
  kCount
};
inline constexpr std::size_t kThumbClassCount = static_cast<std::size_t>(ThumbClass::kCount);

const char* thumb_class_name(ThumbClass c);
bool is_32bit(std::uint16_t hw1);
// hw2 is read only when hw1 starts a 32-bit encoding.
ThumbClass classify(std::uint16_t hw1, std::uint16_t hw2 = 0);

// What the architecture tells of one instruction in a given state.
struct ArchFacts {
  ThumbClass cls = ThumbClass::kUnpredictable;
  bool undefined = false;         // raises a HardFault (UNDEFINED, or an access not aligned to its size)
  bool unaligned = false;
  bool memory = false;            // a single load or store
  std::uint32_t address = 0;      // of that load or store
  unsigned size = 0;
  bool writes_pc = false;         // branch, or a data processing / load of the PC
  bool branch_taken = false;      // a conditional branch whose condition holds
};
ArchFacts arch_facts(std::uint16_t hw1, std::uint16_t hw2, const CpuState& before);

// Cycles the Cortex-M0+ timing table gives (zero wait states, no single-cycle
// I/O port access): the instruction's facts plus whether it wrote the PC.
unsigned expected_cycles(std::uint16_t hw1, std::uint16_t hw2, const CpuState& before);

// Classes a differential run has seen, with a readable table for the log.
class Coverage {
 public:
  void add(ThumbClass c) { ++counts_[static_cast<std::size_t>(c)]; }
  void add(const Coverage& other);
  std::uint64_t count(ThumbClass c) const { return counts_[static_cast<std::size_t>(c)]; }
  std::string table() const;
  std::string missing() const;  // names of the classes never seen, empty when all were
 private:
  std::array<std::uint64_t, kThumbClassCount> counts_{};
};

}  // namespace ufo::lockstep
