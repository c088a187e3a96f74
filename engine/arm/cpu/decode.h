// Thumb instructions decoded once into compact operations: what to do, the
// registers, and an immediate that is already the final offset, value or
// branch target, so that executing one is a dispatch and a few loads.
#pragma once

#include <cstdint>

namespace ufoni::engine::arm::cpu {

enum class OpKind : std::uint8_t {
  kDecode,     // not decoded yet (code in RAM)
  kUndefined,  // UNDEFINED or unallocated: a HardFault
  kBreakpoint, // a debugger's breakpoint: the real operation is kept aside
  // shifts by an immediate, moves and arithmetic with immediates: d, m / n, imm
  kLslImm, kLsrImm, kAsrImm, kMovsReg,
  kAddsReg, kSubsReg, kAddsImm, kSubsImm, kMovsImm, kCmpImm,
  // the data-processing group: d (also the first operand), m
  kAnds, kEors, kLslsReg, kLsrsReg, kAsrsReg, kAdcs, kSbcs, kRors,
  kTst, kRsbs, kCmpReg, kCmn, kOrrs, kMuls, kBics, kMvns,
  // high registers: d, m (0-15)
  kAddHi, kCmpHi, kMovHi, kBx, kBlx,
  // loads and stores: t, n, m (register offset) or t, n, imm (immediate offset)
  kLdrLit,  // t, imm = the literal's address
  kStrReg, kStrhReg, kStrbReg, kLdrsbReg, kLdrReg, kLdrhReg, kLdrbReg, kLdrshReg,
  kStrImm, kLdrImm, kStrbImm, kLdrbImm, kStrhImm, kLdrhImm,
  kAdr,       // d, imm = the address
  kAddSpImm,  // d = SP + imm
  kAddSp,     // SP = SP + imm (imm may be negative)
  kSxth, kSxtb, kUxth, kUxtb, kRev, kRev16, kRevsh,
  kPush, kPop,  // imm = register list (bit 14 LR for PUSH, bit 15 PC for POP)
  kStm, kLdm,   // n, imm = register list
  kCpsie, kCpsid, kBkpt, kNop, kWfi, kWfe, kSev,
  kBcond,  // d = condition, imm = target
  kB,      // imm = target
  kBl,     // imm = target (32-bit)
  kSvc,    // imm = the immediate
  kMsr,    // n, m = SYSm (32-bit)
  kMrs,    // d, m = SYSm (32-bit)
  kBarrier,  // DMB, DSB, ISB (32-bit)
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

}  // namespace ufoni::engine::arm::cpu
