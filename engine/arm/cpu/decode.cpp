/*
 * Turns one Thumb instruction into an Op whose registers and immediate need no further bit picking
 * when it runs. decode sends a 32-bit first halfword to decode_32 and splits the rest on their top
 * five bits, passing the 1011 group to decode_misc. Nothing here keeps state or reads memory: the
 * result depends on pc and the two halfwords alone. An encoding that no case accepts becomes
 * kUndefined, so the fault comes when it executes, not while decoding. kDecode, kBreakpoint,
 * kLdrConst and the fused compare-and-branch kinds are not produced here.
 */
#include "engine/arm/cpu/decode.h"

#include <bit>

namespace ufo::engine::arm::cpu {
namespace {

Op op(OpKind k, unsigned d = 0, unsigned n = 0, unsigned m = 0, std::uint32_t imm = 0) {
  return Op{k, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(m), imm};
}

// Bits hi down to lo of v, moved to the bottom. The field must be narrower than 32 bits, or the
// mask's shift is undefined.
std::uint32_t bits(std::uint32_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); }

std::uint32_t align4(std::uint32_t v) { return v & ~3u; }

Op decode_32(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2) {
  // The mask leaves out bits 13 and 11 of hw2, which carry j1 and j2 and may have either value.
  if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) {  // BL
    const std::uint32_t s = bits(hw1, 10, 10), j1 = bits(hw2, 13, 13), j2 = bits(hw2, 11, 11);
    // Both bits are stored inverted against the sign. F7FF FFFE has s, j1 and j2 all 1, so i1 = i2
    // = 1 and imm = 0x01FFFFFC; the sign fill makes it -4, and the target is pc itself.
    const std::uint32_t i1 = (j1 ^ s) ^ 1u, i2 = (j2 ^ s) ^ 1u;
    std::uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | (bits(hw1, 9, 0) << 12) | (bits(hw2, 10, 0) << 1);
    if (s) imm |= 0xFE000000u;
    return op(OpKind::kBl, 0, 0, 0, pc + 4 + imm);
  }
  if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800) return op(OpKind::kMsr, 0, hw1 & 0xF, hw2 & 0xFF);
  if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000) return op(OpKind::kMrs, bits(hw2, 11, 8), 0, hw2 & 0xFF);
  if (hw1 == 0xF3BF) {
    const unsigned o = hw2 & 0xFFF0;
    // The low four option bits are masked off, and the three barriers share a kind because they
    // execute alike.
    if (o == 0x8F40 || o == 0x8F50 || o == 0x8F60) return op(OpKind::kBarrier);
  }
  return op(OpKind::kUndefined);
}

// 1011 xxxx: miscellaneous 16-bit instructions.
Op decode_misc(std::uint16_t h) {
  const unsigned rd = h & 7, rm = bits(h, 5, 3);
  switch (bits(h, 11, 8)) {
    // Bit 7 selects subtraction, held as a wrapped negative: 0xB082 gives 0 - 8 = 0xFFFFFFF8,
    // which the executor simply adds to SP.
    case 0x0: return op(OpKind::kAddSp, 0, 0, 0, (h & 0x80) ? 0u - (bits(h, 6, 0) << 2) : bits(h, 6, 0) << 2);
    case 0x2: {
      static constexpr OpKind kExtends[] = {OpKind::kSxth, OpKind::kSxtb, OpKind::kUxth, OpKind::kUxtb};
      return op(kExtends[bits(h, 7, 6)], rd, 0, rm);
    }
    case 0x4: case 0x5:
      if ((h & 0x1FF) == 0) return op(OpKind::kUndefined);  // an empty list
      // The count includes LR, since the executor lowers SP by 4 * m before storing. 0xB510 gives
      // m = 2 and imm = 0x4010: r4 and bit 14.
      return op(OpKind::kPush, 0, 0, static_cast<unsigned>(std::popcount(h & 0x1FFu)), (h & 0xFF) | (bits(h, 8, 8) << 14));
    case 0x6:
      if (h == 0xB662) return op(OpKind::kCpsie);
      if (h == 0xB672) return op(OpKind::kCpsid);
      return op(OpKind::kUndefined);
    case 0xA:
      switch (bits(h, 7, 6)) {
        case 0: return op(OpKind::kRev, rd, 0, rm);
        case 1: return op(OpKind::kRev16, rd, 0, rm);
        case 3: return op(OpKind::kRevsh, rd, 0, rm);
        default: return op(OpKind::kUndefined);
      }
    case 0xC: case 0xD:
      if ((h & 0x1FF) == 0) return op(OpKind::kUndefined);
      return op(OpKind::kPop, 0, 0, static_cast<unsigned>(std::popcount(h & 0x1FFu)), (h & 0xFF) | (bits(h, 8, 8) << 15));
    case 0xE: return op(OpKind::kBkpt, 0, 0, 0, h & 0xFF);
    case 0xF:
      if (h & 0xF) return op(OpKind::kUndefined);  // IT: not in ARMv6-M
      switch (bits(h, 7, 4)) {
        case 2: return op(OpKind::kWfe);
        case 3: return op(OpKind::kWfi);
        case 4: return op(OpKind::kSev);
        // The run length must be at least 1: the executor advances pc by it, and zero would leave
        // it in place.
        default: return op(OpKind::kNop, 0, 0, 0, 1);  // NOP, YIELD and the unallocated hints
      }
    default: return op(OpKind::kUndefined);  // CBZ/CBNZ and the rest: not in ARMv6-M
  }
}

}  // namespace

Op decode(std::uint32_t pc, std::uint16_t h, std::uint16_t second) {
  // This also keeps top-five values 0x1D to 0x1F out of the switch; second is ignored for a 16-bit
  // instruction.
  if (is_32bit(h)) return decode_32(pc, h, second);
  const unsigned r0 = h & 7, r3 = bits(h, 5, 3), r6 = bits(h, 8, 6), r8 = bits(h, 10, 8);
  const std::uint32_t imm5 = bits(h, 10, 6), imm8 = h & 0xFF;
  switch (h >> 11) {
    // A zero shift must not reach kLslImm, which takes the carry from bit 32 - imm; as a move it
    // leaves C alone.
    case 0x00: return imm5 ? op(OpKind::kLslImm, r0, 0, r3, imm5) : op(OpKind::kMovsReg, r0, 0, r3);
    // An encoded 0 means a shift by 32, so the executor's carry from bit imm - 1 is bit 31.
    case 0x01: return op(OpKind::kLsrImm, r0, 0, r3, imm5 ? imm5 : 32);
    case 0x02: return op(OpKind::kAsrImm, r0, 0, r3, imm5 ? imm5 : 32);
    case 0x03:
      switch (bits(h, 10, 9)) {
        case 0: return op(OpKind::kAddsReg, r0, r3, r6);
        case 1: return op(OpKind::kSubsReg, r0, r3, r6);
        case 2: return op(OpKind::kAddsImm, r0, r3, 0, r6);
        default: return op(OpKind::kSubsImm, r0, r3, 0, r6);
      }
    case 0x04: return op(OpKind::kMovsImm, r8, 0, 0, imm8);
    case 0x05: return op(OpKind::kCmpImm, 0, r8, 0, imm8);
    case 0x06: return op(OpKind::kAddsImm, r8, r8, 0, imm8);
    case 0x07: return op(OpKind::kSubsImm, r8, r8, 0, imm8);
    case 0x08:
      if ((h & 0x0400) == 0) {
        // Indexed by bits 9-6, so the order is the encoding's and must not change.
        static constexpr OpKind kDataProcessing[16] = {
            OpKind::kAnds, OpKind::kEors, OpKind::kLslsReg, OpKind::kLsrsReg, OpKind::kAsrsReg, OpKind::kAdcs,
            OpKind::kSbcs, OpKind::kRors, OpKind::kTst, OpKind::kRsbs, OpKind::kCmpReg, OpKind::kCmn,
            OpKind::kOrrs, OpKind::kMuls, OpKind::kBics, OpKind::kMvns};
        return op(kDataProcessing[bits(h, 9, 6)], r0, r0, r3);
      } else {
        // The destination's top bit sits apart, in bit 7: 0x4685 gives dn = 5 | 8 = 13 and m = 0.
        const unsigned dn = r0 | (bits(h, 7, 7) << 3), m = bits(h, 6, 3);
        switch (bits(h, 9, 8)) {
          case 0: return op(OpKind::kAddHi, dn, dn, m);
          case 1: return op(OpKind::kCmpHi, 0, dn, m);
          case 2:
            // MOV Rd, Rd (the assemblers' NOP, MOV r8, r8) changes nothing: the same
            // cycle as NOP, and a run of them executes at once.
            if (dn == m && dn != 13 && dn != 15) return op(OpKind::kNop, 0, 0, 0, 1);
            return op(OpKind::kMovHi, dn, 0, m);
          default:
            if (r0 != 0) return op(OpKind::kUndefined);
            return op((h & 0x80) ? OpKind::kBlx : OpKind::kBx, 0, 0, m);
        }
      }
    // imm8 stays in m so that the address can be worked out again once imm holds the literal's
    // value. With pc = 0x102 and imm8 = 3 the address is 0x104 + 12 = 0x110.
    case 0x09: return op(OpKind::kLdrLit, r8, 0, imm8, align4(pc + 4) + imm8 * 4);
    case 0x0A: case 0x0B: {
      static constexpr OpKind kRegOffset[8] = {OpKind::kStrReg,  OpKind::kStrhReg, OpKind::kStrbReg, OpKind::kLdrsbReg,
                                               OpKind::kLdrReg,  OpKind::kLdrhReg, OpKind::kLdrbReg, OpKind::kLdrshReg};
      return op(kRegOffset[bits(h, 11, 9)], r0, r3, r6);
    }
    case 0x0C: return op(OpKind::kStrImm, r0, r3, 0, imm5 * 4);
    case 0x0D: return op(OpKind::kLdrImm, r0, r3, 0, imm5 * 4);
    case 0x0E: return op(OpKind::kStrbImm, r0, r3, 0, imm5);
    case 0x0F: return op(OpKind::kLdrbImm, r0, r3, 0, imm5);
    case 0x10: return op(OpKind::kStrhImm, r0, r3, 0, imm5 * 2);
    case 0x11: return op(OpKind::kLdrhImm, r0, r3, 0, imm5 * 2);
    case 0x12: return op(OpKind::kStrImm, r8, 13, 0, imm8 * 4);
    case 0x13: return op(OpKind::kLdrImm, r8, 13, 0, imm8 * 4);
    case 0x14: return op(OpKind::kAdr, r8, 0, 0, align4(pc + 4) + imm8 * 4);
    case 0x15: return op(OpKind::kAddSpImm, r8, 13, 0, imm8 * 4);
    case 0x16: case 0x17: return decode_misc(h);
    case 0x18: return imm8 ? op(OpKind::kStm, 0, r8, static_cast<unsigned>(std::popcount(imm8)), imm8) : op(OpKind::kUndefined);
    case 0x19: return imm8 ? op(OpKind::kLdm, 0, r8, static_cast<unsigned>(std::popcount(imm8)), imm8) : op(OpKind::kUndefined);
    case 0x1A: case 0x1B: {
      const unsigned cond = bits(h, 11, 8);
      // Conditions 14 and 15 must leave before the sum below, where they would land on kB and kBl.
      if (cond == 0xE) return op(OpKind::kUndefined);  // UDF
      if (cond == 0xF) return op(OpKind::kSvc, 0, 0, 0, imm8);
      // imm8 = 0xFE gives 0x1FC | 0xFFFFFE00 = -4, a branch to itself.
      const std::uint32_t offset = (imm8 << 1) | ((imm8 & 0x80) ? 0xFFFFFE00u : 0u);
      return op(static_cast<OpKind>(static_cast<unsigned>(OpKind::kBeq) + cond), cond, 0, 0, pc + 4 + offset);
    }
    case 0x1C: {
      const std::uint32_t imm11 = h & 0x7FF;
      // The same sign fill for 11 bits: bit 10 is the sign, and the doubled offset fills from bit
      // 12 up.
      const std::uint32_t offset = (imm11 << 1) | ((imm11 & 0x400) ? 0xFFFFF000u : 0u);
      return op(OpKind::kB, 0, 0, 0, pc + 4 + offset);
    }
    default: return op(OpKind::kUndefined);
  }
}

}  // namespace ufo::engine::arm::cpu
