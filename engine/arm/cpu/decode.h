// Thumb instructions decoded once into compact operations: what to do, the
// registers, and an immediate that is already the final offset, value or
// branch target, so that executing one is a dispatch and a few loads.
#pragma once

#include <cstdint>

namespace ufo::engine::arm::cpu {

// One kind per branch condition, in the encoding's order (EQ ... LE).
#define UFONI_CONDITION_KINDS(X, prefix) \
  X(prefix##eq) X(prefix##ne) X(prefix##cs) X(prefix##cc) X(prefix##mi) X(prefix##pl) X(prefix##vs) \
  X(prefix##vc) X(prefix##hi) X(prefix##ls) X(prefix##ge) X(prefix##lt) X(prefix##gt) X(prefix##le)

// Every decoded operation, in one list for the enumeration and the
// executor's dispatch table.
#define UFONI_OP_KINDS(X) \
  X(kDecode)  /* not decoded yet (code in RAM) */ \
  X(kUndefined)  /* UNDEFINED or unallocated: a HardFault */ \
  X(kBreakpoint)  /* a debugger's breakpoint: the real operation is kept aside */ \
  /* shifts by an immediate, moves and arithmetic with immediates: d, m / n, imm */ \
  X(kLslImm) X(kLsrImm) X(kAsrImm) X(kMovsReg) \
  X(kAddsReg) X(kSubsReg) X(kAddsImm) X(kSubsImm) X(kMovsImm) X(kCmpImm) \
  /* the data-processing group: d (also the first operand), m */ \
  X(kAnds) X(kEors) X(kLslsReg) X(kLsrsReg) X(kAsrsReg) X(kAdcs) X(kSbcs) X(kRors) \
  X(kTst) X(kRsbs) X(kCmpReg) X(kCmn) X(kOrrs) X(kMuls) X(kBics) X(kMvns) \
  /* high registers: d, m (0-15) */ \
  X(kAddHi) X(kCmpHi) X(kMovHi) X(kBx) X(kBlx) \
  /* loads and stores: t, n, m (register offset) or t, n, imm (immediate offset) */ \
  X(kLdrLit)  /* t, m = imm8, imm = the literal's address */ \
  X(kLdrConst)  /* LDR literal from flash: t, m = imm8, imm = the literal's value */ \
  X(kStrReg) X(kStrhReg) X(kStrbReg) X(kLdrsbReg) X(kLdrReg) X(kLdrhReg) X(kLdrbReg) X(kLdrshReg) \
  X(kStrImm) X(kLdrImm) X(kStrbImm) X(kLdrbImm) X(kStrhImm) X(kLdrhImm) \
  X(kAdr)  /* d, imm = the address */ \
  X(kAddSpImm)  /* d = SP + imm */ \
  X(kAddSp)  /* SP = SP + imm (imm may be negative) */ \
  X(kSxth) X(kSxtb) X(kUxth) X(kUxtb) X(kRev) X(kRev16) X(kRevsh) \
  X(kPush) X(kPop)  /* imm = register list (bit 14 LR for PUSH, bit 15 PC for POP), m = its length */ \
  X(kStm) X(kLdm)  /* n, imm = register list, m = its length */ \
  X(kCpsie) X(kCpsid) X(kBkpt) X(kWfi) X(kWfe) X(kSev) \
  X(kNop)  /* NOP, the hints, MOV Rd, Rd; imm = the NOPs in a row from here (1 outside flash) */ \
  /* B<cond>, one kind per condition in the encoding's order: d = condition, imm = target */ \
  UFONI_CONDITION_KINDS(X, kB) \
  X(kB)  /* imm = target */ \
  X(kBl)  /* imm = target (32-bit) */ \
  X(kSvc)  /* imm = the immediate */ \
  X(kMsr)  /* n, m = SYSm (32-bit) */ \
  X(kMrs)  /* d, m = SYSm (32-bit) */ \
  X(kBarrier)  /* DMB, DSB, ISB (32-bit) */ \
  /* in flash, a compare and the B<cond> right after it: the compare's operands, imm = the branch's target */ \
  UFONI_CONDITION_KINDS(X, kCmpImmB)  /* n, m = the immediate */ \
  UFONI_CONDITION_KINDS(X, kCmpRegB)  /* n, m */ \
  UFONI_CONDITION_KINDS(X, kTstB)  /* n, m */ \
  UFONI_CONDITION_KINDS(X, kSubsImmB)  /* d, n, m = the immediate */

enum class OpKind : std::uint8_t {
#define UFONI_OP_KIND_ENUM(k) k,
  UFONI_OP_KINDS(UFONI_OP_KIND_ENUM)
#undef UFONI_OP_KIND_ENUM
};

struct Op {
  OpKind kind = OpKind::kDecode;
  std::uint8_t d = 0, n = 0, m = 0;
  std::uint32_t imm = 0;
};
static_assert(sizeof(Op) == 8);

// True when the halfword starts a 32-bit instruction.
inline bool is_32bit(std::uint16_t first) { return (first & 0xE000) == 0xE000 && (first & 0x1800) != 0; }

// Decodes the instruction at pc (first halfword, and the second when it is a
// 32-bit one). The immediate of a PC-relative form is resolved against pc.
Op decode(std::uint32_t pc, std::uint16_t first, std::uint16_t second);

}  // namespace ufo::engine::arm::cpu
